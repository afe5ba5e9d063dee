/*
 * Builds the backend's object graph, routes its traffic and takes it apart again. The constructor
 * picks a store, puts metering, sessions and the shared context on top of it, then creates the API
 * modules and registers their routes on one router. The parts hold references or callbacks to one
 * another, so the order of creation and of teardown matters. No port is open until listen() binds
 * a guarded TCP server to the HTTP server. After that, upgraded connections go to the speech or
 * live answer module by path, while a timer settles usage.
 */
#include "velquor_server.h"

#include "answering/answer_composer.h"
#include "answering/llm_answer_engine.h"
#include "api/auth_api.h"
#include "api/billing_api.h"
#include "api/feedback_api.h"
#include "api/http_errors.h"
#include "api/live_answer_api.h"
#include "api/privacy_api.h"
#include "api/question_api.h"
#include "api/referral_api.h"
#include "api/release_api.h"
#include "api/resume_api.h"
#include "api/session_api.h"
#include "domain/answer_service.h"
#include "domain/session_service.h"
#include "http/body_limit_guard.h"
#include "live_answer_relay.h"
#include "secure_random.h"
#include "session_sockets.h"
#include "speech/speech_socket_api.h"
#include "storage/postgres_store.h"
#include "storage/sqlite_store.h"

#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QWebSocket>

#include <stdexcept>

#include <sys/stat.h>

Q_DECLARE_LOGGING_CATEGORY(lcVelquorServer)

