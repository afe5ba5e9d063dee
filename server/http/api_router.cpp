/*
 * Wraps every route in the same steps and turns whatever comes out into one HTTP reply and one log
 * line. Registering a route records a rule for its method and path and hands the HTTP server a
 * closure. When a request arrives, the closure runs the common checks, then the handler, and any
 * standard exception becomes a JSON error. Plain routes answer at once, async routes once their
 * task finishes, and WebSocket routes by writing nothing when the upgrade is accepted. The
 * closures hold the router's address, so routes must not be served once it is destroyed.
 */
#include "api_router.h"

#include "api_error.h"
#include "html_pages.h"

#include <QElapsedTimer>
#include <QHttpServer>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QPointer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <memory>

// Two categories, so the line per request can be filtered apart from the warnings about failures.
Q_LOGGING_CATEGORY(lcVelquorRequests, "velquor.server.requests")
Q_LOGGING_CATEGORY(lcVelquorServer, "velquor.server")

namespace server {

namespace {

// The parts go out in wire order: status line, headers, body. A header added after writeBody would
// land behind the body.
void send(QHttpServerResponder &responder, const Reply &reply,
          const QByteArray &allow = QByteArray()) {
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    responder.writeHeader("Content-Type", reply.contentType);
    // Counts bytes, not characters, which works because Reply::html has already encoded the page
    // as UTF-8: a lone "é" is one QChar but two bytes here.
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeHeader("Cache-Control", "no-store");
    if (reply.retryAfterSeconds > 0)
        responder.writeHeader("Retry-After", QByteArray::number(reply.retryAfterSeconds));
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    // A prefix test, because Reply::html adds a charset after the media type. JSON replies skip
    // these two headers, which matter only for pages a browser renders.
    if (reply.contentType.startsWith("text/html")) {
        responder.writeHeader("Content-Security-Policy", html_pages::contentSecurityPolicy());
        responder.writeHeader("X-Frame-Options", "DENY");
    }
    if (!allow.isEmpty()) responder.writeHeader("Allow", allow);
    responder.writeBody(reply.body);
}

Reply errorReply(int status, const QString &message) {
    return Reply::json({{"ok", false}, {"error", message}}, status);
}

// The "code" field is left out when empty, so clients must treat it as optional. The retry delay
// travels beside the body and becomes a header in send.
Reply errorReply(const ApiError &error) {
    QJsonObject body{{"ok", false}, {"error", error.message()}};
    if (!error.code().isEmpty()) body.insert("code", error.code());
    Reply reply = Reply::json(body, error.status());
    reply.retryAfterSeconds = error.retryAfterSeconds();
    return reply;
}

std::optional<QByteArray> bearerToken(const QHttpServerRequest &request) {
    const auto header = request.value("authorization").trimmed();
    static const QByteArray prefix = "bearer ";
    // After trimming, a header of just "Bearer " is 6 bytes long and fails the size test against
    // the 7-byte prefix. A header that passes ends in a non-space byte, so the token returned is
    // not empty. The scheme is matched in any letter case.
    if (header.size() <= prefix.size() || header.left(prefix.size()).toLower() != prefix) {
        return std::nullopt;
    }
    return header.mid(prefix.size()).trimmed();
}

}  // namespace

// These strings are also the keys of the limit rules, compared byte for byte in limitsFor. Methods
// without a case here all share "OTHER".
QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Head:
            return "HEAD";
        case QHttpServerRequest::Method::Options:
            return "OPTIONS";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        default:
            return "OTHER";
    }
}

Reply Reply::json(const QJsonObject &object, int status) {
    return {status, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

Reply Reply::html(const QString &page, int status) {
    return {status, "text/html; charset=utf-8", page.toUtf8()};
}

ApiRouter::ApiRouter(QHttpServer &server, Authenticator authenticator, ActivityHook activity)
    : server_(server), authenticator_(std::move(authenticator)), activity_(std::move(activity)) {
    server_.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&r) {
        QElapsedTimer timer;
        timer.start();
        const auto methods = methodsFor(request.url().path());
        // Some rule matches the path, so the address exists and the answer is 405 with an Allow
        // header listing its methods, rather than 404.
        if (!methods.isEmpty()) {
            send(r, errorReply(405, QStringLiteral("This address does not take that method.")),
                 methods.join(", "));
            logRequest(methodName(request.method()), QStringLiteral("(wrong method)"), 405,
                       timer.elapsed());
            return;
        }
        send(r, errorReply(404, QStringLiteral("Not found.")));
        // The unknown path itself may carry anything; it is not logged.
        logRequest(methodName(request.method()), QStringLiteral("(unknown)"), 404, timer.elapsed());
    });
}

