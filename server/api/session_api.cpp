/*
 * Answers the session requests by checking their fields, finding the signed-in user's session and
 * passing it to the session service. Starting, pausing, ending and the usage query share one reply
 * that carries the session's status and the balance. The review of the latest session takes no id:
 * it is put together here from the store's sessions, corrections and answers.
 */
#include "session_api.h"

#include "domain/session_service.h"
#include "http/request_body.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrlQuery>

namespace server {

namespace {

using Method = QHttpServerRequest::Method;

constexpr int kMaxIdLength = 128;
constexpr int kMaxTurnText = 8000;

// The session's usage as the client reads it.
QJsonObject sessionUsage(const SessionRecord &session, qint64 balanceSeconds) {
    return {{"status", toText(session.status)},
            {"balanceSeconds", balanceSeconds},
            {"sessionConsumedSeconds", session.consumedSeconds}};
}

// The most recent session that ever ran, ended or not; drafts never started
// have nothing to review.
std::optional<SessionRecord> latestStarted(const QList<SessionRecord> &sessions) {
    std::optional<SessionRecord> latest;
    for (const auto &session : sessions) {
        if (!session.startedAtMs) continue;
        // On equal start times the later entry in the list wins: starts of 100, 300 and 300 give
        // the third.
        if (!latest || *session.startedAtMs >= *latest->startedAtMs) latest = session;
    }
    return latest;
}

}  // namespace

// Both members are references into the context, which must outlive this object.
SessionApi::SessionApi(ServerContext &context) : context_(context), sessions_(context.sessions) {}

void SessionApi::registerRoutes(ApiRouter &router) {
    const RouteOptions json{true, BodyKind::Json, 4 * 1024};
    router.add(Method::Post, QStringLiteral("/api/session/start"), json,
               [this](RequestContext &r) { return start(r); });
    router.add(Method::Post, QStringLiteral("/api/session/pause"), json,
               [this](RequestContext &r) { return pause(r); });
    router.add(Method::Post, QStringLiteral("/api/session/end"), json,
               [this](RequestContext &r) { return end(r); });
    // The session id travels in a JSON body here too, although the method is DELETE, so the common
    // options fit.
    router.add(Method::Delete, QStringLiteral("/api/session/draft"), json,
               [this](RequestContext &r) { return deleteDraft(r); });
    router.add(Method::Put, QStringLiteral("/api/session/profile"),
               {true, BodyKind::Json, 64 * 1024},
               [this](RequestContext &r) { return updateProfile(r); });
    // A GET route takes no body, so its handler reads the session id from the query string.
    router.add(Method::Get, QStringLiteral("/api/billing/session"), {true, BodyKind::None, 0},
               [this](RequestContext &r) { return usage(r); });
    // A turn of 8000 characters exceeds the common 4 KB even in plain ASCII, hence a larger limit
    // of its own.
    router.add(Method::Post, QStringLiteral("/api/session/turn"), {true, BodyKind::Json, 40 * 1024},
               [this](RequestContext &r) { return recordTurn(r); });
    router.add(Method::Get, QStringLiteral("/api/session/latest"), {true, BodyKind::None, 0},
               [this](RequestContext &r) { return latest(r); });
}

// Only the session id comes from the body; the user id comes from the authenticated request.
// Handlers go on with the record this lookup returns, not with the id the client sent.
SessionRecord SessionApi::sessionFromBody(RequestContext &request) {
    const auto id =
        request_body::requireString(request.body, QStringLiteral("sessionId"), kMaxIdLength);
    return sessions_.owned(request.user().userId, id);
}

// "ok" follows from the status, so 200 gives true and 402 gives false. The balance is read when
// the reply is built, which is after the service has done its work.
Reply SessionApi::usageReply(const SessionRecord &session, int status, const QString &error) {
    const auto usage = sessionUsage(session, sessions_.balanceOf(session.userId));
    QJsonObject body{{"ok", status < 400}, {"sessionId", session.id}, {"usage", usage}};
    // The usage fields appear twice, nested under "usage" and again at the top level. Insert
    // replaces an existing key, so a usage field must not be called "ok" or "sessionId".
    for (auto it = usage.begin(); it != usage.end(); ++it) body.insert(it.key(), it.value());
    if (!error.isEmpty()) body.insert(QStringLiteral("error"), error);
    return Reply::json(body, status);
}

Reply SessionApi::start(RequestContext &request) {
    // Missing minutes are reported by the status of the returned record, not by an exception, so
    // the result has to be checked before replying with success.
    const auto session = sessions_.start(sessionFromBody(request));
    if (session.status == SessionStatus::Exhausted) {
        // Not a plain refusal: the client shows the usage it carries.
        return usageReply(
            session, 402,
            QStringLiteral("You need interview minutes before starting. Buy at least 30 minutes."));
    }
    return usageReply(session);
}

Reply SessionApi::pause(RequestContext &request) {
    // The reply uses the record the service returns, not the one looked up before the call, so it
    // shows the state after pausing.
    return usageReply(sessions_.pause(sessionFromBody(request)));
}

Reply SessionApi::end(RequestContext &request) {
    return usageReply(sessions_.end(sessionFromBody(request)));
}

Reply SessionApi::deleteDraft(RequestContext &request) {
    sessions_.deleteDraft(sessionFromBody(request));
    return Reply::json({{"ok", true}});
}

Reply SessionApi::updateProfile(RequestContext &request) {
    // The session is looked up before the profile is read, so a failed lookup ends the request
    // first.
    const auto session = sessionFromBody(request);
    const auto profile = request_body::requireObject(request.body, QStringLiteral("profile"));
    sessions_.updateProfile(session, profile);
    return Reply::json({{"ok", true}, {"sessionId", session.id}});
}

Reply SessionApi::usage(RequestContext &request) {
    const auto id = QUrlQuery(request.http.url())
                        .queryItemValue(QStringLiteral("sessionId"), QUrl::FullyDecoded);
    // A missing parameter reads as an empty string, so absent, empty and overlong ids all get the
    // same 400.
    if (id.isEmpty() || id.size() > kMaxIdLength) {
        throw ApiError(400, QStringLiteral("\"sessionId\" is required."));
    }
    return usageReply(sessions_.ownedSettled(request.user().userId, id));
}

Reply SessionApi::recordTurn(RequestContext &request) {
    const auto session = sessionFromBody(request);
    const auto turnId =
        request_body::requireString(request.body, QStringLiteral("turnId"), kMaxIdLength);
    const auto speaker =
        speakerFromText(request_body::requireString(request.body, QStringLiteral("speaker"), 16));
    // Unlike the question route, this one accepts both speakers; a text that names neither leaves
    // the optional empty.
    if (!speaker) {
        throw ApiError(400,
                       QStringLiteral("\"speaker\" must be \"candidate\" or \"interviewer\"."));
    }
    const auto text =
        request_body::requireString(request.body, QStringLiteral("text"), kMaxTurnText);
    // A turn that was not inserted still gets ok, with "duplicate" true, so a client that repeats
    // a request sees success instead of an error.
    const bool inserted = sessions_.recordTurn(session, turnId, *speaker, text);
    return Reply::json({{"ok", true}, {"duplicate", !inserted}});
}

Reply SessionApi::latest(RequestContext &request) {
    auto &store = context_.store;
    const auto session = latestStarted(store.sessionsOfUser(request.user().userId));
    // A user who has only drafts, or no sessions at all, gets ok with a null session rather than
    // an error.
    if (!session) return Reply::json({{"ok", true}, {"session", QJsonValue()}});

    // What the candidate dismissed as not a question never reached the
    // history, so it stays out of the review too.
    QSet<QString> dismissed;
    // Gathered before the answers are read so that each can be tested by its turn id. Corrections
    // of other kinds hide nothing.
    for (const auto &correction : store.correctionsOfSession(session->id)) {
        if (correction.kind == QLatin1String("not_a_question")) dismissed.insert(correction.turnId);
    }
    QJsonArray exchanges;
    for (const auto &answer : store.answersOfSession(session->id)) {
        if (dismissed.contains(answer.turnId)) continue;
        // The sources are stored as JSON text and parsed back here; text that does not hold an
        // array gives an empty one.
        exchanges.append(
            QJsonObject{{"turnId", answer.turnId},
                        {"question", answer.question},
                        {"answer", answer.answer},
                        {"typed", answer.typed},
                        {"sources", QJsonDocument::fromJson(answer.sourcesJson).array()},
                        {"askedAt", isoTime(answer.createdAtMs)}});
    }
    // A session that has not ended is measured up to now. The maximum keeps its duration from
    // going negative if the clock reads earlier than the start: started at 5000 and now 4000 gives
    // 0.
    const auto endMs =
        session->endedAtMs.value_or(std::max(context_.nowMs(), *session->startedAtMs));
    // The duration is elapsed time between start and end, not the consumed seconds, and part
    // seconds are dropped: 90500 ms gives 90.
    return Reply::json(
        {{"ok", true},
         {"session", QJsonObject{{"id", session->id},
                                 {"status", toText(session->status)},
                                 {"startedAt", isoTime(*session->startedAtMs)},
                                 {"endedAt", isoTimeOrNull(session->endedAtMs)},
                                 {"durationSeconds", (endMs - *session->startedAtMs) / 1000},
                                 {"exchanges", exchanges}}}});
}

}  // namespace server
