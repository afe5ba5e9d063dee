/*
 * Stands up a server and drives it as its own client, both on the test's thread, so each wait here
 * has to keep the event loop turning for the server to answer. SetUp builds the data folder,
 * configuration, server and network manager in that order, and the HTTP helpers funnel through
 * send(), except postAll(), which shares the request and result steps. Sign-in and session helpers
 * chain real requests, passing on ids and tokens from one answer to the next, while drafts are
 * written straight into the server's own objects. Failed checks in these helpers are recorded
 * without stopping them, so a caller may go on with an empty id or token.
 */
#include "server_fixture.h"

#include "resume_fixture.h"

#include "domain/consent_policy.h"
#include "domain/session_service.h"
#include "secure_random.h"
#include "support/event_loop.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace servertest {

// The signals are connected before open() can run, so no early message or refusal is missed. The
// lambdas hold this, so the client must stay where it was built.
LiveClient::LiveClient() {
    QObject::connect(&socket, &QWebSocket::connected, [this] { connected = true; });
    QObject::connect(&socket, &QWebSocket::disconnected, [this] { disconnected = true; });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
        // Text that is not a JSON object is kept as an empty object, so the list still grows by
        // one per text message.
        messages.append(QJsonDocument::fromJson(text.toUtf8()).object());
    });
}

bool LiveClient::open(quint16 port, const QString &sessionId, const QString &token) {
    QNetworkRequest request(
        QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live/%2").arg(port).arg(sessionId)));
    if (!token.isEmpty()) request.setRawHeader("authorization", "Bearer " + token.toUtf8());
    socket.open(request);
    // A refusal ends the wait as well as a success. The flags are never reset, so a second open()
    // on the same client would return at once with the old outcome; use a new client per
    // connection.
    testsupport::pumpUntil([this] { return connected || disconnected; }, std::chrono::seconds(10));
    return connected;
}

void ServerTest::SetUp() {
    const QString memory = QStringLiteral("/dev/shm");
    // inMemoryData_ is read here, so a suite has to set it before SetUp runs, for instance in its
    // constructor. Without a writable /dev/shm the ordinary temporary folder is used.
    dataDir_ = inMemoryData_ && QFileInfo(memory).isWritable()
                   ? std::make_unique<QTemporaryDir>(memory + QStringLiteral("/velquor-XXXXXX"))
                   : std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dataDir_->isValid());
    config_.address = QHostAddress::LocalHost;
    // Port 0 lets the system pick a free port; the number to connect to is what listen() returns,
    // kept in port_.
    config_.port = 0;
    config_.dataDir = dataDir_->path();
    config_.devStandIns = true;
    // Suites replay whole corpora in no time; RateTest turns the limits on.
    config_.rateLimits = false;
    server_ = std::make_unique<server::VelquorServer>(config_, clock_);
    port_ = server_->listen();
    network_ = std::make_unique<QNetworkAccessManager>();
}

void ServerTest::TearDown() {
    // The client side goes first, taking its remaining replies with it, then the server, and last
    // the events both left queued, so nothing of them runs into the next test.
    network_.reset();
    server_.reset();
    testsupport::drainEvents();
}

// The old server is gone before the new one opens the same data folder. The configuration is
// changed in place, so edits add up over several restarts, and the virtual clock carries on from
// where it was. Read port_ again afterwards, since it may differ.
void ServerTest::restartServer(const std::function<void(server::ServerConfig &)> &configure) {
    network_.reset();
    server_.reset();
    testsupport::drainEvents();
    configure(config_);
    server_ = std::make_unique<server::VelquorServer>(config_, clock_);
    port_ = server_->listen();
    network_ = std::make_unique<QNetworkAccessManager>();
}

namespace {

QNetworkReply *startRequest(QNetworkAccessManager &network, const QByteArray &method,
                            const QUrl &url, const std::optional<QByteArray> &body,
                            const QString &token, const QByteArray &contentType) {
    QNetworkRequest request(url);
    request.setTransferTimeout(10000);
    if (body) request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // A null token, the default, sends no header, while an empty but non-null one sends "Bearer "
    // with nothing after it. LiveClient::open() differs: it leaves the header out for both.
    if (!token.isNull()) request.setRawHeader("authorization", "Bearer " + token.toUtf8());
    return body ? network.sendCustomRequest(request, method, *body)
                : network.sendCustomRequest(request, method);
}

// What a finished reply brought; the reply is released.
HttpResult resultOf(QNetworkReply *reply) {
    HttpResult result;
    // Stays 0 when no HTTP answer arrived, which no real status can equal.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    result.json = QJsonDocument::fromJson(result.body).object();
    // Deletion is deferred because postAll() gets here from inside the reply's own finished
    // signal.
    reply->deleteLater();
    return result;
}

}  // namespace