void ApiRouter::addRule(const QByteArray &method, const QString &path, qint64 limit,
                        bool webSocket) {
    // The path is escaped first so that its dots and other special characters match literally. The
    // placeholder is escaped along with it, which is why the next step searches for the escaped
    // form. For example, "/items/<arg>" matches "/items/7" but neither "/items/" nor "/items/7/x",
    // as the argument must be one non-empty segment.
    QString pattern = QRegularExpression::escape(path);
    pattern.replace(QRegularExpression::escape(QStringLiteral("<arg>")), QStringLiteral("[^/]+"));
    limits_.append({method, QRegularExpression(QRegularExpression::anchoredPattern(pattern)), limit,
                    webSocket});
}

ApiRouter::RouteLimits ApiRouter::limitsFor(const QByteArray &method, const QString &path) const {
    // The first match in order of registration wins, so a literal path that a placeholder rule
    // also covers must be added before it to get its own limit.
    for (const auto &rule : limits_) {
        if (rule.method == method && rule.pattern.match(path).hasMatch()) {
            return {rule.limit, rule.webSocket};
        }
    }
    return {};
}

QList<QByteArray> ApiRouter::methodsFor(const QString &path) const {
    QList<QByteArray> methods;
    for (const auto &rule : limits_) {
        // The cheap list check comes first, so the regular expression is not run for a method
        // already found.
        if (!methods.contains(rule.method) && rule.pattern.match(path).hasMatch()) {
            methods.append(rule.method);
        }
    }
    return methods;
}

void ApiRouter::add(QHttpServerRequest::Method method, const QString &path, RouteOptions options,
                    Handler handler) {
    // limitsFor and methodsFor know only what is recorded here, so a route given to the server
    // without this step would get the default limit and be missing from Allow headers.
    addRule(methodName(method), path, options.bodyLimit, false);

    // The server passes one parameter for each placeholder, so the two path shapes need closures
    // with different signatures. Both lead to dispatch, the second with an empty argument.
    if (path.endsWith(QStringLiteral("<arg>"))) {
        server_.route(path, method,
                      [this, path, options, handler](const QString &argument,
                                                     const QHttpServerRequest &request,
                                                     QHttpServerResponder &&responder) {
                          dispatch(path, options, handler, argument, request, responder);
                      });
    } else {
        server_.route(path, method,
                      [this, path, options, handler](const QHttpServerRequest &request,
                                                     QHttpServerResponder &&responder) {
                          dispatch(path, options, handler, QString(), request, responder);
                      });
    }
}

void ApiRouter::logRequest(const QByteArray &method, const QString &route, int status,
                           qint64 elapsedMs) {
    qCInfo(lcVelquorRequests).noquote()
        << method << route << status << QStringLiteral("%1 ms").arg(elapsedMs);
}

void ApiRouter::prepare(const RouteOptions &options, RequestContext &context) {
    const auto &request = context.http;
    const auto body = request.body();
    // A body of exactly bodyLimit bytes still passes.
    if (body.size() > options.bodyLimit) {
        throw ApiError(413, QStringLiteral("The request body is too large."));
    }
    // The peer's bucket first: requests with made-up tokens count too.
    if (options.rate) {
        takeRate(options.rate->perPeer, QStringLiteral("%1 peer %2")
                                            .arg(QLatin1String(options.rate->name),
                                                 RateLimiter::peerKey(request.remoteAddress())));
    }
    // When requiresAuth is false the header is not looked at and identity stays empty, so such a
    // handler must not call context.user().
    if (options.requiresAuth) {
        const auto token = bearerToken(request);
        if (token) context.identity = authenticator_(*token);
        // Covers both a missing or malformed header and a token the authenticator did not accept;
        // the client gets the same 401 for either.
        if (!context.identity) {
            throw ApiError(401, QStringLiteral("Session authorization is required."));
        }
        // Runs before the user's bucket is charged, so a request refused below with 429 still
        // counts as activity.
        if (activity_) activity_(*context.identity);
        if (options.rate) {
            // The word "user" in the key, against "peer" above, keeps the two kinds of bucket
            // apart, and the class name separates route groups. Routes that share a rate class
            // share its buckets.
            takeRate(options.rate->perUser,
                     QStringLiteral("%1 user %2")
                         .arg(QLatin1String(options.rate->name), context.identity->userId));
        }
    }
    // Parsing comes last, so no work is spent on the body of a request that is refused anyway.
    // Form bodies are not parsed here: context.body stays empty and the handler has to read
    // request.body() itself.
    if (options.body == BodyKind::Json) {
        // A page of another site may post to this machine, but only a
        // "simple" type such as text/plain without asking first; JSON under
        // any other type is refused rather than parsed.
        const auto mediaType = request.value("content-type").split(';').value(0).trimmed();
        // Parameters were cut off at the semicolon, so "application/json; charset=utf-8" is
        // accepted.
        if (mediaType.toLower() != "application/json") {
            throw ApiError(415,
                           QStringLiteral("The request body must be sent as application/json."));
        }
        QJsonParseError error{};
        const auto document = QJsonDocument::fromJson(body, &error);
        if (error.error != QJsonParseError::NoError) {
            throw ApiError(400, QStringLiteral("The request body is not valid JSON."));
        }
        // Valid JSON such as [1, 2] stops here, so handlers can rely on context.body coming from
        // an object.
        if (!document.isObject()) {
            throw ApiError(400, QStringLiteral("The request body must be a JSON object."));
        }
        context.body = document.object();
    }
}

