#include "desktop_interview_service.h"

#include "app_error.h"
#include "json.h"
#include "src/platform/platform_texts.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <utility>

Q_LOGGING_CATEGORY(lcSession, "velquor.session")

using namespace std::chrono_literals;
using toolkit::Microseconds;
using toolkit::Milliseconds;
using toolkit::Value;
using toolkit::ValueMap;
using toolkit::WallTime;

namespace {

const QString kInterviewer = QStringLiteral("interviewer");
const QString kCandidate = QStringLiteral("candidate");
// The live answer client's texts for a lost stream and an open one.
const QString kLiveAnswersLost =
    QStringLiteral("Live answers disconnected; final answers remain active");
const QString kLiveAnswersConnected = QStringLiteral("Live answers connected");

// ISO-8601 local date and time with microseconds and no zone, the form the
// diagnostics view shows.
QString isoLocal(WallTime time) {
    const qint64 micros = time.time_since_epoch().count();
    const qint64 millis = micros >= 0 ? micros / 1000 : (micros - 999) / 1000;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime);
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QStringLiteral("%1").arg(micros - millis * 1000, 3, 10, QLatin1Char('0'));
}

}  // namespace

DesktopInterviewService::DesktopInterviewService(DesktopAudioCaptureService *capture,
                                                 BackendClient backend, toolkit::Clock *clock)
    : _capture(capture),
      _clock(clock ? clock : &BackendClient::defaultClock()),
      _liveSession(_clock),
      _backend(std::move(backend)) {}

DesktopInterviewService::~DesktopInterviewService() = default;

void DesktopInterviewService::_status(const QString &text) const {
    if (onStatus) onStatus(text);
}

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

ValueMap DesktopInterviewService::_unwrapUsage(const ValueMap &response) {
    const Value &usage = response.value(QStringLiteral("usage"));
    return usage.isMap() ? usage.toMap() : response;
}

void DesktopInterviewService::_resetSessionFields() {
    _meetingBytes = 0;
    _audibleMeetingBytes = 0;
    _meetingAudioAnnounced = false;
    _lastAudibleAt.reset();
    _speechWatchdogSince.reset();
    _answerQueue.clear();
    _answering = false;
    _meetingFramesReceived = 0;
    _meetingFramesSent = 0;
    _meetingFramesDropped = 0;
    _speechReconnects = 0;
    _captureReconnects = 0;
    _recoveringCapture = false;
    _currentTurnId.reset();
    _lastTranscriptAt.reset();
    _lastTimeToFirstTokenMs.reset();
    _lastAnswerLatencyMs.reset();
}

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
        path->pendingAudioBytes = 0;
    }
}

QCoro::Task<void> DesktopInterviewService::start(QString bundleIdentifier, QString sessionId,
                                                 QString accessToken, QString language) {
    co_await _scope.guard(stop(false));

    const ValueMap started = co_await _scope.guard(_backend.startSession(sessionId, accessToken));
    if (_unwrapUsage(started).value(QStringLiteral("status")) != Value("active")) {
        throw AppError::state(
            QStringLiteral("Interview time is unavailable to start this session."));
    }

    _sessionId = sessionId;
    _accessToken = accessToken;
    _lastQuestion.clear();
    _lastQuestionAt.reset();
    _candidateFingerprints.clear();
    _audioSourceBundleId = bundleIdentifier;
    _language = language;
    _resetSessionFields();
    _lastQuestionQueuedAt.reset();
    _resetSpeechState();
    _clearAudioBuffers();

    std::exception_ptr pipelineError;
    co_await _scope.guard(_startPipelinesOfNewGeneration(pipelineError));
    if (!pipelineError) co_return;
    // Nothing of a failed start may keep running: not the live answer
    // reconnects, not an open speech socket, and not the billed session.
    co_await stop(true);
    std::rethrow_exception(pipelineError);
}

