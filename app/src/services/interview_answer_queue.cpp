/*
 * Decides which questions reach the backend and in what order, and hands the answers to the owner.
 * Heard questions join at the back and requested ones at the front; either starts the drain if
 * none is running. The drain takes one question, waits for its reply and moves on, while live
 * updates for that same turn arrive separately and are matched through `_currentTurnId`. Because
 * pausing can happen during the wait, the drain compares its starting generation before it touches
 * shared state again.
 */
#include "interview_answer_queue.h"

#include "app_error.h"
#include "interview_review_reader.h"
#include "json.h"
#include "speech_turn_assembler.h"

#include <algorithm>
#include <utility>

using toolkit::Microseconds;
using toolkit::Milliseconds;
using toolkit::Value;
using toolkit::ValueMap;

// The session holds references to the engine's fields, so those must outlive the queue.
InterviewAnswerQueue::InterviewAnswerQueue(Session session) : _session(std::move(session)) {}

// Clearing `_answering` lets a new drain start while an old one may still be waiting. The old one
// stops only if the generation has changed or the run is inactive, so the caller must see to that.
void InterviewAnswerQueue::reset() {
    _answerQueue.clear();
    _answering = false;
    _currentTurnId.reset();
    _lastQuestion.clear();
    _lastQuestionAt.reset();
    _lastQuestionQueuedAt.reset();
    _lastTimeToFirstTokenMs.reset();
    _lastAnswerLatencyMs.reset();
    _currentTyped = false;
    _shown = {};
    _dismissedTurns.clear();
}

// Removes a waiting entry with the same id, then puts the question first. A running drain picks it
// up after the current answer; otherwise one is started here. Typed text leaves `_lastQuestion`
// alone, so the interviewer asking the same thing aloud is not dropped as a repeat of it.
void InterviewAnswerQueue::askNow(const QString &turnId, const QString &text,
                                  const QString &trigger) {
    std::erase_if(_answerQueue,
                  [&](const PendingQuestion &waiting) { return waiting.turnId == turnId; });
    const toolkit::WallTime now = _now();
    if (trigger == kAnswerNow) {
        // The rest of the same words, once the interviewer finishes them, is
        // a repeat rather than a question of its own.
        _lastQuestion = text;
        _lastQuestionAt = now;
    }
    _lastQuestionQueuedAt = now;
    _answerQueue.push_front({turnId, text, std::nullopt, trigger});
    if (!_answering) {
        [[maybe_unused]] auto drain = _drainAnswerQueue();
    }
}

// Prefers the turn being answered over the one shown last. The id goes into a set that both the
// drain and the live updates consult, so a reply still on its way is discarded too.
std::optional<QString> InterviewAnswerQueue::dismiss() {
    const QString turnId = _currentTurnId ? *_currentTurnId : _shown.turnId;
    if (turnId.isEmpty()) return std::nullopt;
    _dismissedTurns.insert(turnId);
    return turnId;
}

// Frees `_answering` so the next run can start its own drain. The shown answer, the dismissed
// turns and the repeat memory stay, unlike in reset().
void InterviewAnswerQueue::abandon() {
    _answerQueue.clear();
    _answering = false;
    _currentTurnId.reset();
}

// A heard question has one of three outcomes: it extends the last waiting entry, it is dropped as
// a repeat, or it is queued. Only a waiting entry can grow; one already taken by the drain has
// left the queue.
void InterviewAnswerQueue::_queueInterviewerQuestion(const QString &text,
                                                     std::optional<double> confidence) {
    const toolkit::WallTime now = _now();
    if (!_answerQueue.empty() && _lastQuestionAt &&
        now - *_lastQuestionAt < Microseconds(12'000'000) &&
        isQuestionExtension(_answerQueue.back().question, text)) {
        const PendingQuestion extended = _answerQueue.back();
        _answerQueue.pop_back();
        const QString merged = mergeSpeechFragments(extended.question, text);
        // The merged entry keeps its turn id and trigger, and its old confidence if the new piece
        // brings none.
        _answerQueue.push_back({extended.turnId, merged,
                                confidence ? confidence : extended.confidence, extended.trigger});
        if (_session.queued) _session.queued(extended.turnId, merged);
        _lastQuestion = merged;
        _lastQuestionAt = now;
        if (_session.onInterviewerText) _session.onInterviewerText(merged);
        _status(QStringLiteral("Updating the interviewer’s question…"));
        return;
    }
    // A repeat counts within 15 s of the question and does not renew that time. After a question
    // at 0 s, the same words at 10 s are dropped, but at 16 s they are queued again.
    const bool repeat = _fingerprint(text) == _fingerprint(_lastQuestion) ||
                        likelySameInterviewerQuestion(_lastQuestion, text);
    if (repeat && _lastQuestionAt && now - *_lastQuestionAt < Microseconds(15'000'000)) {
        if (_session.onInterviewerText) _session.onInterviewerText(QString());
        _status(QStringLiteral("Listening for the next interview question"));
        return;
    }
    _lastQuestion = text;
    _lastQuestionAt = now;
    _lastQuestionQueuedAt = now;
    // The empty trigger marks a heard question, for which the backend's judgement on whether it is
    // a question counts.
    _answerQueue.push_back({_session.turnId(), text, confidence, {}});
    if (_session.queued) _session.queued(_answerQueue.back().turnId, text);
    if (!_answering) {
        [[maybe_unused]] auto drain = _drainAnswerQueue();
    }
}

