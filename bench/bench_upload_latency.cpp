// How long a cheap request waits while uploads are being parsed. The real
// server runs on a thread of its own; this thread is its client. It times
// GET /api/desktop/release, one request after another, first on an idle
// server and then while six large .docx resumes are uploaded at once, and
// prints the two distributions. With the parsing on the server's worker pool
// the second stays close to the first; parsed on the server's event loop, a
// cheap request waits for whole documents.
//
// Usage: bench_upload_latency [paragraphs per resume, default 4000]

#include "domain/consent_policy.h"
#include "resume_fixture.h"
#include "secure_random.h"
#include "velquor_server.h"

#include "toolkit/real_clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kUploads = 6;

struct Account {
    QString userId;
    QString token;
};

// The server and its event loop on their own thread, with one signed-in
// account per upload put straight into its store.
class ServerThread : public QThread {
public:
    quint16 port() const { return port_.load(); }
    std::vector<Account> accounts;
    QTemporaryDir data;

protected:
    void run() override {
        toolkit::RealClock clock;
        server::ServerConfig config;
        config.address = QHostAddress::LocalHost;
        config.port = 0;
        config.dataDir = data.path();
        config.devStandIns = true;
        server::VelquorServer velquor(config, clock);
        const auto now = clock.nowMs();
        for (int i = 0; i < kUploads; ++i) {
            const auto userId = QStringLiteral("bench-user-%1").arg(i);
            const auto token = QStringLiteral("bench-token-%1").arg(i);
            velquor.store().insertUser({userId, QStringLiteral("bench%1@example.com").arg(i),
                                        QStringLiteral("Bench"), QStringLiteral("BENCH%1").arg(i),
                                        3600, now});
            server::TokenRecord record;
            record.id = QStringLiteral("bench-token-id-%1").arg(i);
            record.userId = userId;
            record.accessHash = server::secure_random::sha256(token);
            record.refreshHash = server::secure_random::sha256(token + QStringLiteral("-r"));
            record.accessExpiresAtMs = now + 3'600'000;
            record.refreshExpiresAtMs = now + 3'600'000;
            record.familyId = record.id;
            record.familyExpiresAtMs = now + 3'600'000;
            velquor.store().insertToken(record);
            velquor.store().insertConsent(
                {userId, server::kConsentPolicyVersion, true, true, true, true, now});
            accounts.push_back({userId, token});
        }
        port_ = velquor.listen();
        exec();
    }

private:
    std::atomic<quint16> port_{0};
};

QNetworkReply *startUpload(QNetworkAccessManager &network, quint16 port, const Account &account,
                           const QByteArray &docx) {
    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart resume;
    resume.setRawHeader("content-disposition",
                        "form-data; name=\"resume\"; filename=\"resume.docx\"");
    resume.setBody(docx);
    form->append(resume);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/resume").arg(port)));
    request.setRawHeader("authorization", "Bearer " + account.token.toUtf8());
    auto *reply = network.post(request, form);
    form->setParent(reply);
    return reply;
}

// Milliseconds of one GET of the release manifest.
double timeCheapRequest(QNetworkAccessManager &network, quint16 port) {
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1/api/desktop/release?platform=linux").arg(port)));
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    while (!reply->isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return double(timer.nsecsElapsed()) / 1e6;
}

void report(const char *label, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[std::min(samples.size() - 1, size_t(q * double(samples.size())))];
    };
    std::printf("%-28s %6zu requests  median %8.2f ms  p95 %8.2f ms  max %8.2f ms\n", label,
                samples.size(), at(0.5), at(0.95), samples.back());
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int paragraphs = argc > 1 ? std::max(10, QString::fromLocal8Bit(argv[1]).toInt()) : 4000;

    // A long resume: the sample's lines over and over.
    const auto lines = servertest::sampleResumeText().split(u'\n');
    QStringList text;
    while (text.size() < paragraphs) text += lines;
    const auto docx = servertest::makeDocx(text.mid(0, paragraphs));

    ServerThread server;
    server.start();
    while (server.port() == 0) QThread::msleep(5);
    // Two managers: one manager opens at most six connections to a host, all
    // of which the uploads hold, and would queue the cheap request behind them.
    QNetworkAccessManager network;
    QNetworkAccessManager uploadNetwork;

    std::vector<double> idle;
    for (int i = 0; i < 200; ++i) idle.push_back(timeCheapRequest(network, server.port()));

    QElapsedTimer uploadTimer;
    uploadTimer.start();
    std::vector<QNetworkReply *> uploads;
    for (int i = 0; i < kUploads; ++i)
        uploads.push_back(
            startUpload(uploadNetwork, server.port(), server.accounts[size_t(i)], docx));
    std::vector<double> busy;
    const auto allDone = [&] {
        return std::all_of(uploads.begin(), uploads.end(),
                           [](QNetworkReply *reply) { return reply->isFinished(); });
    };
    while (!allDone()) busy.push_back(timeCheapRequest(network, server.port()));
    const double uploadSeconds = double(uploadTimer.elapsed()) / 1000.0;

    int failed = 0;
    for (auto *reply : uploads) {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) ++failed;
        reply->deleteLater();
    }
    std::printf("%d uploads of a %lld KiB .docx (%d paragraphs) took %.2f s, %d failed\n", kUploads,
                static_cast<long long>(docx.size() / 1024), paragraphs, uploadSeconds, failed);
    report("idle server", idle);
    if (busy.empty()) busy.push_back(0);
    report("during six uploads", busy);

    server.quit();
    server.wait();
    return failed == 0 ? 0 : 1;
}
