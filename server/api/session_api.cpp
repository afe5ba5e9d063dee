#include "session_api.h"

#include "http/api_error.h"
#include "http/request_body.h"
#include "privacy_api.h"
#include "secure_random.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace server {

namespace {

using Method = QHttpServerRequest::Method;

constexpr int kMaxIdLength = 128;
constexpr int kMaxTurnText = 8000;

}  // namespace

QString createDraftSession(ServerContext &context, const QString &userId,
                           const QString &studentName, const QJsonObject &profile) {
    SessionRecord session;
    session.id = QStringLiteral("sess_") + secure_random::urlSafe(24);
    session.userId = userId;
    session.status = SessionStatus::Draft;
    session.studentName = studentName;
    session.profileJson = QJsonDocument(profile).toJson(QJsonDocument::Compact);
    session.createdAtMs = context.nowMs();
    context.store.insertSession(session);
    return session.id;
}

QJsonObject sessionUsage(const SessionRecord &session, qint64 balanceSeconds) {
    return {{"status", toText(session.status)},
            {"balanceSeconds", balanceSeconds},
            {"sessionConsumedSeconds", session.consumedSeconds}};
}

SessionRecord ownedSession(ServerContext &context, const Identity &identity,
                           const QString &sessionId) {
    auto session = context.store.sessionById(sessionId);
    if (!session || session->userId != identity.userId) {
        throw ApiError(404, QStringLiteral("Session not found."));
    }
    return *session;
}

SessionApi::SessionApi(ServerContext &context) : context_(context) {}

void SessionApi::registerRoutes(ApiRouter &router) {
    const RouteOptions json{true, BodyKind::Json, 4 * 1024};
    router.add(Method::Post, QStringLiteral("/api/session/start"), json,
               [this](RequestContext &r) { return start(r); });
    router.add(Method::Post, QStringLiteral("/api/session/pause"), json,
               [this](RequestContext &r) { return pause(r); });
    router.add(Method::Post, QStringLiteral("/api/session/end"), json,
               [this](RequestContext &r) { return end(r); });
    router.add(Method::Delete, QStringLiteral("/api/session/draft"), json,
               [this](RequestContext &r) { return deleteDraft(r); });
    router.add(Method::Put, QStringLiteral("/api/session/profile"),
               {true, BodyKind::Json, 64 * 1024},
               [this](RequestContext &r) { return updateProfile(r); });
    router.add(Method::Get, QStringLiteral("/api/billing/session"), {true, BodyKind::None, 0},
               [this](RequestContext &r) { return usage(r); });
    router.add(Method::Post, QStringLiteral("/api/session/turn"), {true, BodyKind::Json, 40 * 1024},
               [this](RequestContext &r) { return recordTurn(r); });
}

SessionRecord SessionApi::sessionFromBody(RequestContext &request) {
    const auto id =
        request_body::requireString(request.body, QStringLiteral("sessionId"), kMaxIdLength);
    return ownedSession(context_, request.user(), id);
}

Reply SessionApi::usageReply(const SessionRecord &session, int status, const QString &error) {
    const auto user = context_.store.userById(session.userId);
    const auto usage = sessionUsage(session, user ? user->balanceSeconds : 0);
    QJsonObject body{{"ok", status < 400}, {"sessionId", session.id}, {"usage", usage}};
    for (auto it = usage.begin(); it != usage.end(); ++it) body.insert(it.key(), it.value());
    if (!error.isEmpty()) body.insert(QStringLiteral("error"), error);
    return Reply::json(body, status);
}

Reply SessionApi::start(RequestContext &request) {
    auto session = sessionFromBody(request);
    PrivacyApi::requireConsent(context_, session.userId);
    if (session.status == SessionStatus::Ended)
        throw ApiError(409, QStringLiteral("This session has ended."));
    session = context_.metering.start(session);
    if (session.status == SessionStatus::Exhausted) {
        return usageReply(
            session, 402,
            QStringLiteral("You need interview minutes before starting. Buy at least 30 minutes."));
    }
    return usageReply(session);
}

Reply SessionApi::pause(RequestContext &request) {
    auto session = sessionFromBody(request);
    if (session.status == SessionStatus::Draft)
        throw ApiError(409, QStringLiteral("This session has not started."));
    if (session.status == SessionStatus::Ended)
        throw ApiError(409, QStringLiteral("This session has ended."));
    return usageReply(context_.metering.pause(session));
}

Reply SessionApi::end(RequestContext &request) {
    return usageReply(context_.metering.end(sessionFromBody(request)));
}

Reply SessionApi::deleteDraft(RequestContext &request) {
    const auto session = sessionFromBody(request);
    if (session.status != SessionStatus::Draft || session.startedAtMs) {
        throw ApiError(409,
                       QStringLiteral("Only a draft session that never started can be removed."));
    }
    context_.store.deleteSession(session.id);
    return Reply::json({{"ok", true}});
}

Reply SessionApi::updateProfile(RequestContext &request) {
    auto session = sessionFromBody(request);
    const auto profile = request_body::requireObject(request.body, QStringLiteral("profile"));
    if (session.status == SessionStatus::Ended)
        throw ApiError(409, QStringLiteral("This session has ended."));
    session.profileJson = QJsonDocument(profile).toJson(QJsonDocument::Compact);
    context_.store.updateSession(session);
    return Reply::json({{"ok", true}, {"sessionId", session.id}});
}

Reply SessionApi::usage(RequestContext &request) {
    const auto id = QUrlQuery(request.http.url())
                        .queryItemValue(QStringLiteral("sessionId"), QUrl::FullyDecoded);
    if (id.isEmpty() || id.size() > kMaxIdLength) {
        throw ApiError(400, QStringLiteral("\"sessionId\" is required."));
    }
    auto session = ownedSession(context_, request.user(), id);
    context_.metering.settleUser(session.userId);
    return usageReply(ownedSession(context_, request.user(), id));
}

Reply SessionApi::recordTurn(RequestContext &request) {
    auto session = sessionFromBody(request);
    TurnRecord turn;
    turn.sessionId = session.id;
    turn.turnId = request_body::requireString(request.body, QStringLiteral("turnId"), kMaxIdLength);
    const auto speaker =
        speakerFromText(request_body::requireString(request.body, QStringLiteral("speaker"), 16));
    if (!speaker) {
        throw ApiError(400,
                       QStringLiteral("\"speaker\" must be \"candidate\" or \"interviewer\"."));
    }
    turn.speaker = *speaker;
    turn.text = request_body::requireString(request.body, QStringLiteral("text"), kMaxTurnText);
    if (session.status == SessionStatus::Draft)
        throw ApiError(409, QStringLiteral("This session has not started."));
    if (session.status == SessionStatus::Ended)
        throw ApiError(409, QStringLiteral("This session has ended."));
    turn.createdAtMs = context_.nowMs();
    const bool inserted = context_.store.insertTurn(turn);
    return Reply::json({{"ok", true}, {"duplicate", !inserted}});
}

}  // namespace server