void ApiRouter::takeRate(const RateLimiter::Rule &rule, const QString &key) const {
    if (!limiter_) return;
    const auto wait = limiter_->take(key, rule);
    if (!wait) return;
    // Rounds milliseconds up, so the client is not told to return too early: 1000 gives 1, 1001
    // gives 2. The floor of 1 matters because send omits Retry-After for zero.
    const auto seconds = std::max(1, static_cast<int>((wait->count() + 999) / 1000));
    const QString when =
        seconds == 1 ? QStringLiteral("a second") : QStringLiteral("%1 seconds").arg(seconds);
    throw ApiError(429, QStringLiteral("Too many requests. Please try again in %1.").arg(when),
                   QStringLiteral("rate_limited"), seconds);
}

namespace {

// A refusal of the server's own making is logged, so that no 5xx goes
// unexplained; refusal texts are fixed and carry nothing of the user's.
void logServerRefusal(const QString &route, const ApiError &error) {
    if (error.status() < 500) return;
    qCWarning(lcVelquorServer) << "refused" << route << "with" << error.status() << ":"
                               << error.message();
}

const QString kFailureText = QStringLiteral("The server could not complete the request.");

// The refusal an error stands for; none for a failure of the server's own.
std::optional<ApiError> refusalFor(const std::exception &error,
                                   const ApiRouter::ErrorMapping &mapping) {
    // An ApiError goes out as it is and never reaches the mapping, which therefore sees only other
    // exception types.
    if (const auto *refusal = dynamic_cast<const ApiError *>(&error)) return *refusal;
    if (mapping) return mapping(error);
    return std::nullopt;
}

Reply failureReply(const QString &route, const std::exception &error,
                   const ApiRouter::ErrorMapping &mapping) {
    if (const auto refusal = refusalFor(error, mapping)) {
        logServerRefusal(route, *refusal);
        return errorReply(*refusal);
    }
    // Storage and every other failure: logged, answered without details.
    qCWarning(lcVelquorServer) << "failure on" << route << error.what();
    // The client gets a fixed text; what() goes to the log only, since it may hold internal
    // details.
    return errorReply(500, kFailureText);
}

template <typename Work>
Reply guarded(const QString &route, const ApiRouter::ErrorMapping &mapping, Work &&work) {
    // Only types derived from std::exception become replies, so handlers and checks must throw
    // nothing else.
    try {
        return work();
    } catch (const std::exception &error) {
        return failureReply(route, error, mapping);
    }
}

// A reply written after the route handler returned. The connection may have
// gone meanwhile (the HTTP server deletes its socket on disconnect), so the
// socket is watched and a reply for a vanished client is dropped.
struct LateReply {
    QHttpServerResponder responder;
    QPointer<QTcpSocket> socket;
};

// The mapping is a copy: the reply may come after the router is gone.
QCoro::Task<void> finishLater(std::shared_ptr<LateReply> late, QCoro::Task<Reply> task,
                              QString route, QByteArray method, QElapsedTimer timer,
                              ApiRouter::ErrorMapping mapping) {
    Reply reply;
    try {
        // An exception thrown inside the handler's coroutine is stored in its task and surfaces
        // here, not in the guarded call that started it.
        reply = co_await std::move(task);
    } catch (const std::exception &error) {
        reply = failureReply(route, error, mapping);
    }
    // The pointer is null once the socket is deleted; the state test also catches one that still
    // exists but is closing. The 499 is only a mark in the log and is sent to nobody.
    if (!late->socket || late->socket->state() != QAbstractSocket::ConnectedState) {
        ApiRouter::logRequest(method, route, 499, timer.elapsed());
        co_return;
    }
    send(late->responder, reply);
    ApiRouter::logRequest(method, route, reply.status, timer.elapsed());
}

}  // namespace