// Only one drain works per run. It is started without being awaited, so apart from OwnerGone its
// failures end in _error() and not with a caller.
QCoro::Task<void> InterviewAnswerQueue::_drainAnswerQueue() {
    if (_answering) co_return;
    const qint64 gen = _session.generation;
    _answering = true;
    const auto running = [this, gen] { return _session.active && _session.generation == gen; };
    try {
        while (running() && !_answerQueue.empty()) {
            // Copied and removed before the await, because the queue can be cleared or added to
            // while the reply is pending.
            const PendingQuestion next = _answerQueue.front();
            _answerQueue.pop_front();
            _currentTurnId = next.turnId;
            // Typed words are the candidate's: the interviewer's line keeps its own.
            const bool typed = next.trigger == kTyped;
            const bool asked = !next.trigger.isEmpty();
            _currentTyped = typed;
            const auto showInterviewer = [&](const QString &text) {
                if (!typed && _session.onInterviewerText) _session.onInterviewerText(text);
            };
            showInterviewer(next.question);
            _status(QStringLiteral("Preparing answer…"));
            // The callbacks above may have ended the run, and the request below dereferences both
            // optionals.
            if (!running() || !_session.sessionId || !_session.accessToken) break;

            // Kept until after the catch clauses, where failures of a finished run are sorted from
            // those to report.
            std::exception_ptr failure;
            bool lateTransportFailure = false;
            try {
                const ValueMap result = co_await _scope.guard(_session.backend.handleQuestion(
                    *_session.sessionId, next.question, *_session.accessToken, next.confidence,
                    next.turnId, next.trigger));
                // The run ended during the wait: the reply is discarded before it can change
                // timings or the display.
                if (!running()) break;
                // Null or missing gives no value, while a non-number such as "12" in quotes throws
                // and makes the whole question fail.
                const auto wholeNumber = [](const ValueMap &m,
                                            const char *key) -> std::optional<qint64> {
                    const Value &v = m.value(QString::fromLatin1(key));
                    if (v.isNull()) return std::nullopt;
                    if (!v.isNumber()) {
                        throw AppError(
                            AppError::Kind::Type,
                            QStringLiteral("%1 is not a number").arg(QLatin1String(key)));
                    }
                    // A number without an integer form (1e30) counts as absent.
                    return Json::integer(v);
                };
                _lastTimeToFirstTokenMs = wholeNumber(result, "timeToFirstTokenMs");
                _lastAnswerLatencyMs = wholeNumber(result, "latencyMs");
                // Without a figure from the service, the time since a question was last queued is
                // used.
                if (!_lastAnswerLatencyMs && _lastQuestionQueuedAt) {
                    _lastAnswerLatencyMs =
                        std::chrono::duration_cast<Milliseconds>(_now() - *_lastQuestionQueuedAt)
                            .count();
                }
                // Only an explicit false is a failure; a reply without "ok" carries on.
                if (result.value(QStringLiteral("ok")) == Value(false)) {
                    const Value &error = result.value(QStringLiteral("error"));
                    throw AppError::state(error.isNull()
                                              ? QStringLiteral("The answer service failed.")
                                              : error.describe());
                }
                // Asked for by the candidate, the turn is answered though
                // the judge finds no question in it.
                const bool duplicate = result.value(QStringLiteral("duplicate")) == Value(true);
                // A heard question with isQuestion false is passed over, but one asked through
                // answerNow() or typed goes on. shouldAnswer false, a duplicate or a dismissal
                // stops both kinds.
                if (result.value(QStringLiteral("shouldAnswer")) == Value(false) ||
                    (!asked && result.value(QStringLiteral("isQuestion")) == Value(false)) ||
                    duplicate || _dismissedTurns.contains(next.turnId)) {
                    showInterviewer(QString());
                    _status(asked && duplicate
                                ? QStringLiteral("That question was answered already")
                                : QStringLiteral("Listening for the next interview question"));
                    continue;
                }
                const Value &answerValue = result.value(QStringLiteral("answer"));
                const QString answer =
                    answerValue.isNull() ? QString() : answerValue.describe().trimmed();
                // The text was trimmed, so an answer of blanks alone is an error as well.
                if (answer.isEmpty()) {
                    throw AppError::state(
                        QStringLiteral("The answer service returned an empty response."));
                }
                const Value &questionValue = result.value(QStringLiteral("question"));
                const QString cleaned =
                    questionValue.isNull() ? QString() : questionValue.describe().trimmed();
                // Filled before the callback, which reads shownAnswer() to learn the turn and its
                // sources.
                _shown = {next.turnId, typed,
                          interview_review::sourceLines(result.value(QStringLiteral("sources")))};
                if (_session.onAnswer)
                    _session.onAnswer(cleaned.isEmpty() ? next.question : cleaned, answer);
                _status(QStringLiteral("Answer ready"));
            } catch (const AppError &e) {
                failure = std::current_exception();
                // These kinds are still reported when the run has ended in the meantime; other
                // late failures are dropped.
                lateTransportFailure = e.kind() == AppError::Kind::Timeout ||
                                       e.kind() == AppError::Kind::Socket ||
                                       e.kind() == AppError::Kind::Network;
            } catch (const toolkit::OwnerGone &) {
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) continue;
            // A late success is ignored, but a late time-out or network failure
            // still tells the user that this question went unanswered.
            if (!running() && !lateTransportFailure) break;
            _error(failure);
            _status(QStringLiteral("Listening — answer generation failed"));
            if (!running()) break;
        }
    } catch (const toolkit::OwnerGone &) {
        throw;
    } catch (...) {
        _error(std::current_exception());
    }
    // After a pause or a new session, these fields belong to the newer run. A drain of generation
    // 4 that resumes in generation 5 must not clear them, or a second drain could start beside the
    // current one.
    if (_session.generation == gen) {
        _currentTurnId.reset();
        _currentTyped = false;
        _answering = false;
        // The loop can end on an exception with questions still waiting. `_answering` has to be
        // false by now, or the new drain would return at once.
        if (running() && !_answerQueue.empty()) {
            [[maybe_unused]] auto again = _drainAnswerQueue();
        }
    }
}

