#include "question_api.h"

#include "answering/plain_text.h"
#include "answering/question_judge.h"
#include "http/api_error.h"
#include "http/request_body.h"
#include "live_answer_api.h"
#include "privacy_api.h"
#include "session_api.h"
#include "worker_pool.h"

#include "answering/answer_composer.h"
#include "answering/answer_sources.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcVelquorServer)

namespace server {

namespace {

constexpr int kMaxIdLength = 128;
constexpr int kMaxQuestionLength = 4000;

QJsonObject verdictReply(const QuestionJudge::Verdict &verdict, bool duplicate,
                         const QString &answer) {
    return {{"ok", true},
            {"isQuestion", verdict.isQuestion},
            {"shouldAnswer", verdict.shouldAnswer},
            {"duplicate", duplicate},
            {"question", verdict.question},
            {"answer", answer}};
}

}  // namespace

namespace {

// With a language model configured, it also settles the turns the rules find
// ambiguous.
QuestionJudge makeJudge(ServerContext &context) {
    if (context.config.llmUrl.isEmpty()) return QuestionJudge();
    QuestionJudge::AdviserSettings settings;
    settings.url = context.config.llmUrl;
    settings.model = context.config.llmModel;
    settings.apiKey = context.config.llmKey;
    return QuestionJudge(std::move(settings), context.clock);
}

}  // namespace

QuestionApi::QuestionApi(ServerContext &context, LiveAnswerApi &live,
                         std::unique_ptr<AnswerEngine> engine)
    : context_(context), live_(live), engine_(std::move(engine)), judge_(makeJudge(context)) {}

QuestionApi::~QuestionApi() = default;

void QuestionApi::registerRoutes(ApiRouter &router) {
    router.addAsync(QHttpServerRequest::Method::Post, QStringLiteral("/api/question"),
                    {true, BodyKind::Json, 32 * 1024, &RateLimiter::kQuestion},
                    [this](RequestContext &request) { return handle(request); });
}

QCoro::Task<Reply> QuestionApi::handle(RequestContext &request) {
    // Everything from the request is read before the first suspension.
    QElapsedTimer timer;
    timer.start();
    const auto &body = request.body;
    const auto sessionId =
        request_body::requireString(body, QStringLiteral("sessionId"), kMaxIdLength);
    const auto turnId = request_body::requireString(body, QStringLiteral("turnId"), kMaxIdLength);
    const auto text = request_body::requireString(body, QStringLiteral("text"), kMaxQuestionLength);
    const auto role = request_body::optionalString(body, QStringLiteral("speakerRole"), 32);
    if (role && *role != QStringLiteral("interviewer")) {
        throw ApiError(400, QStringLiteral("\"speakerRole\" must be \"interviewer\"."));
    }
    const auto confidence = body.value(QStringLiteral("transcriptConfidence"));
    if (!confidence.isUndefined() && !confidence.isNull() &&
        (!confidence.isDouble() || confidence.toDouble() < 0 || confidence.toDouble() > 1)) {
        throw ApiError(400,
                       QStringLiteral("\"transcriptConfidence\" must be a number from 0 to 1."));
    }
    PrivacyApi::requireConsent(context_, request.user().userId);
    context_.metering.settleUser(request.user().userId);
    const auto session = ownedSession(context_, request.user(), sessionId);
    if (session.status == QStringLiteral("draft"))
        throw ApiError(409, QStringLiteral("This session has not started."));
    if (session.status == QStringLiteral("ended"))
        throw ApiError(409, QStringLiteral("This session has ended."));
    if (session.status == QStringLiteral("exhausted"))
        throw ApiError(402, QStringLiteral("Your interview minutes have run out."));
    if (session.status != QStringLiteral("active"))
        throw ApiError(409, QStringLiteral("This session is paused."));

    auto judging = judge_.decide(text);
    const auto verdict = co_await std::move(judging);
    auto finish = [&timer](QJsonObject reply, std::optional<qint64> firstToken) {
        reply.insert(QStringLiteral("timeToFirstTokenMs"),
                     firstToken ? QJsonValue(double(*firstToken)) : QJsonValue());
        reply.insert(QStringLiteral("latencyMs"), double(timer.elapsed()));
        return Reply::json(reply);
    };
    if (!verdict.shouldAnswer) co_return finish(verdictReply(verdict, false, {}), std::nullopt);

    const auto key = sessionId + u'\n' + turnId;
    if (const auto earlier = context_.store.answerOfTurn(sessionId, turnId)) {
        co_return finish(verdictReply(verdict, true, earlier->answer), std::nullopt);
    }
    if (answering_.contains(key)) co_return finish(verdictReply(verdict, true, {}), std::nullopt);
    const auto fingerprint = QuestionJudge::fingerprint(verdict.question);
    const auto now = context_.nowMs();
    const auto earlierAnswers = context_.store.answersOfSession(sessionId);
    for (const auto &earlier : earlierAnswers) {
        if (earlier.fingerprint == fingerprint && now - earlier.createdAtMs < kRepeatWindowMs) {
            co_return finish(verdictReply(verdict, true, earlier.answer), std::nullopt);
        }
    }

    AnswerRequest answerRequest;
    answerRequest.question = verdict.question;
    answerRequest.profile = QJsonDocument::fromJson(session.profileJson).object();
    answerRequest.studentName = session.studentName;
    const auto documents = context_.store.documentsOfSession(sessionId);
    for (const auto &document : documents) {
        answerRequest.references.append({document.name, document.text});
    }
    if (documents.isEmpty() || documents.first().kind != QStringLiteral("resume")) {
        // The composer treats the first text as the resume.
        answerRequest.references.prepend({QStringLiteral("resume"), QString()});
    }

    // The engines keep clear of what the last answers already said.
    for (const auto &earlier : earlierAnswers.mid(
             std::max<qsizetype>(0, earlierAnswers.size() - AnswerRequest::kRecentTurns)))
        answerRequest.recentTurns.append({earlier.question, earlier.answer});

    answerRequest.citedResumeLines = std::make_shared<QList<int>>();
    answering_.insert(key);
    answerRequest.passages = passages_.value(sessionId);
    if (!answerRequest.passages) {
        // The documents of a session do not change: split once, on a worker.
        const auto references = answerRequest.references;
        auto splitting = QtConcurrent::run(&workerPool(), [references] {
            return ReferencePassages(std::make_shared<const QList<ReferencePassage>>(
                AnswerComposer::passagesOf(references)));
        });
        try {
            answerRequest.passages = co_await splitting;
        } catch (...) {
            answering_.remove(key);
            throw;
        }
        if (passages_.size() >= kCachedSessions) passages_.clear();
        passages_.insert(sessionId, answerRequest.passages);
        ++referenceSplits_;
    }
    std::optional<qint64> firstToken;
    int sequence = 0;
    QString lastDelta;
    auto &live = live_;
    const auto question = verdict.question;
    QString answer;
    // Named rather than temporary: GCC 12 mishandles temporaries inside a
    // co_await expression.
    // Whatever an engine writes or quotes from the documents, clients get
    // it without markup.
    AnswerEngine::DeltaSink sink = [&, sessionId, turnId, question](const QString &grown) {
        const auto soFar = plain_text::withoutMarkup(grown).trimmed();
        if (soFar.isEmpty() || soFar == lastDelta) return;
        if (!firstToken) firstToken = timer.elapsed();
        lastDelta = soFar;
        live.publishDelta(sessionId, turnId, ++sequence, question, soFar);
    };
    try {
        auto task = engine_->answer(answerRequest, sink);
        answer = co_await std::move(task);
    } catch (...) {
        answering_.remove(key);
        throw;
    }
    answering_.remove(key);
    answer = plain_text::withoutMarkup(answer).trimmed();
    if (answer.isEmpty()) {
        // The reason only: the question and the documents are the user's.
        qCWarning(lcVelquorServer) << "question route: the answer engine returned no text, "
                                      "replying 502";
        throw ApiError(502, QStringLiteral("The answer service failed."));
    }
    // The resume lines the answer drew on close the stream and the reply.
    const auto sources =
        answer_sources::of(answer, answerRequest.references, *answerRequest.citedResumeLines);
    if (answer != lastDelta || !sources.isEmpty()) {
        if (!firstToken) firstToken = timer.elapsed();
        live.publishDelta(sessionId, turnId, ++sequence, question, answer, sources);
    }
    context_.store.insertAnswer(
        {sessionId, turnId, question, answer, fingerprint, context_.nowMs()});
    auto reply = verdictReply(verdict, false, answer);
    reply.insert(QStringLiteral("sources"), sources);
    co_return finish(reply, firstToken);
}

}  // namespace server