QCoro::Task<void> DesktopInterviewService::_startPipelinesOfNewGeneration(
    std::exception_ptr &failure) {
    ++_generation;
    try {
        co_await _startCapturePipelines();
    } catch (const toolkit::OwnerGone &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
}

QCoro::Task<ValueMap> DesktopInterviewService::pause() {
    if (!_active || !_sessionId || !_accessToken) {
        throw AppError::state(QStringLiteral("There is no active session to pause."));
    }
    ++_generation;
    _active = false;
    _answerQueue.clear();
    _answering = false;
    _currentTurnId.reset();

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
    if (!restartError) std::rethrow_exception(requestError);
    // Nothing half-started stays behind.
    co_await _stopCapturePipelines();
    std::rethrow_exception(restartError);
}

QCoro::Task<void> DesktopInterviewService::resume() {
    if (_active || !_sessionId || !_accessToken) {
        throw AppError::state(QStringLiteral("There is no paused session to resume."));
    }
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
        co_await _scope.guard(_backend.pauseSession(sessionId, accessToken));
    } catch (const toolkit::OwnerGone &) {
        throw;
    } catch (...) {
        _error(std::current_exception());
    }
    std::rethrow_exception(pipelineError);
}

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
    _active = true;
    _captureSleepStop.reset();
    _liveAnswersLost = false;

    // Named, not temporaries: GCC 12 destroys a temporary std::function
    // argument of a coroutine twice.
    LiveSessionService::MessageCallback onLiveMessage = [this, gen](const ValueMap &message) {
        if (_active && _generation == gen) _handleLiveAnswerMessage(message);
    };
    LiveSessionService::StatusCallback onLiveStatus = [this, gen](const QString &text) {
        if (_active && _generation == gen) _onLiveStatus(text);
    };
    const QUrl base(_backend.baseUrl());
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
    if (!_active || _generation != gen) co_return;

    std::unique_ptr<WebSocketConnection> candidate =
        co_await _scope.guard(_connect(kCandidate, gen));
    _candidate.socket = std::move(candidate);
    if (!_active || _generation != gen) co_return;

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

    _meetingAudioCheckTimer = _clock->singleShot(8s, [this] { _checkMeetingAudio(); });
    _healthTimer = _clock->periodic(3s, [this] { _checkCaptureHealth(); });
    _speechWatchdogTimer = _clock->periodic(5s, [this] { _checkSpeechStream(); });
    _diagnosticsTimer = _clock->periodic(2s, [this] { _publishDiagnostics(); });
}