// Passes on partial answers for the turn in progress. Updates for another turn, for a dismissed
// one or with a blank question or answer are ignored. Once the drain moves on, a late update no
// longer matches and cannot overwrite the finished answer.
void InterviewAnswerQueue::_handleLiveAnswerMessage(const ValueMap &message) {
    if (message.value(QStringLiteral("type")) != Value("answer_delta")) return;
    const Value &turnValue = message.value(QStringLiteral("turnId"));
    const QString turnId = turnValue.isNull() ? QString() : turnValue.describe();
    if (!_currentTurnId || *_currentTurnId != turnId || _dismissedTurns.contains(turnId)) return;
    const Value &questionValue = message.value(QStringLiteral("question"));
    const Value &answerValue = message.value(QStringLiteral("answer"));
    const QString question =
        questionValue.isNull() ? QString() : questionValue.describe().trimmed();
    const QString answer = answerValue.isNull() ? QString() : answerValue.describe().trimmed();
    if (question.isEmpty() || answer.isEmpty()) return;
    // The first update of a turn starts a fresh record, so sources of the previous answer do not
    // carry over.
    if (_shown.turnId != turnId) _shown = {turnId, _currentTyped, {}};
    // Only the last update carries the sources.
    const Value &sources = message.value(QStringLiteral("sources"));
    if (!sources.isNull()) _shown.sources = interview_review::sourceLines(sources);
    if (_session.onAnswerDelta) _session.onAnswerDelta(question, answer);
}

// Lowercases first, so capitals survive the filter, then keeps a to z, digits and spaces. "REST -
// or gRPC?" becomes "rest or grpc": dropping the dash leaves two spaces, which simplified() joins.
// _completeTurn() uses it for candidate turns too.
QString InterviewAnswerQueue::_fingerprint(const QString &text) {
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text.toLower()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u' ') kept.append(c);
    }
    return kept.simplified();
}
