#pragma once

#include "live_answer_message_reader.h"
#include "toolkit/clock.h"
#include "toolkit/lifetime_scope.h"
#include "toolkit/subscription.h"
#include "toolkit/value.h"
#include "web_socket_connection.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The per-session live answer stream: keeps one WebSocket open while the
// session runs, reconnects after losses with growing delays, drops
// out-of-order updates per turn and hands every message to the engine.
class LiveSessionService {
public:
    using MessageCallback = std::function<void(const toolkit::ValueMap &message)>;
    using StatusCallback = std::function<void(const QString &status)>;

    static constexpr toolkit::Milliseconds kConnectTimeout{8000};
    static constexpr toolkit::Milliseconds kReadyTimeout{8000};
    static constexpr toolkit::Milliseconds kPingInterval{20000};

    explicit LiveSessionService(toolkit::Clock *clock);
    ~LiveSessionService();
    LiveSessionService(const LiveSessionService &) = delete;
    LiveSessionService &operator=(const LiveSessionService &) = delete;

    // Fails when the first open fails; a reconnect is already scheduled then.
    QCoro::Task<void> connect(QUrl base, MessageCallback onMessage, StatusCallback onStatus,
                              QString sessionId, QString accessToken);
    QCoro::Task<void> disconnect();

    bool isConnected() const { return _channel != nullptr; }
    int reconnects() const { return _reconnects; }
    // The server's reason when it said the session stopped running (paused,
    // ended, out of time): no reconnect follows until the next `connect`.
    const std::optional<QString> &stoppedReason() const { return _reader.stoppedReason(); }

    // ws(s)://host/<base path>/live/<percent-encoded session id>
    static QUrl liveUri(const QUrl &base, const QString &sessionId);
    // min(2^min(n, 5), 30) seconds for the n-th consecutive reconnect.
    static toolkit::Milliseconds reconnectDelay(int n);

    // Reads one message of the socket and passes it on in order; reachable
    // without a socket so that the reading can be driven with any bytes.
    void _handleMessage(const QByteArray &data);

private:
    QCoro::Task<void> _open();
    void _scheduleReconnect();
    void _connectionEnded(int attempt);
    void _status(const QString &text) const;

    toolkit::Clock *_clock;
    std::unique_ptr<WebSocketConnection> _channel;
    toolkit::Subscription _subscription;
    std::unique_ptr<toolkit::Timer> _reconnectTimer;
    std::optional<QUrl> _baseUri;
    std::optional<QString> _sessionId;
    std::optional<QString> _accessToken;
    MessageCallback _onMessage;
    StatusCallback _onStatus;
    bool _closed = false;
    bool _connecting = false;
    int _reconnects = 0;
    int _attempt = 0;
    LiveAnswerMessageReader _reader;
    // Last, so that it ends first: a coroutine resumed after the service was
    // destroyed unwinds instead of touching the members above.
    toolkit::LifetimeScope _scope;
};
