/*
 * Keeps a speech-to-text WebSocket going for a speaker and feeds it audio. A captured block is cut
 * into frames by the path's chunker, then each frame is sent at once or queued in the SpeakerPath
 * until a reconnect flushes it. The `connected` flag and the socket pointer together decide which.
 * Lost connections come back through a growing delay, and a watchdog restarts the interviewer's
 * socket when sound goes in but no events come out. `_active` and `_generation` tie callbacks to
 * the run that opened the socket.
 */
#include "desktop_interview_service.h"

#include "app_error.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <utility>

using toolkit::Microseconds;
using toolkit::Milliseconds;
using toolkit::WallTime;

// Values are percent-encoded so that an & or = inside one cannot split the query. The
// three-argument arg() substitutes in a single pass, so a %20 in an encoded value is not taken for
// a placeholder.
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

// Doubles from one second and stops growing at five attempts: 0 gives 1000 ms, 3 gives 8000 ms, 5
// or more gives 32000 ms. Negative counts are treated as 0.
Milliseconds DesktopInterviewService::speechReconnectDelay(int attempts) {
    return Milliseconds((1 << std::clamp(attempts, 0, 5)) * 1000);
}

// Takes the speaker by value because the coroutine outlives the caller's argument. It marks the
// path connected and subscribes the handlers, but leaves storing the returned socket to the
// caller; throws if the run identified by `generation` is over.
QCoro::Task<std::unique_ptr<WebSocketConnection>> DesktopInterviewService::_connect(
    QString speaker, qint64 generation) {
    if (!_active || _generation != generation || !_sessionId || !_accessToken) {
        throw AppError::state(QStringLiteral("Interview session is no longer active."));
    }
    const QUrl url = speechUri(QUrl(_backend.baseUrl()), *_sessionId, speaker, _language);
    const WebSocketConnection::Options options{.connectTimeout = kSpeechConnectTimeout,
                                               .readyTimeout = kSpeechReadyTimeout,
                                               .pingInterval = kSpeechPingInterval};
    std::unique_ptr<WebSocketConnection> socket = co_await _scope.guard(WebSocketConnection::open(
        url, WebSocketConnection::bearer(*_accessToken), _clock, options));
    // The run may have ended during the await. Nobody else holds this socket yet, so it is closed
    // here before the error goes out.
    if (!_active || _generation != generation) {
        co_await socket->close();
        throw AppError::state(QStringLiteral("Interview session was paused while connecting."));
    }

    WebSocketConnection::Handlers handlers;
    handlers.onMessage = [this, speaker, generation](const QByteArray &data, bool binary) {
        if (_active && _generation == generation) _handleSpeech(speaker, data, binary);
    };
    // If an error is followed by a close, both handlers run, but the second finds the reconnect
    // timer pending and schedules nothing more.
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
    // Set before listen(), so that a handler clearing the flag is not overwritten here.
    path.connected = true;
    path.speechSubscription = socket->listen(std::move(handlers));
    co_return socket;
}

// Holds at most one pending timer per path. The attempt count is captured now and raised by one if
// this attempt fails, which lengthens the next delay.
void DesktopInterviewService::_scheduleReconnect(const QString &speaker) {
    SpeakerPath &path = _path(speaker);
    if (!_active || path.reconnectTimer) return;
    const int attempts = path.reconnectAttempts;
    path.reconnectTimer =
        _clock->singleShot(speechReconnectDelay(attempts), [this, speaker, attempts] {
            // Released inside its own callback: the clocks allow that.
            _path(speaker).reconnectTimer.reset();
            if (!_active) return;
            // The lambda captures nothing and takes its values as parameters: those are copied
            // into the coroutine frame, while captures would be gone with the lambda object after
            // the first suspension.
            [[maybe_unused]] auto reconnect = [](DesktopInterviewService *self, QString who,
                                                 int previous) -> QCoro::Task<void> {
                try {
                    std::unique_ptr<WebSocketConnection> socket =
                        co_await self->_scope.guard(self->_connect(who, self->_generation));
                    SpeakerPath &path = self->_path(who);
                    // A superseded socket closes in the background.
                    if (auto old = std::move(path.socket)) old.release()->deleteLater();
                    path.socket = std::move(socket);
                    // Must follow the socket assignment, since the flush returns early on a path
                    // without a socket.
                    self->_flushBufferedAudio(who);
                    if (who == kInterviewer) ++self->_speechReconnects;
                    path.reconnectAttempts = 0;
                    self->_status(who + QStringLiteral(" speech reconnected"));
                } catch (const toolkit::OwnerGone &) {
                    // The service no longer exists here, so `self` must not be touched as the
                    // handler below does.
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

// Sends directly when the path is up, otherwise queues and drops the oldest frames beyond the byte
// limit. Were the limit 250, a third 100-byte frame would make 300 and push out the first, leaving
// 200. A single frame above the limit is dropped as well.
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

// Root mean square of 16-bit little-endian samples, scaled to the range 0 to 1. Samples 16384 and
// -16384 become 0.5 and -0.5, their squares average 0.25, and the result is 0.5. An odd last byte
// is ignored; less than one sample gives 0 and avoids dividing by zero.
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

// Silence is not a stall: a restart needs sound within the last 5 s and a watchdog that has run
// for at least 12 s. _handleSpeech() clears the watchdog on each interviewer event.
void DesktopInterviewService::_checkSpeechStream() {
    if (!_active || !_lastAudibleAt || !_speechWatchdogSince) return;
    const WallTime now = _now();
    if (now - *_lastAudibleAt > Microseconds(5'000'000)) return;
    if (now - *_speechWatchdogSince < Microseconds(12'000'000)) return;
    // Starting over from now gives the new connection its own 12 s before another restart.
    _speechWatchdogSince = now;
    _status(QStringLiteral("Speech service stalled — reconnecting transcription…"));
    _restartSpeechSocket();
}

// The flag is cleared first so that new audio is queued meanwhile. The subscription is cancelled
// before closing, so this deliberate close does not come back through onDone as a lost connection.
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
