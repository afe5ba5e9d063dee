/*
 * Takes an interview session through start, pause, resume and stop. A start first claims time from
 * the backend, then opens the live answer stream, the interviewer's and the candidate's speech
 * sockets and the native capture, in that order. _startCapturePipelines and _stopCapturePipelines
 * do this work for all four operations. Starting and stopping raise _generation, and work begun
 * under an older value compares it and gives up, so a slow connect cannot leak into a newer run.
 * The session id and token outlive a pause, which is what lets resume work; stop clears them.
 */
#include "desktop_interview_service.h"

#include "app_error.h"

#include <QLoggingCategory>

#include <utility>

Q_LOGGING_CATEGORY(lcSession, "velquor.session")

using namespace std::chrono_literals;
using toolkit::Value;
using toolkit::ValueMap;

namespace {

// The live answer client's texts for a lost stream and an open one.
const QString kLiveAnswersLost =
    QStringLiteral("Live answers disconnected; final answers remain active");
const QString kLiveAnswersConnected = QStringLiteral("Live answers connected");

}  // namespace

// Members are initialised in the order the header declares them, not the order written here, so
// _clock must stay declared ahead of _liveSession and _answers. Both take it already resolved: a
// null clock argument has become the backend client's default by then.
DesktopInterviewService::DesktopInterviewService(DesktopAudioCaptureService *capture,
                                                 BackendClient backend, toolkit::Clock *clock)
    : _capture(capture),
      _clock(clock ? clock : &BackendClient::defaultClock()),
      _liveSession(_clock),
      _backend(std::move(backend)),
      _answers({_active, _generation, _sessionId, _accessToken, _backend, _clock, onInterviewerText,
                onAnswer, onAnswerDelta, [this](const QString &text) { _status(text); },
                [this](const std::exception_ptr &error) { _error(error); },
                [this] { return _turnId(); },
                [this](const QString &turnId, const QString &question) {
                    // Words heard since belong to a turn of their own.
                    if (!_latestInterviewerTurn || !_interviewer.assembler.text().isEmpty()) return;
                    _latestInterviewerTurn->text = question;
                    _latestInterviewerTurn->turnId = turnId;
                }}) {}

DesktopInterviewService::~DesktopInterviewService() = default;

void DesktopInterviewService::_status(const QString &text) const {
    if (onStatus) onStatus(text);
}

// Logs before forwarding, so a failure leaves a trace even when the owner set no onError.
void DesktopInterviewService::_error(const std::exception_ptr &error) const {
    qCWarning(lcSession).noquote() << "Background step failed:" << AppError::describe(error);
    if (onError) onError(error);
}

QCoro::Task<ValueMap> DesktopInterviewService::checkPermissions() {
    co_return co_await _capture->checkPermissions();
}

QCoro::Task<ValueMap> DesktopInterviewService::requestPermissions() {
    co_return co_await _capture->requestPermissions();
}

// Accepts both response shapes, so callers look up the status the same way: {"usage": {"status":
// "active"}} yields the inner map, while {"status": "active"} is returned as it is.
ValueMap DesktopInterviewService::_unwrapUsage(const ValueMap &response) {
    const Value &usage = response.value(QStringLiteral("usage"));
    return usage.isMap() ? usage.toMap() : response;
}

// Belongs to a new session, not a new run: start calls it, pause and resume do not. The frame and
// reconnect counts therefore run on across a pause, and the "System audio detected" status appears
// once per session.
void DesktopInterviewService::_resetSessionFields() {
    _meetingBytes = 0;
    _audibleMeetingBytes = 0;
    _meetingAudioAnnounced = false;
    _lastAudibleAt.reset();
    _speechWatchdogSince.reset();
    _answers.reset();
    _meetingFramesReceived = 0;
    _meetingFramesSent = 0;
    _meetingFramesDropped = 0;
    _speechReconnects = 0;
    _captureReconnects = 0;
    _recoveringCapture = false;
    _lastTranscriptAt.reset();
    _latestInterviewerTurn.reset();
}