HttpResult ServerTest::send(const QByteArray &method, const QString &path,
                            const std::optional<QByteArray> &body, const QString &token,
                            const QByteArray &contentType) {
    const QUrl url = path.startsWith(QStringLiteral("http"))
                         ? QUrl(path)
                         : QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path));
    QNetworkReply *reply = startRequest(*network_, method, url, body, token, contentType);
    const bool finished =
        testsupport::pumpUntil([reply] { return reply->isFinished(); }, std::chrono::seconds(10));
    // A silent server fails the test but does not hang it; the aborted reply still goes through
    // resultOf() and is released there.
    if (!finished) {
        ADD_FAILURE() << "no answer to " << method.constData() << " " << qPrintable(path);
        reply->abort();
    }
    return resultOf(reply);
}

HttpResult ServerTest::get(const QString &path, const QString &token) {
    return send("GET", path, std::nullopt, token);
}

HttpResult ServerTest::post(const QString &path, const QJsonObject &body, const QString &token) {
    return send("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
}

std::vector<HttpResult> ServerTest::postAll(const QString &path,
                                            const std::vector<QJsonObject> &bodies,
                                            const QString &token, int inFlight) {
    // Sized up front so that each answer lands at the index of its body, whatever order the
    // answers come in.
    std::vector<HttpResult> results(bodies.size());
    std::size_t started = 0, finished = 0;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path));
    // An event loop rather than polling: the server runs on this thread too,
    // and each answer takes it several turns of the loop.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto progress = [&] {
        if (finished == results.size()) {
            loop.quit();
        } else {
            deadline.start(std::chrono::seconds(10));  // each answer's own deadline
        }
    };
    // Each finished reply starts the next body, which keeps the number in flight steady. With 10
    // bodies and inFlight 4, the loop below starts 0 to 3 and the replies start 4 to 9 one by one.
    // An inFlight of 0 or less counts as 1.
    std::function<void()> startNext = [&] {
        const std::size_t index = started++;
        QNetworkReply *reply = startRequest(
            *network_, "POST", url, QJsonDocument(bodies[index]).toJson(QJsonDocument::Compact),
            token, "application/json");
        // reply and index are copied because they end with this call; the rest is captured by
        // reference and lives in postAll()'s frame.
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply, index] {
            results[index] = resultOf(reply);
            ++finished;
            if (started < results.size()) startNext();
            progress();
        });
    };
    while (started < results.size() && started < std::size_t(std::max(inFlight, 1))) startNext();
    // With no bodies there is no reply to end the loop, so it is not entered. The first deadline
    // is set here because progress() runs only after an answer.
    if (finished < results.size()) {
        deadline.start(std::chrono::seconds(10));
        loop.exec();
    }
    if (finished < results.size()) {
        ADD_FAILURE() << "no answer to POST " << qPrintable(path) << " after " << finished << " of "
                      << results.size();
        // The replies still running refer to this frame; end them first.
        for (auto *reply : network_->findChildren<QNetworkReply *>()) {
            // Disconnect before abort(): aborting emits finished, which would run the handler
            // above and start further posts.
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
            reply->abort();
            reply->deleteLater();
        }
    }
    return results;
}