namespace server {

VelquorServer::VelquorServer(ServerConfig config, toolkit::Clock &clock)
    : config_(std::move(config)), clock_(clock) {
    if (!config_.databaseUrl.isEmpty()) {
        auto postgres = std::make_unique<PostgresStore>(QUrl(config_.databaseUrl));
        // The relay takes a reference to the store before ownership moves to store_. The move
        // hands over the pointer and leaves the object where it is, so the reference stays valid.
        relay_ = std::make_unique<LiveAnswerRelay>(QUrl(config_.databaseUrl), *postgres, clock_);
        store_ = std::move(postgres);
    } else {
        // The folder and the database hold every user's documents and
        // transcripts: owner-only from the moment they exist, rather than
        // narrowed after a window in which others could open them.
        const auto previousMask = ::umask(077);
        // The mask belongs to the whole process, so it is put back on leaving this branch, also
        // when a throw below ends it. It is still in force while SqliteStore opens the file and
        // switches to WAL, so side files created then are owner-only too.
        const auto restoreMask = qScopeGuard([previousMask] { ::umask(previousMask); });
        // mkpath also succeeds when the folder exists. An empty path is refused first, because
        // QDir would take it for the current directory.
        if (config_.dataDir.isEmpty() || !QDir().mkpath(config_.dataDir)) {
            throw std::runtime_error(QStringLiteral("Cannot create the data folder \"%1\"")
                                         .arg(config_.dataDir)
                                         .toStdString());
        }
        const auto database = QDir(config_.dataDir).filePath(QStringLiteral("velquor.sqlite3"));
        store_ = std::make_unique<SqliteStore>(database);
        // A database left by an older build may be readable by others.
        QFile::setPermissions(database, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    metering_ = std::make_unique<Metering>(*store_, clock_);
    sessionService_ = std::make_unique<SessionService>(*store_, *metering_, clock_);
    context_ = std::unique_ptr<ServerContext>(new ServerContext{
        config_, config_.publicOrigin, *store_, *metering_, clock_, *sessionService_});
    while (context_->publicOrigin.endsWith(u'/')) context_->publicOrigin.chop(1);
    sockets_ = std::make_unique<SessionSockets>(*metering_, clock_);
    context_->sockets = sockets_.get();
    if (relay_) {
        // Only for telling processes apart in the leases; nothing secret.
        metering_->shareWithOtherInstances(secure_random::urlSafe(16));
        metering_->lastSignOfLife = [this](const QString &sessionId) {
            return sockets_->lastSignOfLife(sessionId);
        };
    }
    // live_ is created further down, hence the null check. It hears of the stop before the
    // session's sockets are closed.
    metering_->onStopped = [this](const QString &sessionId, SessionStatus status) {
        const QString reason = SessionSockets::stoppedReason(status);
        if (live_) live_->sessionStopped(sessionId, status, reason);
        sockets_->closeSession(sessionId, reason);
    };

    http_ = std::make_unique<QHttpServer>();
    auth_ = std::make_unique<AuthApi>(*context_);
    // Both lambdas reach auth_ and metering_ through this when a request arrives, so those members
    // must outlive the handling of requests.
    router_ = std::make_unique<ApiRouter>(
        *http_, [this](const QByteArray &token) { return auth_->authenticate(token); },
        [this](const Identity &identity) { metering_->noteActivity(identity.userId); });
    router_->setErrorMapping(httpErrorOf);
    rates_ = std::make_unique<RateLimiter>(clock_);
    if (config_.rateLimits) router_->setRateLimiter(rates_.get());
    billing_ = std::make_unique<BillingApi>(*context_);
    sessions_ = std::make_unique<SessionApi>(*context_);
    privacy_ = std::make_unique<PrivacyApi>(*context_);
    referrals_ = std::make_unique<ReferralApi>(*context_);
    feedback_ = std::make_unique<FeedbackApi>(*context_);
    release_ = std::make_unique<ReleaseApi>(*context_);

    auth_->registerRoutes(*router_);
    billing_->registerRoutes(*router_);
    sessions_->registerRoutes(*router_);
    privacy_->registerRoutes(*router_);
    referrals_->registerRoutes(*router_);
    feedback_->registerRoutes(*router_);
    release_->registerRoutes(*router_);

    speech_ = std::make_unique<SpeechSocketApi>(*context_, *router_);
    speech_->registerRoutes();
    live_ = std::make_unique<LiveAnswerApi>(*context_, *router_);
    live_->registerRoutes();
    // Null with SQLite, where no relay is created.
    live_->setRelay(relay_.get());
    // With an LLM address set, the composer is moved into the LLM engine, which then owns it. The
    // new engine is complete before the assignment, so engine is not overwritten while still
    // needed.
    std::unique_ptr<AnswerEngine> engine = std::make_unique<AnswerComposer>();
    if (!config_.llmUrl.isEmpty()) {
        engine = std::make_unique<LlmAnswerEngine>(
            LlmAnswerEngine::Settings{config_.llmUrl, config_.llmModel, config_.llmKey}, clock_,
            std::move(engine));
    }
    std::optional<QuestionJudge::AdviserSettings> adviser;
    if (!config_.llmUrl.isEmpty()) {
        adviser.emplace();
        adviser->url = config_.llmUrl;
        adviser->model = config_.llmModel;
        adviser->apiKey = config_.llmKey;
    }
    // Updates to an answer come back through this callback and go out by live_, so live_ has to
    // exist before answers_ and be destroyed after it.
    answers_ = std::make_unique<AnswerService>(
        *sessionService_, *store_, clock_, std::move(engine), std::move(adviser),
        [this](const QString &sessionId, const QString &turnId, int sequence,
               const QString &question, const QString &answer, const QJsonArray &sources) {
            live_->publishDelta(sessionId, turnId, sequence, question, answer, sources);
        });
    questions_ = std::make_unique<QuestionApi>(*answers_);
    questions_->registerRoutes(*router_);
    resumes_ = std::make_unique<ResumeApi>(*context_);
    resumes_->registerRoutes(*router_);
    QObject::connect(http_.get(), &QAbstractHttpServer::newWebSocketConnection, http_.get(),
                     [this] { acceptWebSockets(); });

    // An exception must not escape into the event loop. If renewing the leases throws, settling is
    // skipped for this round and the next tick, five seconds later, tries both again.
    sweep_ = clock_.periodic(kSweepInterval, [this] {
        try {
            metering_->renewLeases();
            metering_->settleAll();
        } catch (const std::exception &error) {
            qCWarning(lcVelquorServer) << "usage sweep failed:" << error.what();
        }
    });
}

void VelquorServer::acceptWebSockets() {
    while (http_->hasPendingWebSocketConnections()) {
        // release() gives up the smart pointer's ownership: from here the chosen module, or
        // deleteLater() below, has to deal with the socket.
        auto *socket = http_->nextPendingWebSocketConnection().release();
        const auto path = socket->requestUrl().path();
        if (path == QStringLiteral("/api/companion/stt")) {
            speech_->accept(socket);
        } else if (path.startsWith(QString::fromLatin1(LiveAnswerApi::kPathPrefix))) {
            live_->accept(socket);
        } else {
            socket->close(QWebSocketProtocol::CloseCodeBadOperation);
            socket->deleteLater();
        }
    }
}

// The timer and the metering callbacks go first, since they reach into objects destroyed below.
// questions_ refers to answers_, and answers_ calls live_, so they go in that order. What is left
// falls in reverse order of declaration, which keeps store_ alive until metering_ is gone.
VelquorServer::~VelquorServer() {
    sweep_.reset();
    metering_->onStopped = nullptr;
    metering_->lastSignOfLife = nullptr;
    speech_.reset();
    questions_.reset();
    answers_.reset();
    relay_.reset();
    live_.reset();
    http_.reset();  // closes connections before the modules they call go
    sockets_.reset();
}

Store &VelquorServer::store() {
    return *store_;
}

quint16 VelquorServer::listen() {
    // http_ is the parent and deletes the guard. The guard asks the router for a route's limits
    // and for the user behind an authorization header, getting nullopt when that header does not
    // authenticate.
    tcp_ = new BodyLimitGuard(
        [this](const QByteArray &method, const QString &path) {
            const auto limits = router_->limitsFor(method, path);
            return BodyLimitGuard::Route{limits.bodyLimit, limits.webSocket};
        },
        [this](const QByteArray &authorization) -> std::optional<QString> {
            const auto identity = router_->authenticateHeader(authorization);
            if (!identity) return std::nullopt;
            return identity->userId;
        },
        clock_, http_.get());
    if (!tcp_->listen(config_.address, config_.port)) {
        throw std::runtime_error(QStringLiteral("Cannot listen on %1:%2: %3")
                                     .arg(config_.address.toString())
                                     .arg(config_.port)
                                     .arg(tcp_->errorString())
                                     .toStdString());
    }
    http_->bind(tcp_);
    // Read back from the socket because a configured port of 0 lets the system choose one.
    const auto port = tcp_->serverPort();
    if (context_->publicOrigin.isEmpty()) {
        auto host = config_.address.toString();
        // An IPv6 address has colons of its own, so ::1 becomes [::1] to keep the port
        // distinguishable.
        if (config_.address.protocol() == QAbstractSocket::IPv6Protocol) host = u'[' + host + u']';
        context_->publicOrigin = QStringLiteral("http://%1:%2").arg(host).arg(port);
    }
    // Set before the event loop hands the guard its first connection.
    tcp_->setAllowedHosts(HostAllowList(QUrl(context_->publicOrigin)));
    return port;
}

}  // namespace server