QCoro::Task<void> DesktopInterviewService::_stopCapturePipelines() {
    _active = false;
    _meetingAudioCheckTimer.reset();
    _healthTimer.reset();
    _speechWatchdogTimer.reset();
    _diagnosticsTimer.reset();
    _lastAudibleAt.reset();
    _speechWatchdogSince.reset();

    _answerQueue.clear();
    _questionFlushTimer.reset();
    _questionBuffer.reset();

    for (SpeakerPath *path : {&_interviewer, &_candidate}) {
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

    co_await _scope.guard(_capture->stop());
    co_await _scope.guard(_liveSession.disconnect());

    _interviewer.audioSubscription.cancel();
    _candidate.audioSubscription.cancel();
    _statusSubscription.cancel();
    _interviewer.speechSubscription.cancel();
    _candidate.speechSubscription.cancel();

    std::unique_ptr<WebSocketConnection> interviewer = std::move(_interviewer.socket);
    std::unique_ptr<WebSocketConnection> candidate = std::move(_candidate.socket);
    if (interviewer) co_await interviewer->close();
    if (candidate) co_await candidate->close();
}

void DesktopInterviewService::_onInterviewerAudio(const QByteArray &block) {
    if (!_active) return;
    ++_meetingFramesReceived;
    _meetingBytes += block.size();
    if (_pcmRms(block) > kAudibleRms) {
        _audibleMeetingBytes += block.size();
        const WallTime now = _now();
        _lastAudibleAt = now;
        if (!_speechWatchdogSince) _speechWatchdogSince = now;
        if (!_meetingAudioAnnounced) {
            _meetingAudioAnnounced = true;
            _status(QStringLiteral("System audio detected — transcribing…"));
        }
    }
    _frameAndSendAudio(kInterviewer, block);
}

void DesktopInterviewService::_onLiveStatus(const QString &text) {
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

void DesktopInterviewService::_onCaptureStatus(const QString &text, qint64 generation) {
    if (!_active || _generation != generation) return;
    _status(text);
    // The host's sleep and wake texts name the computer differently on each
    // platform ("the Mac", "the computer"); these words are common to both.
    if (text.contains(QLatin1String("went to sleep"))) {
        _captureSleepStop = text;
    } else if (_captureSleepStop && text.contains(QLatin1String("woke from sleep"))) {
        // Capture stays stopped after the wake; the line says so rather than
        // leaving "verify audio" under a session that hears nothing.
        _status(*_captureSleepStop);
    }
    if (text.contains(QLatin1String("Audio capture ended")) ||
        text.contains(QLatin1String("System-audio capture stopped"))) {
        // Runs on its own; the coroutine outlives the discarded handle.
        [[maybe_unused]] auto recovery = _recoverNativeCapture();
    }
}

void DesktopInterviewService::_checkMeetingAudio() {
    if (!_active || _captureSleepStop || _audibleMeetingBytes >= 1) return;
    if (_meetingBytes == 0) {
        _status(appPlatformText(appPlatformTexts.noMeetingFrames));
    } else if (_audioSourceBundleId && !_audioSourceBundleId->isEmpty()) {
        _status(
            QStringLiteral("Selected meeting source is silent. If Zoom is open in a browser, "
                           "end the session and choose that browser as the audio source."));
    } else {
        _status(appPlatformText(appPlatformTexts.meetingAudioSilent));
    }
}

void DesktopInterviewService::_checkCaptureHealth() {
    if (!_active || _captureSleepStop || _lastTranscriptAt || _answering || !_answerQueue.empty() ||
        _meetingBytes == 0 || !_lastAudibleAt) {
        return;
    }
    if (_now() - *_lastAudibleAt > Microseconds(12'000'000)) {
        _status(QStringLiteral(
            "Meeting audio is silent. Check the selected app, Zoom output, and mute state."));
    }
}

QCoro::Task<void> DesktopInterviewService::_recoverNativeCapture() {
    if (!_active || _recoveringCapture) co_return;
    const qint64 gen = _generation;
    // A stop, pause or new start during a wait makes this recovery stale: it
    // must neither restart capture in the newer run nor touch its flag.
    const auto current = [this, gen] { return _active && _generation == gen; };
    _recoveringCapture = true;
    try {
        for (int attempt = 1; attempt <= 4 && current(); ++attempt) {
            _status(QStringLiteral("Recovering meeting audio (attempt %1)…").arg(attempt));
            const Milliseconds backoff(std::min(1 << (attempt - 1), 8) * 1000);
            co_await _scope.guard(_clock->sleep(backoff));
            if (_generation != gen) co_return;
            if (!_active) break;
            try {
                co_await _scope.guard(_capture->start(_audioSourceBundleId));
                if (_generation != gen) co_return;
                ++_captureReconnects;
                _captureSleepStop.reset();
                _lastAudibleAt.reset();
                _meetingBytes = 0;
                _audibleMeetingBytes = 0;
                _status(QStringLiteral("Meeting audio capture recovered"));
                _recoveringCapture = false;
                co_return;
            } catch (const toolkit::OwnerGone &) {
                throw;
            } catch (...) {
                if (_generation != gen) co_return;
                _error(std::current_exception());
            }
        }
        if (current()) {
            _status(
                QStringLiteral("Meeting audio could not recover. Recheck permissions and source."));
        }
    } catch (const toolkit::OwnerGone &) {
        throw;
    } catch (...) {
        if (_generation != gen) co_return;
        _error(std::current_exception());
    }
    _recoveringCapture = false;
}

ValueMap DesktopInterviewService::_diagnostics() const {
    const auto optionalInt = [](const std::optional<qint64> &v) { return v ? Value(*v) : Value(); };
    Value transcriptAt;
    Value transcriptAge;
    if (_lastTranscriptAt) {
        transcriptAt = isoLocal(*_lastTranscriptAt);
        const auto age = std::chrono::duration_cast<Milliseconds>(_now() - *_lastTranscriptAt);
        transcriptAge = static_cast<double>(age.count()) / 1000.0;
    }
    return ValueMap{
        {QStringLiteral("meetingFramesReceived"), _meetingFramesReceived},
        {QStringLiteral("meetingFramesSent"), _meetingFramesSent},
        {QStringLiteral("meetingFramesDropped"), _meetingFramesDropped},
        {QStringLiteral("speechReconnects"), _speechReconnects},
        {QStringLiteral("captureReconnects"), _captureReconnects},
        {QStringLiteral("liveAnswerConnected"), _liveSession.isConnected()},
        {QStringLiteral("liveAnswerReconnects"), _liveSession.reconnects()},
        {QStringLiteral("lastTranscriptAt"), transcriptAt},
        {QStringLiteral("lastTranscriptAgeSeconds"), transcriptAge},
        {QStringLiteral("lastTimeToFirstTokenMs"), optionalInt(_lastTimeToFirstTokenMs)},
        {QStringLiteral("lastAnswerLatencyMs"), optionalInt(_lastAnswerLatencyMs)},
        {QStringLiteral("interviewerConnected"), _interviewer.connected},
        {QStringLiteral("candidateConnected"), _candidate.connected},
    };
}

void DesktopInterviewService::_publishDiagnostics() {
    if (_active && onDiagnostics) onDiagnostics(_diagnostics());
}

// ---------------------------------------------------------------------------
// Speech sockets and framing

QUrl DesktopInterviewService::speechUri(const QUrl &base, const QString &sessionId,
                                        const QString &speaker, const QString &language) {
    QUrl uri = WebSocketConnection::endpointUri(base, QStringLiteral("/companion/stt"));
    const auto encode = [](const QString &v) {
        return QString::fromLatin1(QUrl::toPercentEncoding(v));
    };
    uri.setQuery(QStringLiteral("sessionId=%1&speaker=%2&language=%3")
                     .arg(encode(sessionId), encode(speaker), encode(language)),
                 QUrl::StrictMode);
    return uri;
}

Milliseconds DesktopInterviewService::speechReconnectDelay(int attempts) {
    return Milliseconds((1 << std::clamp(attempts, 0, 5)) * 1000);
}

QCoro::Task<std::unique_ptr<WebSocketConnection>> DesktopInterviewService::_connect(
    QString speaker, qint64 generation) {
    if (!_active || _generation != generation || !_sessionId || !_accessToken) {
        throw AppError::state(QStringLiteral("Interview session is no longer active."));
    }
    const QUrl url = speechUri(QUrl(_backend.baseUrl()), *_sessionId, speaker, _language);
    const WebSocketConnection::Headers headers{
        {QByteArrayLiteral("authorization"), "Bearer " + _accessToken->toUtf8()}};
    WebSocketConnection::Options options;
    options.connectTimeout = kSpeechConnectTimeout;
    options.readyTimeout = kSpeechReadyTimeout;
    options.pingInterval = kSpeechPingInterval;
    std::unique_ptr<WebSocketConnection> socket =
        co_await _scope.guard(WebSocketConnection::open(url, headers, _clock, options));
    if (!_active || _generation != generation) {
        co_await socket->close();
        throw AppError::state(QStringLiteral("Interview session was paused while connecting."));
    }

    WebSocketConnection::Handlers handlers;
    handlers.onMessage = [this, speaker, generation](const QByteArray &data, bool binary) {
        if (_active && _generation == generation) _handleSpeech(speaker, data, binary);
    };
    handlers.onError = [this, speaker, generation](const AppError &error) {
        if (!_active || _generation != generation) return;
        _path(speaker).connected = false;
        _error(std::make_exception_ptr(error));
        _scheduleReconnect(speaker);
    };
    handlers.onDone = [this, speaker, generation] {
        if (!_active || _generation != generation) return;
        _path(speaker).connected = false;
        _status(speaker + QStringLiteral(" speech connection closed"));
        _scheduleReconnect(speaker);
    };
    SpeakerPath &path = _path(speaker);
    path.connected = true;
    path.speechSubscription = socket->listen(std::move(handlers));
    co_return socket;
}

void DesktopInterviewService::_scheduleReconnect(const QString &speaker) {
    SpeakerPath &path = _path(speaker);
    if (!_active || path.reconnectTimer) return;
    const int attempts = path.reconnectAttempts;
    path.reconnectTimer =
        _clock->singleShot(speechReconnectDelay(attempts), [this, speaker, attempts] {
            // Released inside its own callback: the clocks allow that.
            _path(speaker).reconnectTimer.reset();
            if (!_active) return;
            [[maybe_unused]] auto reconnect = [](DesktopInterviewService *self, QString who,
                                                 int previous) -> QCoro::Task<void> {
                try {
                    std::unique_ptr<WebSocketConnection> socket =
                        co_await self->_scope.guard(self->_connect(who, self->_generation));
                    SpeakerPath &path = self->_path(who);
                    // A superseded socket closes in the background.
                    if (auto old = std::move(path.socket)) old.release()->deleteLater();
                    path.socket = std::move(socket);
                    self->_flushBufferedAudio(who);
                    if (who == kInterviewer) ++self->_speechReconnects;
                    path.reconnectAttempts = 0;
                    self->_status(who + QStringLiteral(" speech reconnected"));
                } catch (const toolkit::OwnerGone &) {
                    throw;
                } catch (...) {
                    self->_path(who).reconnectAttempts = previous + 1;
                    self->_error(std::current_exception());
                    self->_scheduleReconnect(who);
                }
            }(this, speaker, attempts);
        });
}

void DesktopInterviewService::_frameAndSendAudio(const QString &speaker, const QByteArray &block) {
    const QList<QByteArray> frames = _path(speaker).chunker.add(block);
    for (const QByteArray &frame : frames) _sendAudio(speaker, frame);
}

void DesktopInterviewService::_sendAudio(const QString &speaker, const QByteArray &frame) {
    SpeakerPath &path = _path(speaker);
    if (path.connected && path.socket) {
        path.socket->sendBinary(frame);
        if (speaker == kInterviewer) ++_meetingFramesSent;
        return;
    }
    std::deque<QByteArray> &pending = path.pendingAudio;
    qsizetype &pendingBytes = path.pendingAudioBytes;
    pending.push_back(frame);
    pendingBytes += frame.size();
    while (pendingBytes > kMaxPendingAudioBytes && !pending.empty()) {
        pendingBytes -= pending.front().size();
        pending.pop_front();
        if (speaker == kInterviewer) ++_meetingFramesDropped;
    }
}

void DesktopInterviewService::_flushBufferedAudio(const QString &speaker) {
    SpeakerPath &path = _path(speaker);
    if (!path.socket || !path.connected) return;
    // Each frame leaves the queue as it is sent, so a later flush can never
    // send it a second time.
    while (!path.pendingAudio.empty()) {
        path.socket->sendBinary(path.pendingAudio.front());
        path.pendingAudio.pop_front();
        if (speaker == kInterviewer) ++_meetingFramesSent;
    }
    path.pendingAudioBytes = 0;
}

double DesktopInterviewService::_pcmRms(const QByteArray &block) {
    if (block.size() < 2) return 0.0;
    const qsizetype samples = block.size() / 2;
    const char *data = block.constData();
    double sum = 0.0;
    for (qsizetype i = 0; i < samples; ++i) {
        const double sample = qFromLittleEndian<qint16>(data + 2 * i) / 32768.0;
        sum += sample * sample;
    }
    return std::sqrt(sum / static_cast<double>(samples));
}

void DesktopInterviewService::_checkSpeechStream() {
    if (!_active || !_lastAudibleAt || !_speechWatchdogSince) return;
    const WallTime now = _now();
    if (now - *_lastAudibleAt > Microseconds(5'000'000)) return;
    if (now - *_speechWatchdogSince < Microseconds(12'000'000)) return;
    _speechWatchdogSince = now;
    _status(QStringLiteral("Speech service stalled — reconnecting transcription…"));
    _restartSpeechSocket();
}

void DesktopInterviewService::_restartSpeechSocket() {
    _interviewer.connected = false;
    _interviewer.speechSubscription.cancel();
    if (std::unique_ptr<WebSocketConnection> socket = std::move(_interviewer.socket)) {
        // Closed without waiting; the connection deletes itself once closed.
        WebSocketConnection *closing = socket.release();
        [[maybe_unused]] auto closer = [](WebSocketConnection *connection) -> QCoro::Task<void> {
            co_await connection->close();
            connection->deleteLater();
        }(closing);
    }
    _scheduleReconnect(kInterviewer);
}

// ---------------------------------------------------------------------------
// Recognition results and live answers

void DesktopInterviewService::_handleSpeech(const QString &speaker, const QByteArray &data,
                                            bool binary) {
    if (!_active) return;
    try {
        const std::optional<SpeechRecognitionEvent> event =
            SpeechRecognitionEvent::fromMessage(data, binary);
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
        }
        if (turn) {
            if (auto timer = std::exchange(path.endpointTimer, nullptr)) timer->cancel();
            _completeTurn(speaker, turn->text, turn->confidence, turn->revises);
        } else if (!after.isEmpty() &&
                   shouldExtendUtteranceEndpoint(before, after, event->speechFinal)) {
            if (auto timer = std::exchange(path.endpointTimer, nullptr)) timer->cancel();
            const toolkit::Milliseconds delay =
                utteranceSilenceDelay(after, event->isFinal, event->speechFinal);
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
        const QString fingerprint = _fingerprint(t);
        if (_candidateFingerprints.contains(fingerprint)) return;
        _candidateFingerprints.insert(fingerprint);
        _recordCandidate(t);
        return;
    }
    _bufferInterviewerQuestion(t, confidence, revises);
}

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
    if (onInterviewerText) onInterviewerText(combined);
    _status(QStringLiteral("Checking for the rest of the interviewer’s question…"));
    _questionFlushTimer =
        _clock->singleShot(1400ms, [this] { _flushBufferedInterviewerQuestion(); });
}

void DesktopInterviewService::_flushBufferedInterviewerQuestion() {
    // Dropped after the callback returns: the clocks allow a timer to be
    // released from inside its own callback.
    _questionFlushTimer.reset();
    const std::optional<AssembledSpeechTurn> turn = _questionBuffer.finish();
    if (turn && _active) _queueInterviewerQuestion(turn->text, turn->confidence);
}

void DesktopInterviewService::_queueInterviewerQuestion(const QString &text,
                                                        std::optional<double> confidence) {
    const WallTime now = _now();
    if (!_answerQueue.empty() && _lastQuestionAt &&
        now - *_lastQuestionAt < Microseconds(12'000'000) &&
        isQuestionExtension(_answerQueue.back().question, text)) {
        const PendingQuestion extended = _answerQueue.back();
        _answerQueue.pop_back();
        const QString merged = mergeSpeechFragments(extended.question, text);
        _answerQueue.push_back(
            {extended.turnId, merged, confidence ? confidence : extended.confidence});
        _lastQuestion = merged;
        _lastQuestionAt = now;
        if (onInterviewerText) onInterviewerText(merged);
        _status(QStringLiteral("Updating the interviewer’s question…"));
        return;
    }
    const bool repeat = _fingerprint(text) == _fingerprint(_lastQuestion) ||
                        likelySameInterviewerQuestion(_lastQuestion, text);
    if (repeat && _lastQuestionAt && now - *_lastQuestionAt < Microseconds(15'000'000)) {
        if (onInterviewerText) onInterviewerText(QString());
        _status(QStringLiteral("Listening for the next interview question"));
        return;
    }
    _lastQuestion = text;
    _lastQuestionAt = now;
    _lastQuestionQueuedAt = now;
    _answerQueue.push_back({_turnId(), text, confidence});
    if (!_answering) {
        [[maybe_unused]] auto drain = _drainAnswerQueue();
    }
}

QCoro::Task<void> DesktopInterviewService::_drainAnswerQueue() {
    if (_answering) co_return;
    const qint64 gen = _generation;
    _answering = true;
    const auto running = [this, gen] { return _active && _generation == gen; };
    try {
        while (running() && !_answerQueue.empty()) {
            const PendingQuestion next = _answerQueue.front();
            _answerQueue.pop_front();
            _currentTurnId = next.turnId;
            if (onInterviewerText) onInterviewerText(next.question);
            _status(QStringLiteral("Preparing answer…"));
            if (!running() || !_sessionId || !_accessToken) break;

            std::exception_ptr failure;
            bool lateTransportFailure = false;
            try {
                const ValueMap result = co_await _scope.guard(_backend.handleQuestion(
                    *_sessionId, next.question, *_accessToken, next.confidence, next.turnId));
                if (!running()) break;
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
                if (!_lastAnswerLatencyMs && _lastQuestionQueuedAt) {
                    _lastAnswerLatencyMs =
                        std::chrono::duration_cast<Milliseconds>(_now() - *_lastQuestionQueuedAt)
                            .count();
                }
                if (result.value(QStringLiteral("ok")) == Value(false)) {
                    const Value &error = result.value(QStringLiteral("error"));
                    throw AppError::state(error.isNull()
                                              ? QStringLiteral("The answer service failed.")
                                              : error.describe());
                }
                if (result.value(QStringLiteral("shouldAnswer")) == Value(false) ||
                    result.value(QStringLiteral("isQuestion")) == Value(false) ||
                    result.value(QStringLiteral("duplicate")) == Value(true)) {
                    if (onInterviewerText) onInterviewerText(QString());
                    _status(QStringLiteral("Listening for the next interview question"));
                    continue;
                }
                const Value &answerValue = result.value(QStringLiteral("answer"));
                const QString answer =
                    answerValue.isNull() ? QString() : answerValue.describe().trimmed();
                if (answer.isEmpty()) {
                    throw AppError::state(
                        QStringLiteral("The answer service returned an empty response."));
                }
                const Value &questionValue = result.value(QStringLiteral("question"));
                const QString cleaned =
                    questionValue.isNull() ? QString() : questionValue.describe().trimmed();
                if (onAnswer) onAnswer(cleaned.isEmpty() ? next.question : cleaned, answer);
                _status(QStringLiteral("Answer ready"));
            } catch (const AppError &e) {
                failure = std::current_exception();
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
    if (_generation == gen) {
        _currentTurnId.reset();
        _answering = false;
        if (running() && !_answerQueue.empty()) {
            [[maybe_unused]] auto again = _drainAnswerQueue();
        }
    }
}

QString DesktopInterviewService::_turnId() {
    // Ids are the clock's microseconds; two ids asked for within the same
    // microsecond (or after the wall clock stepped back) would collide, and
    // the backend records candidate turns once per id, so never repeat one.
    const qint64 micros = std::max<qint64>(_now().time_since_epoch().count(), _lastTurnMicros + 1);
    _lastTurnMicros = micros;
    return QStringLiteral("turn_") + QString::number(micros);
}

QString DesktopInterviewService::_fingerprint(const QString &text) {
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text.toLower()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u' ') kept.append(c);
    }
    return kept.simplified();
}

void DesktopInterviewService::_handleLiveAnswerMessage(const ValueMap &message) {
    if (message.value(QStringLiteral("type")) != Value("answer_delta")) return;
    const Value &turnValue = message.value(QStringLiteral("turnId"));
    const QString turnId = turnValue.isNull() ? QString() : turnValue.describe();
    if (!_currentTurnId || *_currentTurnId != turnId) return;
    const Value &questionValue = message.value(QStringLiteral("question"));
    const Value &answerValue = message.value(QStringLiteral("answer"));
    const QString question =
        questionValue.isNull() ? QString() : questionValue.describe().trimmed();
    const QString answer = answerValue.isNull() ? QString() : answerValue.describe().trimmed();
    if (!question.isEmpty() && !answer.isEmpty() && onAnswerDelta) onAnswerDelta(question, answer);
}
