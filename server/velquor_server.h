#pragma once

#include "http/api_router.h"
#include "server_context.h"

#include "toolkit/clock.h"

#include <QObject>

#include <memory>

class QHttpServer;

namespace server {

class AnswerService;
class AuthApi;
class BillingApi;
class BodyLimitGuard;
class FeedbackApi;
class PrivacyApi;
class ReferralApi;
class ReleaseApi;
class SessionApi;
class SpeechSocketApi;
class LiveAnswerApi;
class LiveAnswerRelay;
class QuestionApi;
class ResumeApi;
class SessionService;
class SessionSockets;
class SqlStore;

// The reference backend: storage, metering and every API module on one HTTP
// server. Further modules register on router() (HTTP routes) and reach the
// shared state through context().
class VelquorServer {
public:
    // How often usage of all running sessions is settled without a request.
    static constexpr toolkit::Milliseconds kSweepInterval{5000};

    // Opens the data folder and database; throws std::runtime_error (or
    // StoreError) with a readable text when that fails or the release
    // manifest file is unusable.
    VelquorServer(ServerConfig config, toolkit::Clock &clock);
    ~VelquorServer();
    VelquorServer(const VelquorServer &) = delete;
    VelquorServer &operator=(const VelquorServer &) = delete;

    // Starts listening; returns the bound port. Throws std::runtime_error
    // when the address cannot be bound.
    quint16 listen();

    ServerContext &context() { return *context_; }
    Store &store();
    Metering &metering() { return *metering_; }
    ApiRouter &router() { return *router_; }
    LiveAnswerApi &live() { return *live_; }
    AnswerService &answers() { return *answers_; }
    SessionService &sessions() { return *sessionService_; }
    SessionSockets &sockets() { return *sockets_; }
    // The listening socket's request guard; valid after listen().
    BodyLimitGuard &guard() { return *tcp_; }
    QString publicOrigin() const { return context_->publicOrigin; }

private:
    void acceptWebSockets();

    ServerConfig config_;
    toolkit::Clock &clock_;
    std::unique_ptr<SqlStore> store_;
    std::unique_ptr<Metering> metering_;
    std::unique_ptr<SessionService> sessionService_;
    std::unique_ptr<SessionSockets> sockets_;
    std::unique_ptr<ServerContext> context_;
    std::unique_ptr<QHttpServer> http_;
    std::unique_ptr<RateLimiter> rates_;
    std::unique_ptr<ApiRouter> router_;
    std::unique_ptr<AuthApi> auth_;
    std::unique_ptr<BillingApi> billing_;
    std::unique_ptr<SessionApi> sessions_;
    std::unique_ptr<PrivacyApi> privacy_;
    std::unique_ptr<ReferralApi> referrals_;
    std::unique_ptr<FeedbackApi> feedback_;
    std::unique_ptr<ReleaseApi> release_;
    std::unique_ptr<SpeechSocketApi> speech_;
    std::unique_ptr<LiveAnswerRelay> relay_;  // with PostgreSQL only
    std::unique_ptr<LiveAnswerApi> live_;
    std::unique_ptr<AnswerService> answers_;
    std::unique_ptr<QuestionApi> questions_;
    std::unique_ptr<ResumeApi> resumes_;
    BodyLimitGuard *tcp_ = nullptr;  // owned by http_
    std::unique_ptr<toolkit::Timer> sweep_;
};

}  // namespace server
