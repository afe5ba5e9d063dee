#pragma once

#include "backend_client.h"
#include "toolkit/clock.h"
#include "toolkit/lifetime_scope.h"
#include "toolkit/value.h"

#include <QCoroTask>
#include <QString>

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

private:
    friend class DesktopInterviewService;

    // One entry of the answer queue.
    struct PendingQuestion {
        QString turnId;
        QString question;
        std::optional<double> confidence;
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
    QString _lastQuestion;
    std::optional<toolkit::WallTime> _lastQuestionAt;
    std::optional<toolkit::WallTime> _lastQuestionQueuedAt;
    std::optional<qint64> _lastTimeToFirstTokenMs;
    std::optional<qint64> _lastAnswerLatencyMs;
    // Last, so that it ends first: a drain that resumes after the queue was
    // destroyed unwinds instead of touching the members above.
    toolkit::LifetimeScope _scope;
};
