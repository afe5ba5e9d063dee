/*
 * Turns recognition events into finished turns and passes them on. An event goes through the
 * speaker's assembler; a turn ends when the assembler returns one or when the endpoint timer runs
 * out. Candidate turns are recorded with the backend, while interviewer turns gather in
 * `_questionBuffer` until a short pause sends them to the answer queue. `_latestInterviewerTurn`
 * follows the words as they arrive, so that answerNow() can ask them before that pause. Typed
 * questions and dismissals go to the queue directly.
 */
#include "desktop_interview_service.h"

#include "app_error.h"

#include <QLoggingCategory>

#include <algorithm>
#include <utility>

using namespace std::chrono_literals;

namespace {
Q_LOGGING_CATEGORY(lcTurns, "velquor.session")
}  // namespace

// Compares the assembler's text before and after the event to see whether the speaker said more.
// Exceptions from parsing or from the display callbacks are reported through _error() and do not
// reach the socket's handler.
void DesktopInterviewService::_handleSpeech(const QString &speaker, const QByteArray &data,
                                            bool binary) {
    if (!_active) return;
    try {
        const std::optional<SpeechRecognitionEvent> event =
            SpeechRecognitionEvent::fromMessage(data, binary);
        // A message that yields no event leaves the stall watchdog running.
        if (!event) return;
        if (speaker == kInterviewer) {
            // The speech service answered: the stall watchdog starts over.
            _speechWatchdogSince.reset();
            if (!event->transcript.trimmed().isEmpty()) _lastTranscriptAt = _now();
        }

        SpeakerPath &path = _path(speaker);
        const QString before = path.assembler.text();
        const std::optional<AssembledSpeechTurn> turn = path.assembler.add(*event);
        const QString after = path.assembler.text();
        if (!after.isEmpty()) {
            const auto &show = speaker == kCandidate ? onCandidateText : onInterviewerText;
            if (show) show(after);
            if (speaker == kInterviewer) {
                // Earlier turns still in the question buffer are merged in, so answerNow() asks
                // the whole question and not just its latest piece.
                _heardInterviewer(_questionBuffer.text.isEmpty()
                                      ? after
                                      : mergeSpeechFragments(_questionBuffer.text, after));
            }
        }
        if (turn) {
            // The turn is complete, so a timer left running would call finish() on whatever the
            // speaker says next.
            if (auto timer = std::exchange(path.endpointTimer, nullptr)) timer->cancel();
            _completeTurn(speaker, turn->text, turn->confidence, turn->revises);
        } else if (!after.isEmpty() &&
                   shouldExtendUtteranceEndpoint(before, after, event->speechFinal)) {
            // More words arrived, so the old deadline is dropped and the silence is measured
            // afresh from this event.
            if (auto timer = std::exchange(path.endpointTimer, nullptr)) timer->cancel();
            const toolkit::Milliseconds delay =
                utteranceSilenceDelay(after, event->isFinal, event->speechFinal);
            // Covers speech for which the service sends no closing event: once the silence has
            // lasted, the text gathered so far becomes the turn.
            path.endpointTimer = _clock->singleShot(delay, [this, speaker] {
                SpeakerPath &ended = _path(speaker);
                // Released inside its own callback: the clocks allow that.
                ended.endpointTimer.reset();
                if (auto finished = ended.assembler.finish()) {
                    _completeTurn(speaker, finished->text, finished->confidence, finished->revises);
                }
            });
        }
    } catch (...) {
        _error(std::current_exception());
    }
}

void DesktopInterviewService::_completeTurn(const QString &speaker, const QString &text,
                                            std::optional<double> confidence,
                                            const QString &revises) {
    const QString t = speech_text::normalize(text);
    if (t.isEmpty()) return;
    if (speaker == kCandidate) {
        const QString fingerprint = InterviewAnswerQueue::_fingerprint(t);
        if (_candidateFingerprints.contains(fingerprint)) return;
        _candidateFingerprints.insert(fingerprint);
        _recordCandidate(t);
        return;
    }
    _bufferInterviewerQuestion(t, confidence, revises);
}

// Runs in the background with its own copies of the session id, token and text, so a later change
// to the fields does not affect a request under way. A failure is reported, not retried.
void DesktopInterviewService::_recordCandidate(const QString &text) {
    if (!_active || !_sessionId || !_accessToken) return;
    const QString turnId = _turnId();
    [[maybe_unused]] auto record = [](DesktopInterviewService *self, BackendClient backend,
                                      QString sessionId, QString said, QString token,
                                      QString turnId) -> QCoro::Task<void> {
        try {
            co_await self->_scope.guard(
                backend.recordCandidateSpeech(sessionId, said, token, turnId));
        } catch (const toolkit::OwnerGone &) {
            throw;
        } catch (...) {
            self->_error(std::current_exception());
        }
    }(this, _backend, *_sessionId, text, *_accessToken, turnId);
}