// Any key other than kInterviewer selects the candidate's path; an unknown speaker is not
// reported.
DesktopInterviewService::SpeakerPath &DesktopInterviewService::_path(const QString &speaker) {
    return speaker == kInterviewer ? _interviewer : _candidate;
}

const DesktopInterviewService::SpeakerPath &DesktopInterviewService::_path(
    const QString &speaker) const {
    return speaker == kInterviewer ? _interviewer : _candidate;
}

void DesktopInterviewService::_resetSpeechState() {
    _questionFlushTimer.reset();
    _questionBuffer.reset();
    _interviewer.assembler.reset();
    _candidate.assembler.reset();
}

void DesktopInterviewService::_clearAudioBuffers() {
    for (SpeakerPath *path : {&_interviewer, &_candidate}) {
        path->chunker.clear();
        path->pendingAudio.clear();
        // The byte count must be zeroed together with the queue it measures.
        path->pendingAudioBytes = 0;
    }
}

// The arguments are taken by value because the coroutine still needs them after its first
// suspension, when the caller's strings may be gone.
QCoro::Task<void> DesktopInterviewService::start(QString bundleIdentifier, QString sessionId,
                                                 QString accessToken, QString language) {
    // Ends an earlier run locally and forgets its ids, without telling the backend that the
    // earlier session is over.
    co_await _scope.guard(stop(false));

    const ValueMap started = co_await _scope.guard(_backend.startSession(sessionId, accessToken));
    // Anything but "active" is a refusal, a missing status included. The ids are stored only after
    // this point, so a refused start leaves hasSession() false.
    if (_unwrapUsage(started).value(QStringLiteral("status")) != Value("active")) {
        throw AppError::state(
            QStringLiteral("Interview time is unavailable to start this session."));
    }

    _sessionId = sessionId;
    _accessToken = accessToken;
    _candidateFingerprints.clear();
    _audioSourceBundleId = bundleIdentifier;
    _language = language;
    _resetSessionFields();
    _resetSpeechState();
    _clearAudioBuffers();

    std::exception_ptr pipelineError;
    co_await _scope.guard(_startPipelinesOfNewGeneration(pipelineError));
    if (!pipelineError) co_return;
    // Nothing of a failed start may keep running: not the live answer
    // reconnects, not an open speech socket, and not the billed session.
    co_await stop(true);
    // The caller gets the error that broke the start. If ending the backend session failed as
    // well, stop has already passed that on through onError.
    std::rethrow_exception(pipelineError);
}

