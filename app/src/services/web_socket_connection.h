#pragma once

#include "app_error.h"
#include "toolkit/clock.h"
#include "toolkit/lifetime_scope.h"
#include "toolkit/subscription.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>
#include <QWebSocket>

#include <deque>
#include <functional>
#include <memory>

// One client WebSocket with the behaviour the engine's streams rely on:
// connect and ready time-outs, a keep-alive ping whose unanswered ping ends
// the connection, incoming messages held until someone listens, and a
// normal close that cannot hang. All timing goes through the injected Clock.
class WebSocketConnection : public QObject {
    Q_OBJECT

public:
    struct Options {
        toolkit::Milliseconds connectTimeout{12000};
        toolkit::Milliseconds readyTimeout{14000};
        toolkit::Milliseconds pingInterval{20000};
        // How long close() waits for the peer's close reply before aborting.
        toolkit::Milliseconds closeTimeout{3000};
    };

    struct Handlers {
        // Text messages arrive with binary = false, binary messages with true.
        std::function<void(const QByteArray &data, bool binary)> onMessage;
        std::function<void(const AppError &error)> onError;
        std::function<void()> onDone;
        // After the first error no further events (the end included) arrive.
        bool cancelOnError = false;
    };

    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // The headers of a socket that signs in with the user's access token.
    static Headers bearer(const QString &accessToken) {
        return {{QByteArrayLiteral("authorization"), "Bearer " + accessToken.toUtf8()}};
    }

    // The WebSocket address of an endpoint below the API base: "wss" for an
    // https base, "ws" otherwise; the base path without trailing slashes
    // followed by path (already percent-encoded); no query.
    static QUrl endpointUri(const QUrl &apiBase, const QString &encodedPath);

    // Opens the connection. Fails with AppError Timeout when it is not ready
    // in time, Socket when the connection or handshake fails.
    static QCoro::Task<std::unique_ptr<WebSocketConnection>> open(QUrl url, Headers headers,
                                                                  toolkit::Clock *clock,
                                                                  Options options);

    ~WebSocketConnection() override;

    // One listener at a time; messages received before it are delivered to it
    // in a later turn, in order.
    toolkit::Subscription listen(Handlers handlers);

    void sendBinary(const QByteArray &data);
    void sendText(const QString &text);
    bool isOpen() const;
    // Normal close; completes when the peer confirmed or the close time-out passed.
    QCoro::Task<void> close();

private:
    struct Event {
        enum Kind { Message, Error, Done } kind;
        QByteArray data;
        bool binary = false;
        QString error;
    };

    WebSocketConnection(toolkit::Clock *clock, Options options);
    // An event as it arrives: held until someone listens, else dispatched.
    void deliver(Event event);
    void dispatch(Event event);
    void flushBacklog();
    void startKeepAlive();

    toolkit::Clock *clock_;
    Options options_;
    QWebSocket socket_;
    std::unique_ptr<toolkit::Timer> pingTimer_;
    bool opened_ = false;
    bool awaitingPong_ = false;
    bool ended_ = false;
    bool errored_ = false;
    std::shared_ptr<Handlers> handlers_;
    std::deque<Event> backlog_;
    // Last, so that it ends first: a close() resumed after the connection was
    // destroyed unwinds instead of touching the socket.
    toolkit::LifetimeScope scope_;
};
