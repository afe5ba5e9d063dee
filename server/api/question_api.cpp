/*
 * Turns the question routes' requests into calls on the answer service and its results back into
 * JSON. A posted question is checked field by field and gathered into one value, which is moved
 * into the service's coroutine; the reply is built from what that returns. A malformed field
 * throws ApiError before the service is called. Dismissing an answer follows the same order but
 * without suspending.
 */
#include "question_api.h"

#include "domain/answer_service.h"
#include "http/request_body.h"

#include <QElapsedTimer>

namespace server {

namespace {

constexpr int kMaxIdLength = 128;
constexpr int kMaxQuestionLength = 4000;

// The reply to a question, every field of it: the one place its JSON is
// written.
Reply questionReply(const AnsweredQuestion &answered, qint64 latencyMs) {
    const auto &verdict = answered.verdict;
    // A missing first-token time becomes JSON null rather than 0, so a client can tell it from an
    // immediate token.
    QJsonObject reply{
        {"ok", true},
        {"isQuestion", verdict.isQuestion},
        {"shouldAnswer", verdict.shouldAnswer},
        {"duplicate", answered.duplicate},
        {"question", verdict.question},
        {"answer", answered.answer},
        {"timeToFirstTokenMs",
         answered.firstTokenMs ? QJsonValue(double(*answered.firstTokenMs)) : QJsonValue()},
        {"latencyMs", double(latencyMs)}};
    // Optional: a client that knows no sources ignores them.
    const bool composedNow = verdict.shouldAnswer && !answered.duplicate;
    // For a duplicate or an unanswered question the key is left out altogether, not sent as an
    // empty list.
    if (composedNow) reply.insert(QStringLiteral("sources"), answered.sources);
    return Reply::json(reply);
}

// The optional "trigger": absent for the judge to decide, as every client
// before the candidate's own controls asks.
AskTrigger triggerOf(const QJsonObject &body) {
    const auto trigger = request_body::optionalString(body, QStringLiteral("trigger"), 32);
    if (!trigger) return AskTrigger::Judge;
    if (*trigger == QLatin1String("answer_now")) return AskTrigger::AnswerNow;
    if (*trigger == QLatin1String("typed")) return AskTrigger::Typed;
    // An unknown value is refused instead of falling back to the judge; even the text "judge" gets
    // a 400, since only leaving the field out selects it.
    throw ApiError(400, QStringLiteral("\"trigger\" must be \"answer_now\" or \"typed\"."));
}

// The question as the request states it; refuses a malformed one (400).
AskedQuestion askedQuestion(const RequestContext &request) {
    AskedQuestion asked;
    // The clock starts before the fields are read, so the latency reported later includes this
    // validation.
    asked.since.start();
    const auto &body = request.body;
    asked.userId = request.user().userId;
    asked.sessionId = request_body::requireString(body, QStringLiteral("sessionId"), kMaxIdLength);
    asked.turnId = request_body::requireString(body, QStringLiteral("turnId"), kMaxIdLength);
    asked.text = request_body::requireString(body, QStringLiteral("text"), kMaxQuestionLength);
    asked.trigger = triggerOf(body);
    const auto role = request_body::optionalString(body, QStringLiteral("speakerRole"), 32);
    // A missing role is accepted. A text that names no speaker compares unequal to Interviewer, so
    // it is refused just as "candidate" is.
    if (role && speakerFromText(*role) != Speaker::Interviewer) {
        throw ApiError(400, QStringLiteral("\"speakerRole\" must be \"interviewer\"."));
    }
    // Absent and null both pass, and the bounds are inclusive: 0 and 1 are accepted, while 1.2 or
    // the string "0.9" gets a 400.
    const auto confidence = body.value(QStringLiteral("transcriptConfidence"));
    if (!confidence.isUndefined() && !confidence.isNull() &&
        (!confidence.isDouble() || confidence.toDouble() < 0 || confidence.toDouble() > 1)) {
        throw ApiError(400,
                       QStringLiteral("\"transcriptConfidence\" must be a number from 0 to 1."));
    }
    return asked;
}

}  // namespace

QuestionApi::QuestionApi(AnswerService &answers) : answers_(answers) {}

void QuestionApi::registerRoutes(ApiRouter &router) {
    // The handlers capture this, so the object must outlive the routes registered here.
    router.addAsync(QHttpServerRequest::Method::Post, QStringLiteral("/api/question"),
                    {true, BodyKind::Json, 32 * 1024, &RateLimiter::kQuestion},
                    [this](RequestContext &request) { return handle(request); });
    router.add(QHttpServerRequest::Method::Post, QStringLiteral("/api/question/not-a-question"),
               {true, BodyKind::Json, 1024},
               [this](RequestContext &request) { return notAQuestion(request); });
}

Reply QuestionApi::notAQuestion(RequestContext &request) {
    const auto sessionId =
        request_body::requireString(request.body, QStringLiteral("sessionId"), kMaxIdLength);
    const auto turnId =
        request_body::requireString(request.body, QStringLiteral("turnId"), kMaxIdLength);
    // The reply is ok whether or not the service recorded the dismissal; "recorded" carries the
    // difference.
    const bool recorded = answers_.dismiss(request.user().userId, sessionId, turnId);
    return Reply::json({{"ok", true}, {"recorded", recorded}});
}

QCoro::Task<Reply> QuestionApi::handle(RequestContext &request) {
    // Everything from the request is read before the first suspension.
    auto asked = askedQuestion(request);
    // Copied out first, because asked is moved into the service call below and must not be read
    // after it.
    const auto since = asked.since;
    auto answering = answers_.answer(std::move(asked));
    const auto answered = co_await std::move(answering);
    co_return questionReply(answered, since.elapsed());
}

}  // namespace server