void ApiRouter::dispatch(const QString &route, const RouteOptions &options, const Handler &handler,
                         const QString &argument, const QHttpServerRequest &request,
                         QHttpServerResponder &responder) {
    QElapsedTimer timer;
    timer.start();
    RequestContext context{request, argument, {}, std::nullopt};
    // prepare fills in the body and identity that the handler reads, so it must run first; if it
    // throws, the handler is skipped. The route logged below is the registered pattern, not the
    // path requested.
    const Reply reply = guarded(route, mapping_, [&] {
        prepare(options, context);
        return handler(context);
    });
    send(responder, reply);
    logRequest(methodName(request.method()), route, reply.status, timer.elapsed());
}

void ApiRouter::addAsync(QHttpServerRequest::Method method, const QString &path,
                         RouteOptions options, AsyncHandler handler) {
    addRule(methodName(method), path, options.bodyLimit, false);
    server_.route(path, method,
                  [this, path, options, handler](const QHttpServerRequest &request,
                                                 QHttpServerResponder &&responder) {
                      QElapsedTimer timer;
                      timer.start();
                      // Lives on this stack frame, which ends before a suspended handler resumes,
                      // so the coroutine must not use its context reference after its first
                      // suspension. Async routes get no path argument.
                      RequestContext context{request, QString(), {}, std::nullopt};
                      std::optional<QCoro::Task<Reply>> task;
                      const Reply refusal = guarded(path, mapping_, [&] {
                          prepare(options, context);
                          task.emplace(handler(context));
                          return Reply{};
                      });
                      // An empty task is the sign of a refusal. The placeholder Reply from the
                      // lambda has status 200 and cannot tell the cases apart.
                      if (!task) {
                          send(responder, refusal);
                          logRequest(methodName(request.method()), path, refusal.status,
                                     timer.elapsed());
                          return;
                      }
                      auto late = std::make_shared<LateReply>(
                          LateReply{std::move(responder), QPointer<QTcpSocket>()});
                      // Asked of the moved responder, as the original was emptied by the move just
                      // above.
                      late->socket = late->responder.socket();
                      // The method name is taken now because the request will not outlast this
                      // call. The timer is copied while running, so the logged time includes the
                      // wait for the reply.
                      finishLater(late, std::move(*task), path, methodName(request.method()), timer,
                                  mapping_);
                  });
}

void ApiRouter::addWebSocket(const QString &path, UpgradeCheck check) {
    // The zero limit means an upgrade request may not announce a body.
    addRule("GET", path, 0, true);
    auto handle = [this, path, check](const QString &argument, const QHttpServerRequest &request,
                                      QHttpServerResponder &responder) {
        QElapsedTimer timer;
        timer.start();
        Reply reply = guarded(path, mapping_, [&] {
            if (request.value("upgrade").toLower() != "websocket") {
                throw ApiError(400, QStringLiteral("This address takes WebSocket connections."));
            }
            check(request, argument);
            return Reply{};
        });
        // Error replies carry a JSON body, so an empty one can only come from the lambda's normal
        // return, meaning the check passed.
        if (reply.body.isEmpty()) {
            // Writing nothing lets the HTTP server complete the upgrade.
            logRequest("GET", path, 101, timer.elapsed());
            return;
        }
        send(responder, reply);
        // A refused upgrade ends the connection: what the client sends next
        // may already be WebSocket frames, which must not be read as HTTP.
        if (auto *socket = responder.socket()) socket->disconnectFromHost();
        logRequest("GET", path, reply.status, timer.elapsed());
    };
    if (path.endsWith(QStringLiteral("<arg>"))) {
        server_.route(
            path, QHttpServerRequest::Method::Get,
            [handle](const QString &argument, const QHttpServerRequest &request,
                     QHttpServerResponder &&responder) { handle(argument, request, responder); });
    } else {
        server_.route(
            path, QHttpServerRequest::Method::Get,
            [handle](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                handle(QString(), request, responder);
            });
    }
}

// Takes the raw header value, for callers that have no QHttpServerRequest. It does not run the
// activity hook; noteActivity is there for that.
std::optional<Identity> ApiRouter::authenticateHeader(const QByteArray &authorization) const {
    const auto header = authorization.trimmed();
    static const QByteArray prefix = "bearer ";
    if (header.size() <= prefix.size() || header.left(prefix.size()).toLower() != prefix) {
        return std::nullopt;
    }
    return authenticator_(header.mid(prefix.size()).trimmed());
}

// Follows the same mapping as a route's reply but logs nothing, so the caller has to log a failure
// itself.
ApiError ApiRouter::refusalOf(const std::exception &error) const {
    if (auto refusal = refusalFor(error, mapping_)) return *refusal;
    return ApiError(500, kFailureText);
}

void ApiRouter::noteActivity(const Identity &identity) const {
    if (activity_) activity_(identity);
}

}  // namespace server
