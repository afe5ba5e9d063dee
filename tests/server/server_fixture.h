#pragma once

#include "support/virtual_clock.h"
#include "velquor_server.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace servertest {

struct HttpResult {
    int status = 0;
    QByteArray body;
    QJsonObject json;  // empty when the body is not a JSON object
    QByteArray contentType;
};

struct SignedIn {
    QString userId;
    QString email;
    QString accessToken;
    QString refreshToken;
};

struct PkcePair {
    QString verifier;
    QString challenge;
};

// A client of a session's live-answer socket that keeps every message.
struct LiveClient {
    QWebSocket socket;
    QList<QJsonObject> messages;
    bool connected = false;
    bool disconnected = false;

    LiveClient();
    // Waits (with a deadline) until the socket is open or refused.
    bool open(quint16 port, const QString &sessionId, const QString &token);
};

// Runs the real server in-process on 127.0.0.1 with an ephemeral port, a
// temporary data folder and a virtual clock, and talks to it over loopback
// HTTP.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the running server by one with this configuration (same data folder).
    void restartServer(const std::function<void(server::ServerConfig &)> &configure);

    HttpResult send(const QByteArray &method, const QString &path,
                    const std::optional<QByteArray> &body, const QString &token = {},
                    const QByteArray &contentType = "application/json");
    HttpResult get(const QString &path, const QString &token = {});
    HttpResult post(const QString &path, const QJsonObject &body, const QString &token = {});
    // Many posts to one path, a few in flight at a time as a busy client
    // would send them; the results in the order of the bodies.
    std::vector<HttpResult> postAll(const QString &path, const std::vector<QJsonObject> &bodies,
                                    const QString &token = {}, int inFlight = 4);
    HttpResult put(const QString &path, const QJsonObject &body, const QString &token = {});
    HttpResult del(const QString &path, const QJsonObject &body, const QString &token = {});
    // A browser-style request to an absolute URL (sign-in and checkout pages).
    HttpResult browser(const QByteArray &method, const QString &url, const QByteArray &form = {});

    static PkcePair makePkce();
    // The whole desktop sign-in: start, approve in the "browser", exchange;
    // with this server, or with the one at origin (another process). Then
    // the consent to the current policies, as the app records it before it
    // uploads anything.
    SignedIn signIn(const QString &email, const QString &displayName = QStringLiteral("Test User"),
                    const QString &origin = {});
    SignedIn signInWithoutConsent(const QString &email,
                                  const QString &displayName = QStringLiteral("Test User"),
                                  const QString &origin = {});
    static const QJsonObject kConsent;
    QString createDraft(const SignedIn &user);
    // Starts a draft session and returns its id.
    QString startSession(const SignedIn &user);
    // A draft as the resume upload leaves it (the sample resume's profile,
    // resume text and one reference document), without going through the
    // upload; and the same, started.
    QString createResumeDraft(const SignedIn &user);
    QString startResumeSession(const SignedIn &user);
    qint64 balance(const SignedIn &user);
    void advance(std::chrono::milliseconds duration);
    // Moves time far ahead at once; periodic work runs once afterwards
    // rather than for every period in between.
    void jump(std::chrono::milliseconds duration);

    QString origin() const { return server_->publicOrigin(); }
    server::VelquorServer &server() { return *server_; }

    // The data folder in memory: for suites that send thousands of requests,
    // where waiting for the disk to confirm each write is most of their time
    // and durability is not what they test.
    bool inMemoryData_ = false;
    testsupport::VirtualClock clock_;
    std::unique_ptr<QTemporaryDir> dataDir_;
    server::ServerConfig config_;
    std::unique_ptr<server::VelquorServer> server_;
    std::unique_ptr<QNetworkAccessManager> network_;
    quint16 port_ = 0;
};

}  // namespace servertest