// Collects interviewer turns into one question. An empty result from revise() means no waiting
// turn was replaced, and the text is then added as a new piece.
void DesktopInterviewService::_bufferInterviewerQuestion(const QString &text,
                                                         std::optional<double> confidence,
                                                         const QString &revises) {
    // A revision of a turn still waiting here replaces it; once the question
    // has been queued, the revision is a turn of its own and the queue's
    // extension and repeat rules decide.
    QString combined;
    if (!revises.isEmpty()) combined = _questionBuffer.revise(revises, text, confidence);
    if (combined.isEmpty()) combined = _questionBuffer.add(text, confidence);
    if (combined.isEmpty()) return;
    _heardInterviewer(combined);
    if (onInterviewerText) onInterviewerText(combined);
    _status(QStringLiteral("Checking for the rest of the interviewer’s question…"));
    // Each new piece replaces the pending timer, so the 1400 ms wait starts over from the latest
    // words.
    _questionFlushTimer =
        _clock->singleShot(1400ms, [this] { _flushBufferedInterviewerQuestion(); });
}

void DesktopInterviewService::_flushBufferedInterviewerQuestion() {
    // Dropped after the callback returns: the clocks allow a timer to be
    // released from inside its own callback.
    _questionFlushTimer.reset();
    // The buffer is finished even if the run has ended; only the queueing depends on `_active`.
    const std::optional<AssembledSpeechTurn> turn = _questionBuffer.finish();
    if (turn && _active) _answers._queueInterviewerQuestion(turn->text, turn->confidence);
}

// With a last id of 1000, a clock still at 1000 gives 1001, and a clock that fell back to 990
// gives 1002 next.
QString DesktopInterviewService::_turnId() {
    // Ids are the clock's microseconds; two ids asked for within the same
    // microsecond (or after the wall clock stepped back) would collide, and
    // the backend records candidate turns once per id, so never repeat one.
    const qint64 micros = std::max<qint64>(_now().time_since_epoch().count(), _lastTurnMicros + 1);
    _lastTurnMicros = micros;
    return QStringLiteral("turn_") + QString::number(micros);
}

// Replaces the whole record, turn id included, so a later answerNow() on the new words gets a
// fresh id.
void DesktopInterviewService::_heardInterviewer(const QString &text) {
    _latestInterviewerTurn = HeardTurn{text, _now(), std::nullopt};
}

// Returns false without a running session or when the last heard words are blank or older than
// kAnswerNowWindow. The turn id is kept with the words: a second call on the same words reuses it,
// and askNow() then replaces the waiting entry instead of adding another.
bool DesktopInterviewService::answerNow() {
    if (!_active || !_sessionId || !_accessToken || !_latestInterviewerTurn) return false;
    HeardTurn &turn = *_latestInterviewerTurn;
    if (turn.text.trimmed().isEmpty() || _now() - turn.heardAt > kAnswerNowWindow) return false;
    if (!turn.turnId) {
        // Words still waiting for the rest of the question are asked now,
        // not a second time when the wait ends.
        if (!_questionBuffer.text.isEmpty()) {
            _questionFlushTimer.reset();
            _questionBuffer.reset();
        }
        turn.turnId = _turnId();
    }
    _answers.askNow(*turn.turnId, turn.text.left(kMaxQuestionCharacters),
                    InterviewAnswerQueue::kAnswerNow);
    return true;
}

bool DesktopInterviewService::askTyped(const QString &text) {
    // Whitespace is collapsed before cutting, so it does not use up the character limit. Input of
    // blanks alone becomes empty and is refused below.
    const QString question = text.simplified().left(kMaxQuestionCharacters);
    if (!_active || !_sessionId || !_accessToken || question.isEmpty()) return false;
    _answers.askNow(_turnId(), question, InterviewAnswerQueue::kTyped);
    return true;
}

// The queue marks the turn as dismissed first, so the answer stops locally whether or not the
// report to the backend succeeds.
bool DesktopInterviewService::dismissAnswer() {
    const std::optional<QString> turnId = _answers.dismiss();
    if (!turnId) return false;
    _status(QStringLiteral("Listening for the next interview question"));
    _reportDismissal(*turnId);
    return true;
}

// A failure is logged rather than passed to _error(), unlike in _recordCandidate().
void DesktopInterviewService::_reportDismissal(const QString &turnId) {
    if (!_sessionId || !_accessToken) return;
    [[maybe_unused]] auto report = [](DesktopInterviewService *self, BackendClient backend,
                                      QString sessionId, QString turnId,
                                      QString token) -> QCoro::Task<void> {
        try {
            co_await self->_scope.guard(backend.reportNotAQuestion(sessionId, turnId, token));
        } catch (const toolkit::OwnerGone &) {
            throw;
        } catch (...) {
            // The answer is gone from the screen either way; only the
            // record for tuning the judge is missing.
            qCWarning(lcTurns).noquote() << "The dismissed answer could not be reported:"
                                         << AppError::describe(std::current_exception());
        }
    }(this, _backend, *_sessionId, turnId, *_accessToken);
}
