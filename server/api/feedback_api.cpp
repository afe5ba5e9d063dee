/*
 * Takes a user's report about an AI answer and stores it with the question and answer text it
 * concerns. Each field is checked as it is copied into the record, and a failed check leaves by
 * exception, so the insert at the end is reached only by complete reports.
 */
#include "feedback_api.h"

#include "domain/session_service.h"
#include "http/api_error.h"
#include "http/request_body.h"
#include "secure_random.h"

namespace server {

namespace {
using Method = QHttpServerRequest::Method;
// Used both for the check and for the error text, so a new category is added only here.
const QStringList kCategories{QStringLiteral("inaccurate"), QStringLiteral("unsafe"),
                              QStringLiteral("irrelevant"), QStringLiteral("privacy"),
                              QStringLiteral("other")};
}  // namespace

FeedbackApi::FeedbackApi(ServerContext &context) : context_(context) {}

void FeedbackApi::registerRoutes(ApiRouter &router) {
    router.add(Method::Post, QStringLiteral("/api/feedback/ai"), {true, BodyKind::Json, 64 * 1024},
               [this](RequestContext &r) { return report(r); });
}

Reply FeedbackApi::report(RequestContext &request) {
    FeedbackRecord feedback;
    feedback.userId = request.user().userId;
    feedback.category = request_body::requireString(request.body, QStringLiteral("category"), 32);
    // The match is exact: "privacy" passes and "Privacy" is refused with 400.
    if (!kCategories.contains(feedback.category)) {
        throw ApiError(400, QStringLiteral("\"category\" must be one of %1.")
                                .arg(kCategories.join(QStringLiteral(", "))));
    }
    feedback.comment =
        request_body::optionalString(request.body, QStringLiteral("comment"), kMaxComment)
            .value_or(QString());
    feedback.question =
        request_body::requireString(request.body, QStringLiteral("question"), kMaxQuestion, true);
    feedback.answer =
        request_body::requireString(request.body, QStringLiteral("answer"), kMaxAnswer, true);
    // A report may stand without a session. When one is named, the id stored comes from the
    // session looked up for this user, not straight from the request.
    if (const auto sessionId =
            request_body::optionalString(request.body, QStringLiteral("sessionId"), 128)) {
        feedback.sessionId = context_.sessions.owned(request.user().userId, *sessionId).id;
    }
    feedback.id = QStringLiteral("fb_") + secure_random::urlSafe(24);
    feedback.createdAtMs = context_.nowMs();
    context_.store.insertFeedback(feedback);
    return Reply::json({{"ok", true}, {"id", feedback.id}});
}

}  // namespace server
