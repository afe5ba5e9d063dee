#include "secure_storage.h"

#include "bounded_wait.h"

#include <qt6keychain/keychain.h>
#include <QPointer>

#include <memory>

namespace {

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

template <typename JobType>
using JobPtr = std::unique_ptr<JobType, DeleteLater>;

// Starts the job and waits for its end, at most the time-out. Throws
// SecureStorageError unless it finished without error (or, where a missing
// key is an answer rather than a failure, with EntryNotFound).
QCoro::Task<void> runJob(QKeychain::Job *job, toolkit::Clock &clock, toolkit::Milliseconds timeout,
                         bool missingKeyIsSuccess) {
    const QPointer<QKeychain::Job> guard(job);
    // Named first: GCC 12 may destroy temporaries of a co_await expression twice.
    const std::function<void(std::function<void()>)> arm = [guard](std::function<void()> done) {
        if (!guard) return;
        QObject::connect(guard.data(), &QKeychain::Job::finished, guard.data(),
                         [done = std::move(done)](QKeychain::Job *) { done(); });
        guard->start();
    };
    const bool finished = co_await platform::waitForCompletion(clock, timeout, arm);
    if (!finished || !guard) throw SecureStorageError("The keychain did not answer in time");
    const QKeychain::Error error = guard->error();
    if (error == QKeychain::NoError) co_return;
    if (error == QKeychain::EntryNotFound && missingKeyIsSuccess) co_return;
    throw SecureStorageError(QStringLiteral("Keychain error %1: %2")
                                 .arg(int(error))
                                 .arg(guard->errorString())
                                 .toStdString());
}

}  // namespace

KeychainSecureStorage::KeychainSecureStorage(toolkit::Clock &clock, QString service,
                                             toolkit::Milliseconds timeout)
    : clock_(clock), service_(std::move(service)), timeout_(timeout) {}

QCoro::Task<void> KeychainSecureStorage::write(QString key, QString value) {
    JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(service_));
    job->setAutoDelete(false);
    // Never store secrets in QtKeychain's plain-text settings fallback.
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(value);
    co_await runJob(job.get(), clock_, timeout_, false);
}

QCoro::Task<std::optional<QString>> KeychainSecureStorage::read(QString key) {
    JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(service_));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    co_await runJob(job.get(), clock_, timeout_, true);
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    co_return job->textData();
}

QCoro::Task<void> KeychainSecureStorage::remove(QString key) {
    JobPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(service_));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    co_await runJob(job.get(), clock_, timeout_, true);
}
