#pragma once

#include "backend_client.h"
#include "toolkit/clock.h"
#include "toolkit/lifetime_scope.h"
#include "toolkit/value.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <exception>
#include <functional>
#include <optional>

class DesktopInterviewService;

// The interview engine's answer queue: interviewer questions wait here in the
// order they were asked; one that grows while it waits is extended rather than
// asked twice, and one repeated soon after is dropped. A single drain asks the
// backend for one answer at a time, and live answer text reaches the owner only
// for the question being answered. Owned by the engine, which alone feeds it.
class InterviewAnswerQueue {
public:
    // The engine's run as the queue sees it. The references are the engine's
    // own fields and callbacks, read at the moment they are needed: a drain
    // belongs to the run (generation) it started in and ends once that run is
    // over, and the owner may set its callbacks after constructing the engine.
    struct Session {
        const bool &active;
        const qint64 &generation;
        const std::optional<QString> &sessionId;
        const std::optional<QString> &accessToken;
        const BackendClient &backend;
        toolkit::Clock *clock;
        const std::function<void(const QString &)> &onInterviewerText;
        const std::function<void(const QString &question, const QString &answer)> &onAnswer;
        const std::function<void(const QString &question, const QString &answer)> &onAnswerDelta;
        std::function<void(const QString &)> status;
        std::function<void(const std::exception_ptr &)> error;
        // A fresh turn id; the engine hands them out for candidate turns too.
        std::function<QString()> turnId;
        // A heard question was queued, or grew while it waited, under this turn id.
        std::function<void(const QString &turnId, const QString &question)> queued;
    };

    // Who asked for a question to be answered, as the service names it.
    static inline const QString kAnswerNow = QStringLiteral("answer_now");
    static inline const QString kTyped = QStringLiteral("typed");

    // What the latest onAnswer or onAnswerDelta call is about; read it
    // inside the call.
    struct ShownAnswer {
        QString turnId;
        bool typed = false;
        // "From your resume: …", one a line the answer drew on.
        QStringList sources;
    };

    explicit InterviewAnswerQueue(Session session);
    InterviewAnswerQueue(const InterviewAnswerQueue &) = delete;
    InterviewAnswerQueue &operator=(const InterviewAnswerQueue &) = delete;

    // Questions wait or one is being answered.
    bool isBusy() const { return _answering || !_answerQueue.empty(); }
    bool isAnswering() const { return _answering; }
    std::optional<qint64> lastTimeToFirstTokenMs() const { return _lastTimeToFirstTokenMs; }
    std::optional<qint64> lastAnswerLatencyMs() const { return _lastAnswerLatencyMs; }

    // A new session: no question, repeat memory or timing of an earlier one.
    void reset();
    // The run is paused: waiting questions and the one being answered are let
    // go; a drain still waiting for its answer sees the new generation and ends.
    void abandon();
    // The pipelines stop: waiting questions are dropped.
    void dropWaiting() { _answerQueue.clear(); }

    const ShownAnswer &shownAnswer() const { return _shown; }
    // Asks ahead of the questions waiting, whatever the judge would say:
    // `trigger` is kAnswerNow or kTyped. A question waiting under the same
    // turn id is asked this way instead.
    void askNow(const QString &turnId, const QString &text, const QString &trigger);
    // The turn being answered, else the one answered last, is no longer
    // shown: its updates and its answer stop here. Its id; none when no
    // answer was under way or shown.
    std::optional<QString> dismiss();

private:
    friend class DesktopInterviewService;

    // One entry of the answer queue.
    struct PendingQuestion {
        QString turnId;
        QString question;
        std::optional<double> confidence;
        QString trigger;  // empty: heard, the judge decides
    };

    void _queueInterviewerQuestion(const QString &text, std::optional<double> confidence);
    QCoro::Task<void> _drainAnswerQueue();
    void _handleLiveAnswerMessage(const toolkit::ValueMap &message);
    static QString _fingerprint(const QString &text);
    void _status(const QString &text) const { _session.status(text); }
    void _error(const std::exception_ptr &error) const { _session.error(error); }
    toolkit::WallTime _now() const { return _session.clock->now(); }

    Session _session;
    std::deque<PendingQuestion> _answerQueue;
    bool _answering = false;
    std::optional<QString> _currentTurnId;
    bool _currentTyped = false;
    ShownAnswer _shown;
    // Turns the candidate dismissed in this session.
    QSet<QString> _dismissedTurns;
    QString _lastQuestion;
    std::optional<toolkit::WallTime> _lastQuestionAt;
    std::optional<toolkit::WallTime> _lastQuestionQueuedAt;
    std::optional<qint64> _lastTimeToFirstTokenMs;
    std::optional<qint64> _lastAnswerLatencyMs;
    // Last, so that it ends first: a drain that resumes after the queue was
    // destroyed unwinds instead of touching the members above.
    toolkit::LifetimeScope _scope;
};