QCoro::Task<void> DesktopInterviewService::_startPipelinesOfNewGeneration(
    std::exception_ptr &failure) {
    // Must come before the pipelines start, because _startCapturePipelines samples the value for
    // its callbacks and checks.
    ++_generation;
    try {
        co_await _startCapturePipelines();
    } catch (const toolkit::OwnerGone &) {
        // Not handed back as an ordinary failure: the caller would then carry on with its undo
        // steps on a service that no longer exists.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
}

QCoro::Task<ValueMap> DesktopInterviewService::pause() {
    if (!_active || !_sessionId || !_accessToken) {
        throw AppError::state(QStringLiteral("There is no active session to pause."));
    }
    // Both changes come before the first suspension, so callbacks of the old run turn stale at
    // once and a start still waiting on a socket ends at its next check.
    ++_generation;
    _active = false;
    _answers.abandon();

    // The request and the shutdown overlap: the request starts running now.
    QCoro::Task<ValueMap> request = _backend.pauseSession(*_sessionId, *_accessToken);
    co_await _scope.guard(_stopCapturePipelines());
    std::exception_ptr requestError;
    try {
        ValueMap result = co_await _scope.guard(std::move(request));
        co_return result;
    } catch (const toolkit::OwnerGone &) {
        throw;
    } catch (...) {
        requestError = std::current_exception();
    }
    // The session keeps running; the caller learns why the pause failed.
    std::exception_ptr restartError;
    co_await _scope.guard(_startPipelinesOfNewGeneration(restartError));
    // If the restart worked, the session is listening again and the caller sees the pause error.
    // If it failed too, the restart error wins; the ids are kept, so resume can still be called.
    if (!restartError) std::rethrow_exception(requestError);
    // Nothing half-started stays behind.
    co_await _stopCapturePipelines();
    std::rethrow_exception(restartError);
}

QCoro::Task<void> DesktopInterviewService::resume() {
    if (_active || !_sessionId || !_accessToken) {
        throw AppError::state(QStringLiteral("There is no paused session to resume."));
    }
    // Copies, because a stop during one of the waits below clears the members while the undo still
    // needs both values.
    const QString sessionId = *_sessionId;
    const QString accessToken = *_accessToken;
    const ValueMap started = co_await _scope.guard(_backend.startSession(sessionId, accessToken));
    if (_unwrapUsage(started).value(QStringLiteral("status")) != Value("active")) {
        throw AppError::state(QStringLiteral("No interview time remains to resume this session."));
    }
    std::exception_ptr pipelineError;
    co_await _scope.guard(_startPipelinesOfNewGeneration(pipelineError));
    if (!pipelineError) co_return;
    co_await _scope.guard(_stopCapturePipelines());
    try {
        // The backend counts the session as active since startSession, so it is paused again when
        // the pipelines fail. An error here is only reported; the pipeline error is the one
        // thrown, and the ids stay for another resume.
        co_await _scope.guard(_backend.pauseSession(sessionId, accessToken));
    } catch (const toolkit::OwnerGone &) {
        throw;
    } catch (...) {
        _error(std::current_exception());
    }
    std::rethrow_exception(pipelineError);
}

// Also works with no session: the pipelines are torn down and the backend call is skipped. A
// failed endSession goes to onError and does not keep the ids from being cleared.
QCoro::Task<void> DesktopInterviewService::stop(bool endRemoteSession) {
    const std::optional<QString> sessionId = _sessionId;
    const std::optional<QString> accessToken = _accessToken;
    ++_generation;
    co_await _scope.guard(_stopCapturePipelines());
    if (endRemoteSession && sessionId && accessToken) {
        try {
            co_await _scope.guard(_backend.endSession(*sessionId, *accessToken));
        } catch (const toolkit::OwnerGone &) {
            throw;
        } catch (...) {
            _error(std::current_exception());
        }
    }
    _sessionId.reset();
    _accessToken.reset();
}

QCoro::Task<void> DesktopInterviewService::dispose() {
    co_await stop(true);
}

QCoro::Task<void> DesktopInterviewService::_startCapturePipelines() {
    if (!_sessionId || !_accessToken) {
        throw AppError::state(QStringLiteral("Interview session is no longer available."));
    }
    const qint64 gen = _generation;
    // Set before connecting, since the callbacks and the checks after the socket connects test it.
    // An exception leaves it set, so whoever handles the failure has to run _stopCapturePipelines.
    _active = true;
    _captureSleepStop.reset();
    _liveAnswersLost = false;

    // Named, not temporaries: GCC 12 destroys a temporary std::function
    // argument of a coroutine twice.
    LiveSessionService::MessageCallback onLiveMessage = [this, gen](const ValueMap &message) {
        if (_active && _generation == gen) _answers._handleLiveAnswerMessage(message);
    };
    LiveSessionService::StatusCallback onLiveStatus = [this, gen](const QString &text) {
        if (_active && _generation == gen) _onLiveStatus(text);
    };
    const QUrl base(_backend.baseUrl());
    // The live stream is optional: a failed connect only changes the status line. Errors from the
    // speech sockets or the capture leave this method and fail the whole run.
    try {
        co_await _scope.guard(
            _liveSession.connect(base, onLiveMessage, onLiveStatus, *_sessionId, *_accessToken));
    } catch (const toolkit::OwnerGone &) {
        throw;
    } catch (...) {
        _status(QStringLiteral("Live answer stream unavailable — using reliable fallback"));
    }

    std::unique_ptr<WebSocketConnection> interviewer =
        co_await _scope.guard(_connect(kInterviewer, gen));
    _interviewer.socket = std::move(interviewer);
    // A stale run ends here quietly, before capture is opened, and its caller sees no error.
    if (!_active || _generation != gen) co_return;

    std::unique_ptr<WebSocketConnection> candidate =
        co_await _scope.guard(_connect(kCandidate, gen));
    _candidate.socket = std::move(candidate);
    if (!_active || _generation != gen) co_return;

    // The listeners are attached before capture starts, so its first blocks and statuses are not
    // missed.
    _statusSubscription = _capture->statuses().listen(
        [this, gen](const QString &text) { _onCaptureStatus(text, gen); });
    _interviewer.audioSubscription = _capture->interviewerAudio().listen(
        [this](const QByteArray &block) { _onInterviewerAudio(block); });
    _candidate.audioSubscription =
        _capture->candidateAudio().listen([this](const QByteArray &block) {
            if (_active) _frameAndSendAudio(kCandidate, block);
        });
    co_await _scope.guard(_capture->start(_audioSourceBundleId));
    _status(QStringLiteral("Listening to interview audio and microphone"));

    // The timers begin only once capture has started, which gives the meeting audio a full 8 s to
    // arrive before it is called missing or silent. The other three repeat until
    // _stopCapturePipelines drops them.
    _meetingAudioCheckTimer = _clock->singleShot(8s, [this] { _checkMeetingAudio(); });
    _healthTimer = _clock->periodic(3s, [this] { _checkCaptureHealth(); });
    _speechWatchdogTimer = _clock->periodic(5s, [this] { _checkSpeechStream(); });
    _diagnosticsTimer = _clock->periodic(2s, [this] { _publishDiagnostics(); });
}

// Does everything that needs no waiting first, so no timer of this run fires while the capture and
// the sockets shut down. It may run when nothing is active, as it does at the beginning of a first
// start.
QCoro::Task<void> DesktopInterviewService::_stopCapturePipelines() {
    _active = false;
    _meetingAudioCheckTimer.reset();
    _healthTimer.reset();
    _speechWatchdogTimer.reset();
    _diagnosticsTimer.reset();
    _lastAudibleAt.reset();
    _speechWatchdogSince.reset();

    _answers.dropWaiting();
    _questionFlushTimer.reset();
    _questionBuffer.reset();

    for (SpeakerPath *path : {&_interviewer, &_candidate}) {
        // Cancelled explicitly, because releasing one shared_ptr does not end a timer that
        // something else still holds.
        if (auto timer = std::exchange(path->endpointTimer, nullptr)) timer->cancel();
        if (auto timer = std::exchange(path->reconnectTimer, nullptr)) timer->cancel();
        path->reconnectAttempts = 0;
        path->connected = false;
        path->assembler.reset();
    }
    _clearAudioBuffers();
    // A recovery belongs to the run it started in; it sees the new generation
    // and ends without touching the flag, so a later run can recover again.
    _recoveringCapture = false;

    // Blocks that arrive while capture is stopping are ignored, since both audio handlers test
    // _active.
    co_await _scope.guard(_capture->stop());
    co_await _scope.guard(_liveSession.disconnect());

    _interviewer.audioSubscription.cancel();
    _candidate.audioSubscription.cancel();
    _statusSubscription.cancel();
    _interviewer.speechSubscription.cancel();
    _candidate.speechSubscription.cancel();

    // Moved into locals, so the members are already empty during the waits and the connections
    // live until their close has finished.
    std::unique_ptr<WebSocketConnection> interviewer = std::move(_interviewer.socket);
    std::unique_ptr<WebSocketConnection> candidate = std::move(_candidate.socket);
    if (interviewer) co_await interviewer->close();
    if (candidate) co_await candidate->close();
}

void DesktopInterviewService::_onLiveStatus(const QString &text) {
    // Compared as whole strings, so both constants must match the live client's texts to the
    // letter. The loss text does not contain the word "lost", so the last branch would not catch
    // it.
    if (text == kLiveAnswersLost) {
        _liveAnswersLost = true;
        _status(text);
    } else if (text == kLiveAnswersConnected) {
        // The first connection of a run is no news; its return after a loss is.
        if (std::exchange(_liveAnswersLost, false)) _status(text);
    } else if (text.startsWith(QLatin1String("Live answers stopped")) ||
               text.contains(QLatin1String("lost"))) {
        // The server ended the stream with the session, and says why.
        _status(text);
    }
}
