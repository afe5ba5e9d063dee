#include "answer_service.h"

#include "answering/answer_composer.h"
#include "answering/answer_sources.h"
#include "answering/plain_text.h"
#include "domain/domain_error.h"
#include "domain/session_service.h"
#include "worker_pool.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QScopeGuard>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcVelquorServer)

namespace server {

namespace {

QuestionJudge makeJudge(std::optional<QuestionJudge::AdviserSettings> adviser,
                        toolkit::Clock &clock) {
    if (!adviser) return QuestionJudge();
    return QuestionJudge(std::move(*adviser), clock);
}

}  // namespace

AnswerService::AnswerService(SessionService &sessions, Store &store, toolkit::Clock &clock,
                             std::unique_ptr<AnswerEngine> engine,
                             std::optional<QuestionJudge::AdviserSettings> adviser,
                             DeltaPublisher publish)
    : sessions_(sessions),
      store_(store),
      clock_(clock),
      engine_(std::move(engine)),
      judge_(makeJudge(std::move(adviser), clock)),
      publish_(std::move(publish)) {}

AnswerService::~AnswerService() = default;

QCoro::Task<AnsweredQuestion> AnswerService::answer(AskedQuestion asked) {
    const auto session = sessions_.openForQuestions(asked.userId, asked.sessionId);

    // The turns before this one, taken before it joins them.
    auto before = recentTurns_.before(asked.sessionId, store_.turnsOfSession(asked.sessionId),
                                      clock_.nowMs());
    const bool onDemand = asked.trigger != AskTrigger::Judge;
    // Typed words are the candidate's, not the interviewer's.
    if (asked.trigger != AskTrigger::Typed)
        recentTurns_.addInterviewer(asked.sessionId, asked.text, clock_.nowMs());
    AnsweredQuestion result;
    if (onDemand) {
        // The verdict only informs the record, so the quick one: the
        // candidate is waiting on the answer, not on a language model.
        result.verdict = QuestionJudge::judge(asked.text, before);
    } else {
        auto judging = judge_.decide(asked.text, std::move(before));
        // Not awaited inside the initialiser: GCC 12 destroys such
        // temporaries twice.
        result.verdict = co_await std::move(judging);
    }
    const auto judged = result.verdict;
    if (onDemand) {
        result.verdict.shouldAnswer = true;
        if (result.verdict.question.trimmed().isEmpty())
            result.verdict.question = asked.text.simplified();
    }
    if (!result.verdict.shouldAnswer) co_return result;

    const auto key = asked.sessionId + u'\n' + asked.turnId;
    const auto fingerprint = QuestionJudge::fingerprint(result.verdict.question);
    const auto earlier = store_.answersOfSession(asked.sessionId);
    if (auto given = earlierAnswer(key, asked, fingerprint, earlier)) {
        result.duplicate = true;
        result.answer = std::move(*given);
        co_return result;
    }
    if (asked.trigger == AskTrigger::AnswerNow && !judged.shouldAnswer) {
        store_.insertCorrection({asked.userId, asked.sessionId, asked.turnId,
                                 QStringLiteral("answer_now"), judged.isQuestion,
                                 judged.shouldAnswer, clock_.nowMs()});
    }

    // Another request for the same turn that arrives while this one waits is
    // a duplicate; the key goes however this one ends.
    answering_.insert(key, judged);
    const auto release = qScopeGuard([this, key] { answering_.remove(key); });
    auto request = requestFor(session, result.verdict.question, earlier);
    auto splitting = passagesFor(asked.sessionId, request.references);
    request.passages = co_await std::move(splitting);
    auto composing = compose(std::move(request), asked, result.firstTokenMs, result.sources);
    result.answer = co_await std::move(composing);
    AnswerRecord kept;
    kept.sessionId = asked.sessionId;
    kept.turnId = asked.turnId;
    kept.question = result.verdict.question;
    kept.answer = result.answer;
    kept.fingerprint = fingerprint;
    kept.createdAtMs = clock_.nowMs();
    kept.typed = asked.trigger == AskTrigger::Typed;
    kept.sourcesJson = QJsonDocument(result.sources).toJson(QJsonDocument::Compact);
    kept.judgeIsQuestion = judged.isQuestion;
    kept.judgeShouldAnswer = judged.shouldAnswer;
    store_.insertAnswer(kept);
    co_return result;
}

bool AnswerService::dismiss(const QString &userId, const QString &sessionId,
                            const QString &turnId) {
    const auto session = sessions_.owned(userId, sessionId);
    CorrectionRecord correction{
        userId,       session.id,   turnId,        QStringLiteral("not_a_question"),
        std::nullopt, std::nullopt, clock_.nowMs()};
    const auto key = session.id + u'\n' + turnId;
    if (const auto inProgress = answering_.constFind(key); inProgress != answering_.cend()) {
        correction.judgeIsQuestion = inProgress->isQuestion;
        correction.judgeShouldAnswer = inProgress->shouldAnswer;
    } else if (const auto answered = store_.answerOfTurn(session.id, turnId)) {
        correction.judgeIsQuestion = answered->judgeIsQuestion;
        correction.judgeShouldAnswer = answered->judgeShouldAnswer;
    } else {
        // Only a turn the card can show may be dismissed; one being answered
        // by another server process is known by its recorded turn.
        const auto turns = store_.turnsOfSession(session.id);
        const bool known = std::any_of(turns.cbegin(), turns.cend(), [&](const TurnRecord &turn) {
            return turn.turnId == turnId;
        });
        if (!known)
            throw DomainError(DomainError::Kind::NotFound, QStringLiteral("Turn not found."));
    }
    return store_.insertCorrection(correction);
}

std::optional<QString> AnswerService::earlierAnswer(const QString &key, const AskedQuestion &asked,
                                                    const QString &fingerprint,
                                                    const QList<AnswerRecord> &earlier) {
    if (const auto given = store_.answerOfTurn(asked.sessionId, asked.turnId)) return given->answer;
    if (answering_.contains(key)) return QString();
    // The candidate asked for this turn: the same words heard a moment ago
    // in another turn were judged and answered, or not, on their own.
    if (asked.trigger == AskTrigger::AnswerNow) return std::nullopt;
    const auto now = clock_.nowMs();
    for (const auto &answer : earlier) {
        if (answer.fingerprint == fingerprint && now - answer.createdAtMs < kRepeatWindowMs)
            return answer.answer;
    }
    return std::nullopt;
}

AnswerRequest AnswerService::requestFor(const SessionRecord &session, const QString &question,
                                        const QList<AnswerRecord> &earlier) {
    AnswerRequest request;
    request.question = question;
    request.citedResumeLines = std::make_shared<QList<int>>();
    request.profile = QJsonDocument::fromJson(session.profileJson).object();
    request.studentName = session.studentName;
    const auto documents = store_.documentsOfSession(session.id);
    for (const auto &document : documents)
        request.references.append({document.name, document.text});
    if (documents.isEmpty() || documents.first().kind != QStringLiteral("resume")) {
        // The composer treats the first text as the resume.
        request.references.prepend({QStringLiteral("resume"), QString()});
    }
    // The engines keep clear of what the last answers already said.
    for (const auto &answer :
         earlier.mid(std::max<qsizetype>(0, earlier.size() - AnswerRequest::kRecentTurns)))
        request.recentTurns.append({answer.question, answer.answer});
    return request;
}

QCoro::Task<ReferencePassages> AnswerService::passagesFor(QString sessionId,
                                                          QList<ReferenceText> references) {
    if (auto cached = passages_.value(sessionId)) co_return cached;
    // The documents of a session do not change: split once, on a worker.
    auto splitting = QtConcurrent::run(&workerPool(), [references] {
        return ReferencePassages(std::make_shared<const QList<ReferencePassage>>(
            AnswerComposer::passagesOf(references)));
    });
    auto passages = co_await splitting;
    if (passages_.size() >= kCachedSessions) passages_.clear();
    passages_.insert(sessionId, passages);
    ++referenceSplits_;
    co_return passages;
}

QCoro::Task<QString> AnswerService::compose(AnswerRequest request, AskedQuestion asked,
                                            std::optional<qint64> &firstTokenMs,
                                            QJsonArray &sources) {
    int sequence = 0;
    QString lastDelta;
    const auto question = request.question;
    // Named rather than temporary: GCC 12 mishandles temporaries inside a
    // co_await expression. Whatever an engine writes or quotes from the
    // documents, clients get it without markup.
    AnswerEngine::DeltaSink sink = [&](const QString &grown) {
        const auto soFar = plain_text::withoutMarkup(grown).trimmed();
        if (soFar.isEmpty() || soFar == lastDelta) return;
        if (!firstTokenMs) firstTokenMs = asked.since.elapsed();
        lastDelta = soFar;
        publish_(asked.sessionId, asked.turnId, ++sequence, question, soFar, {});
    };
    auto task = engine_->answer(request, sink);
    const auto written = co_await std::move(task);
    const auto answer = plain_text::withoutMarkup(written).trimmed();
    if (answer.isEmpty()) {
        // The reason only: the question and the documents are the user's.
        qCWarning(lcVelquorServer) << "question route: the answer engine returned no text, "
                                      "replying 502";
        throw DomainError(DomainError::Kind::AnswerFailed,
                          QStringLiteral("The answer service failed."));
    }
    // The resume lines the answer drew on close the stream and the reply.
    sources = answer_sources::of(answer, request.references, *request.citedResumeLines);
    // Clients name the resume as such rather than by its file name.
    const auto resumeName =
        request.references.isEmpty() ? QString() : request.references.first().name;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        auto entry = sources.at(i).toObject();
        const bool fromResume = entry.value(QStringLiteral("document")).toString() == resumeName;
        entry.insert(QStringLiteral("kind"),
                     fromResume ? QStringLiteral("resume") : QStringLiteral("reference"));
        sources.replace(i, entry);
    }
    if (answer != lastDelta || !sources.isEmpty()) {
        if (!firstTokenMs) firstTokenMs = asked.since.elapsed();
        publish_(asked.sessionId, asked.turnId, ++sequence, question, answer, sources);
    }
    co_return answer;
}

}  // namespace server
