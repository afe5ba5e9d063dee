#pragma once

#include "answering/answer_engine.h"
#include "answering/question_judge.h"
#include "recent_turns.h"
#include "storage/store.h"

#include "toolkit/clock.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace server {

class SessionService;

// Who decided that the words are to be answered.
enum class AskTrigger {
    Judge,      // heard and judged: answered only when the judge says so
    AnswerNow,  // the candidate's "Answer now" on the interviewer's latest turn
    Typed,      // the candidate typed the question
};

// Interviewer words to answer, as taken from a request.
struct AskedQuestion {
    QString userId;
    QString sessionId;
    QString turnId;
    QString text;
    AskTrigger trigger = AskTrigger::Judge;
    QElapsedTimer since;  // started when the request arrived
};

// What became of a question: the judge's verdict, and the answer given now
// or earlier (duplicate) if it was one to answer.
struct AnsweredQuestion {
    QuestionJudge::Verdict verdict;
    bool duplicate = false;
    QString answer;
    // Since the request arrived, when the first words reached the live
    // sockets; none when nothing was composed.
    std::optional<qint64> firstTokenMs;
    // The resume lines the answer drew on ({document, line, text}), for an
    // answer composed now.
    QJsonArray sources;
};

// Judges interviewer words and answers questions: the status of the
// session, repeats, the reference passages of each session (split once), the
// answer engine and its live updates, and keeping the answer.
class AnswerService {
public:
    // A question repeated within this window is reported as a duplicate.
    static constexpr qint64 kRepeatWindowMs = 15'000;
    // Sessions whose passages are kept; past this the cache starts afresh.
    static constexpr int kCachedSessions = 256;

    // Hands each grown answer (sequence 1, 2, ... within the turn) to the
    // session's live listeners; the last one may carry the answer's sources.
    using DeltaPublisher = std::function<void(const QString &sessionId, const QString &turnId,
                                              int sequence, const QString &question,
                                              const QString &answer, const QJsonArray &sources)>;

    // With an adviser, a language model also settles the turns the rules
    // find ambiguous.
    AnswerService(SessionService &sessions, Store &store, toolkit::Clock &clock,
                  std::unique_ptr<AnswerEngine> engine,
                  std::optional<QuestionJudge::AdviserSettings> adviser, DeltaPublisher publish);
    ~AnswerService();

    // Throws DomainError when the session may not be asked (see
    // SessionService::openForQuestions) or the engine gave no answer.
    // A turn asked for by the candidate (answer now, typed) is answered
    // whatever the judge thinks; answer now is refused as a repeat only when
    // that very turn was answered already.
    QCoro::Task<AnsweredQuestion> answer(AskedQuestion asked);

    // The candidate's "Not a question" on an answered turn (or one being
    // answered): recorded with the judge's verdict of the time, so that the
    // session's review leaves it out and a later tuning can learn from it.
    // NotFound when the session holds no such turn; false when it was
    // recorded already.
    bool dismiss(const QString &userId, const QString &sessionId, const QString &turnId);

    // How often reference documents were split into passages: once per
    // session whose questions were answered (while its entry is cached).
    int referenceSplits() const { return referenceSplits_; }

private:
    // An answer already given to this turn, or to the same question a moment
    // ago; a turn still being answered counts with no text.
    // Answer now counts the same turn only.
    std::optional<QString> earlierAnswer(const QString &key, const AskedQuestion &asked,
                                         const QString &fingerprint,
                                         const QList<AnswerRecord> &earlier);
    AnswerRequest requestFor(const SessionRecord &session, const QString &question,
                             const QList<AnswerRecord> &earlier);
    // The session's passages, split on a worker the first time.
    QCoro::Task<ReferencePassages> passagesFor(QString sessionId, QList<ReferenceText> references);
    // Runs the engine, publishing the answer as it grows; the text without
    // markup, trimmed, and the resume lines it drew on.
    QCoro::Task<QString> compose(AnswerRequest request, AskedQuestion asked,
                                 std::optional<qint64> &firstTokenMs, QJsonArray &sources);

    SessionService &sessions_;
    Store &store_;
    toolkit::Clock &clock_;
    std::unique_ptr<AnswerEngine> engine_;
    QuestionJudge judge_;
    RecentTurns recentTurns_;
    DeltaPublisher publish_;
    // Session id + turn id of answers in progress, with the judge's verdict.
    QHash<QString, QuestionJudge::Verdict> answering_;
    QHash<QString, ReferencePassages> passages_;  // by session id
    int referenceSplits_ = 0;
};

}  // namespace server