HttpResult ServerTest::put(const QString &path, const QJsonObject &body, const QString &token) {
    return send("PUT", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
}

HttpResult ServerTest::del(const QString &path, const QJsonObject &body, const QString &token) {
    return send("DELETE", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
}

// A GET drops the form. No token is sent, as a browser holds none.
HttpResult ServerTest::browser(const QByteArray &method, const QString &url,
                               const QByteArray &form) {
    if (method == "GET") return send("GET", url, std::nullopt);
    return send(method, url, form, QString(), "application/x-www-form-urlencoded");
}

// The challenge goes out with the start request and the verifier only with the exchange, so both
// must come from the same pair.
PkcePair ServerTest::makePkce() {
    const auto verifier = server::secure_random::token256();
    return {verifier, server::secure_random::pkceChallenge(verifier)};
}

const QJsonObject ServerTest::kConsent{{"policyVersion", server::kConsentPolicyVersion},
                                       {"termsAccepted", true},
                                       {"privacyAccepted", true},
                                       {"aiAccepted", true},
                                       {"voiceAccepted", true}};

SignedIn ServerTest::signIn(const QString &email, const QString &displayName,
                            const QString &origin) {
    auto user = signInWithoutConsent(email, displayName, origin);
    const auto consent =
        post(origin + QStringLiteral("/api/privacy/consent"), kConsent, user.accessToken);
    EXPECT_EQ(consent.status, 200) << consent.body.constData();
    return user;
}

SignedIn ServerTest::signInWithoutConsent(const QString &email, const QString &displayName,
                                          const QString &origin) {
    const auto pkce = makePkce();
    const auto start = post(origin + QStringLiteral("/api/auth/desktop/start"),
                            {{"codeChallenge", pkce.challenge}, {"platform", "linux"}});
    EXPECT_EQ(start.status, 200) << start.body.constData();
    const auto requestId = start.json.value(QStringLiteral("requestId")).toString();
    const auto form = "email=" + QUrl::toPercentEncoding(email) +
                      "&displayName=" + QUrl::toPercentEncoding(displayName);
    const auto approved =
        browser("POST", start.json.value(QStringLiteral("browserUrl")).toString(), form);
    EXPECT_EQ(approved.status, 200) << approved.body.constData();
    const auto session = post(origin + QStringLiteral("/api/auth/desktop/exchange"),
                              {{"requestId", requestId}, {"codeVerifier", pkce.verifier}});
    EXPECT_EQ(session.status, 200) << session.body.constData();
    return {session.json.value(QStringLiteral("user"))
                .toObject()
                .value(QStringLiteral("id"))
                .toString(),
            email, session.json.value(QStringLiteral("accessToken")).toString(),
            session.json.value(QStringLiteral("refreshToken")).toString()};
}

QString ServerTest::createDraft(const SignedIn &user) {
    return server_->sessions().createDraft(user.userId, QStringLiteral("Student"),
                                           {{"role", "Engineer"}});
}

QString ServerTest::startSession(const SignedIn &user) {
    const auto id = createDraft(user);
    const auto started =
        post(QStringLiteral("/api/session/start"), {{"sessionId", id}}, user.accessToken);
    EXPECT_EQ(started.status, 200) << started.body.constData();
    EXPECT_EQ(started.json.value(QStringLiteral("status")).toString(), QStringLiteral("active"));
    return id;
}

QString ServerTest::createResumeDraft(const SignedIn &user) {
    const auto id = server_->sessions().createDraft(user.userId, QStringLiteral("Dana Whitfield"),
                                                    sampleProfile());
    // No file is read: the names are labels and the text comes from the sample functions.
    server_->store().insertDocument(
        {id, 0, QStringLiteral("resume"), QStringLiteral("resume.docx"), sampleResumeText()});
    server_->store().insertDocument(
        {id, 1, QStringLiteral("reference"), QStringLiteral("job.txt"), sampleReferenceText()});
    return id;
}

QString ServerTest::startResumeSession(const SignedIn &user) {
    const auto id = createResumeDraft(user);
    const auto started =
        post(QStringLiteral("/api/session/start"), {{"sessionId", id}}, user.accessToken);
    EXPECT_EQ(started.status, 200) << started.body.constData();
    return id;
}

qint64 ServerTest::balance(const SignedIn &user) {
    const auto wallet = get(QStringLiteral("/api/billing/wallet"), user.accessToken);
    EXPECT_EQ(wallet.status, 200) << wallet.body.constData();
    // A missing or non-integer balance gives -1, so it can't pass for an empty wallet.
    return wallet.json.value(QStringLiteral("balanceSeconds")).toInteger(-1);
}

// Moves virtual time only. Socket traffic still takes real time, so a test that expects an answer
// must pump events after this.
void ServerTest::advance(std::chrono::milliseconds duration) {
    clock_.advance(duration);
}

void ServerTest::jump(std::chrono::milliseconds duration) {
    // Setting the time skips the periods in between; the advance by zero that follows gives the
    // work now due its single run.
    clock_.setNow(clock_.now() + duration);
    clock_.advance(std::chrono::milliseconds(0));
}

}  // namespace servertest
