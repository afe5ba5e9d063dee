#include "live_session_service.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcLive, "velquor.session")

LiveSessionService::LiveSessionService(toolkit::Clock *clock) : _clock(clock) {}

LiveSessionService::~LiveSessionService() {
    _closed = true;
}

QUrl LiveSessionService::liveUri(const QUrl &base, const QString &sessionId) {
    return WebSocketConnection::endpointUri(
        base, QStringLiteral("/live/") + QString::fromLatin1(QUrl::toPercentEncoding(sessionId)));
}

toolkit::Milliseconds LiveSessionService::reconnectDelay(int n) {
    // The clamp keeps the shift within 0 to 5: n = 0 waits 1 s, n = 4 waits 16 s, and from n = 5
    // the 32 s is capped at 30 s.
    const int exponent = std::clamp(n, 0, 5);
    return toolkit::Milliseconds(std::min(1 << exponent, 30) * 1000);
}

void LiveSessionService::_status(const QString &text) const {
    if (_onStatus) _onStatus(text);
}

QCoro::Task<void> LiveSessionService::connect(QUrl base, MessageCallback onMessage,
                                              StatusCallback onStatus, QString sessionId,
                                              QString accessToken) {
    co_await _scope.guard(disconnect());
    _closed = false;
    _baseUri = base;
    _sessionId = sessionId;
    _accessToken = accessToken;
    _onMessage = std::move(onMessage);
    _onStatus = std::move(onStatus);
    _reader.reset();
    co_await _open();
}

QCoro::Task<void> LiveSessionService::_open() {
    if (_closed || _connecting || !_baseUri || !_sessionId || !_accessToken) co_return;
    _connecting = true;
    const int attempt = ++_attempt;
    try {
        _status(_reconnects > 0 ? QStringLiteral("Reconnecting live answers…")
                                : QStringLiteral("Connecting live answers…"));
        const QUrl url = liveUri(*_baseUri, *_sessionId);
        const WebSocketConnection::Options options{.connectTimeout = kConnectTimeout,
                                                   .readyTimeout = kReadyTimeout,
                                                   .pingInterval = kPingInterval};
        std::unique_ptr<WebSocketConnection> socket =
            co_await _scope.guard(WebSocketConnection::open(
                url, WebSocketConnection::bearer(*_accessToken), _clock, options));
        if (_closed || _attempt != attempt) {
            // Superseded: the flag now belongs to the newer attempt, if any.
            co_await socket->close();
            co_return;
        }
        _channel = std::move(socket);
        _reconnects = 0;
        _status(QStringLiteral("Live answers connected"));
        WebSocketConnection::Handlers handlers;
        handlers.onMessage = [this](const QByteArray &data, bool) { _handleMessage(data); };
        handlers.onError = [this, attempt](const AppError &) { _connectionEnded(attempt); };
        handlers.onDone = [this, attempt] { _connectionEnded(attempt); };
        handlers.cancelOnError = true;
        _subscription = _channel->listen(std::move(handlers));
        _connecting = false;
    } catch (const toolkit::OwnerGone &) {
        throw;
    } catch (...) {
        if (_attempt == attempt) {
            _connecting = false;
            if (!_closed) _scheduleReconnect();
        }
        throw;
    }
}

void LiveSessionService::_connectionEnded(int attempt) {
    if (_closed || attempt != _attempt) return;
    _subscription.cancel();
    // The socket may be the one emitting this event: let the loop delete it.
    if (_channel) _channel.release()->deleteLater();
    if (const auto &reason = _reader.stoppedReason()) {
        // The server refuses every new socket of a session that does not
        // run, so retrying would only repeat that until the engine stops.
        _status(reason->isEmpty() ? QStringLiteral("Live answers stopped")
                                  : QStringLiteral("Live answers stopped: ") + *reason);
        return;
    }
    _status(QStringLiteral("Live answers disconnected; final answers remain active"));
    _scheduleReconnect();
}

void LiveSessionService::_scheduleReconnect() {
    if (_closed || _reader.stoppedReason() || _reconnectTimer) return;
    const int n = _reconnects;
    _reconnects = n + 1;
    _reconnectTimer = _clock->singleShot(reconnectDelay(n), [this] {
        // The handle is dropped inside its own callback; the clocks allow that.
        _reconnectTimer.reset();
        if (_closed) return;
        [[maybe_unused]] auto reopen = [](LiveSessionService *self) -> QCoro::Task<void> {
            try {
                co_await self->_open();
            } catch (const std::exception &) {
                // A failing open has already scheduled the next attempt.
            }
        }(this);
    });
}

void LiveSessionService::_handleMessage(const QByteArray &data) {
    auto reading = _reader.read(data);
    if (reading.outcome == LiveAnswerMessageReader::Outcome::unreadable) {
        _status(QStringLiteral("Received an unreadable live event"));
    } else if (reading.outcome == LiveAnswerMessageReader::Outcome::pass && _onMessage) {
        _onMessage(reading.message);
    }
}

QCoro::Task<void> LiveSessionService::disconnect() {
    _closed = true;
    ++_attempt;
    _reconnectTimer.reset();
    std::unique_ptr<WebSocketConnection> channel = std::move(_channel);
    _subscription.cancel();
    if (channel) co_await _scope.guard(channel->close());
    _baseUri.reset();
    _sessionId.reset();
    _accessToken.reset();
    _onMessage = nullptr;
    _onStatus = nullptr;
    _reconnects = 0;
    _connecting = false;
    _reader.reset();
}
