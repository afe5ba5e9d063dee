#include "secure_storage.h"

#include "bounded_wait.h"

#include <qt6keychain/keychain.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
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

void createPrivateFolder(const QString &path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const auto fail = [&absolute](const char *what) {
        throw SecureStorageError(QStringLiteral("%1 %2: %3")
                                     .arg(QString::fromLatin1(what), absolute,
                                          QString::fromLocal8Bit(std::strerror(errno)))
                                     .toStdString());
    };
    const QString parent = QFileInfo(absolute).absolutePath();
    if (!QDir().mkpath(parent)) {
        errno = EACCES;
        fail("Cannot create folder");
    }
    const QByteArray native = QFile::encodeName(absolute);
    // mkdir with 0700 is owner-only from the first moment whatever the umask
    // (which can only take bits away); chmod then also narrows a folder an
    // older version created with the default mode.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) fail("Cannot create folder");
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0) fail("Cannot inspect folder");
    if (!S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        fail("Not a private folder");
    }
    if ((status.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        fail("Cannot make folder private");
}
