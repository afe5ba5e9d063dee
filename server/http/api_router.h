#pragma once

#include <QByteArray>
#include <QHttpServerRequest>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <QCoroTask>

#include "api_error.h"
#include "rate_limiter.h"

#include <exception>
#include <functional>
#include <optional>

class QHttpServer;
class QHttpServerResponder;

namespace server {

// Who made an authenticated request.
struct Identity {
    QString userId;
    QString tokenId;
    QString familyId;  // the sign-in the token was rotated from
};

struct RequestContext {
    const QHttpServerRequest &http;
    QString pathArgument;  // the <arg> part of the route, when it has one
    QJsonObject body;      // the parsed body of a JSON route
    std::optional<Identity> identity;

    const Identity &user() const { return *identity; }
};

struct Reply {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    int retryAfterSeconds = 0;  // a Retry-After header when positive

    static Reply json(const QJsonObject &object, int status = 200);
    static Reply html(const QString &page, int status = 200);
};

enum class BodyKind { None, Json, Form };

struct RouteOptions {
    bool requiresAuth = true;
    BodyKind body = BodyKind::None;
    // Largest body accepted, in bytes; larger ones are refused with 413.
    qint64 bodyLimit = 16 * 1024;
    // Rate buckets of the route (per peer, and per user once signed in);
    // none: unlimited.
    const RateLimiter::Class *rate = nullptr;
};

// Registers handlers on the HTTP server and wraps each one with the common
// work: the size limit, JSON parsing, the bearer check, errors as
// {"ok": false, "error"} and one log line per request.
class ApiRouter {
public:
    using Handler = std::function<Reply(RequestContext &)>;
    using Authenticator = std::function<std::optional<Identity>(const QByteArray &bearerToken)>;
    // Runs for every authenticated request before its handler.
    using ActivityHook = std::function<void(const Identity &)>;

    static constexpr qint64 kDefaultBodyLimit = 16 * 1024;

    ApiRouter(QHttpServer &server, Authenticator authenticator, ActivityHook activity);

    // path may end in "<arg>" (one argument), handed over in pathArgument.
    void add(QHttpServerRequest::Method method, const QString &path, RouteOptions options,
             Handler handler);

    // A route whose reply comes later. The handler runs after the common
    // checks; it must copy what it needs from request.http before its first
    // suspension, because the request object belongs to the connection.
    using AsyncHandler = std::function<QCoro::Task<Reply>(RequestContext &)>;
    void addAsync(QHttpServerRequest::Method method, const QString &path, RouteOptions options,
                  AsyncHandler handler);

    // A WebSocket route: a request that asks for an upgrade is accepted when
    // check returns and refused with check's ApiError otherwise (the refusal
    // is an ordinary HTTP reply, so the upgrade never happens). The upgraded
    // socket arrives through the HTTP server's newWebSocketConnection.
    using UpgradeCheck = std::function<void(const QHttpServerRequest &, const QString &argument)>;
    void addWebSocket(const QString &path, UpgradeCheck check);

    // The identity behind an "authorization: Bearer ..." header value.
    std::optional<Identity> authenticateHeader(const QByteArray &authorization) const;
    void noteActivity(const Identity &identity) const;

    // What the route of a request head allows, for refusing a body or an
    // upgrade before it is read; unknown routes get the default limit.
    struct RouteLimits {
        qint64 bodyLimit = kDefaultBodyLimit;
        bool webSocket = false;
    };
    RouteLimits limitsFor(const QByteArray &method, const QString &path) const;
    // The methods registered for a path, empty when none is.
    QList<QByteArray> methodsFor(const QString &path) const;

    // How refusals that are not ApiErrors (the domain's) become HTTP ones:
    // the mapping returns the refusal for an error it knows, none for the
    // rest, which are answered as failures (500, logged).
    using ErrorMapping = std::function<std::optional<ApiError>(const std::exception &)>;
    void setErrorMapping(ErrorMapping mapping) { mapping_ = std::move(mapping); }
    // The refusal a route would answer error with, for the sockets that tell
    // their client in a close reason instead.
    ApiError refusalOf(const std::exception &error) const;

    QHttpServer &httpServer() { return server_; }
    // The buckets of routes with a rate class; without it they are unlimited.
    void setRateLimiter(RateLimiter *limiter) { limiter_ = limiter; }

    static void logRequest(const QByteArray &method, const QString &route, int status,
                           qint64 elapsedMs);

private:
    struct LimitRule {
        QByteArray method;
        QRegularExpression pattern;
        qint64 limit;
        bool webSocket = false;
    };
    void addRule(const QByteArray &method, const QString &path, qint64 limit, bool webSocket);

    // The common checks before a handler: size, bearer, JSON body.
    void prepare(const RouteOptions &options, RequestContext &context);
    // Throws a 429 ApiError when the bucket of key is empty.
    void takeRate(const RateLimiter::Rule &rule, const QString &key) const;
    void dispatch(const QString &route, const RouteOptions &options, const Handler &handler,
                  const QString &argument, const QHttpServerRequest &request,
                  QHttpServerResponder &responder);

    QHttpServer &server_;
    Authenticator authenticator_;
    ActivityHook activity_;
    QList<LimitRule> limits_;
    RateLimiter *limiter_ = nullptr;
    ErrorMapping mapping_;
};

QByteArray methodName(QHttpServerRequest::Method method);

}  // namespace server
