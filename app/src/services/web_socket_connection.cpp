/*
 * Runs one client WebSocket from handshake to close and passes its traffic to a single listener.
 * The links made in the constructor turn socket signals into events for deliver(), which holds
 * them in backlog_ while handlers_ is null and otherwise hands them to dispatch(). open() waits
 * for the first of connected, failed or timed out, and starts the ping timer only on success. Done
 * is accepted once: it sets ended_, after which isOpen() is false and both send methods drop their
 * data.
 */
#include "web_socket_connection.h"

#include "loopback_listener_guard.h"

#include "toolkit/callback_awaiter.h"

#include <QCoreApplication>
#include <QNetworkRequest>

WebSocketConnection::WebSocketConnection(toolkit::Clock *clock, Options options)
    : clock_(clock), options_(options) {
    connect(&socket_, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        deliver({Event::Message, text.toUtf8(), false, {}});
    });
    connect(&socket_, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &data) {
        deliver({Event::Message, data, true, {}});
    });
    connect(&socket_, &QWebSocket::pong, this, [this] { awaitingPong_ = false; });
    // Until the handshake completed, failures belong to open().
    connect(&socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) {
                if (opened_) deliver({Event::Error, {}, false, socket_.errorString()});
            });
    connect(&socket_, &QWebSocket::disconnected, this, [this] {
        if (opened_) deliver({Event::Done, {}, false, {}});
    });
}

QUrl WebSocketConnection::endpointUri(const QUrl &apiBase, const QString &encodedPath) {
    QUrl uri(apiBase);
    uri.setScheme(apiBase.scheme() == QLatin1String("https") ? QStringLiteral("wss")
                                                             : QStringLiteral("ws"));
    // Read fully encoded and set in strict mode, so an escape such as %2F in either part stays an
    // escape. No slash is added at the join, so encodedPath must bring its own: "/api/" and
    // "/a%20b" give "/api/a%20b".
    QString path = apiBase.path(QUrl::FullyEncoded);
    while (path.endsWith(u'/')) path.chop(1);
    uri.setPath(path + encodedPath, QUrl::StrictMode);
    uri.setQuery(QString());
    uri.setFragment(QString());
    return uri;
}

WebSocketConnection::~WebSocketConnection() {
    pingTimer_.reset();
    // Aborting can emit disconnected at once; with the links to this object cut first, no event
    // reaches a listener while the connection is being destroyed.
    socket_.disconnect(this);
    if (socket_.state() != QAbstractSocket::UnconnectedState) socket_.abort();
}

QCoro::Task<std::unique_ptr<WebSocketConnection>> WebSocketConnection::open(QUrl url,
                                                                            Headers headers,
                                                                            toolkit::Clock *clock,
                                                                            Options options) {
    // The opening request carries the bearer token.
    LoopbackListenerGuard::system().check(url);
    // The constructor is private, which rules out make_unique. The coroutine frame owns the
    // connection until co_return, so each throw below also destroys it.
    std::unique_ptr<WebSocketConnection> connection(new WebSocketConnection(clock, options));
    WebSocketConnection *self = connection.get();
    QWebSocket *socket = &connection->socket_;
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers) request.setRawHeader(name, value);

    // Outcome of the opening handshake: empty when connected, else the reason.
    enum class Outcome { Connected, Failed, TimedOut };
    std::unique_ptr<toolkit::Timer> connectTimer;
    std::unique_ptr<toolkit::Timer> readyTimer;
    QList<QMetaObject::Connection> links;
    QString failure;
    const Outcome outcome =
        co_await toolkit::CallbackAwaiter<Outcome>([&](std::function<void(Outcome)> done) {
            // Shared by the copies of `once` in the three signal links and the two timers. The
            // first outcome empties the function, so later ones find nothing to call.
            auto finish = std::make_shared<std::function<void(Outcome)>>(std::move(done));
            // Resume in a later turn, never inside the socket's own signal:
            // the coroutine may destroy the socket as soon as it resumes.
            auto once = [finish](Outcome o) {
                if (auto f = std::exchange(*finish, {})) {
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(), [f = std::move(f), o] { f(o); },
                        Qt::QueuedConnection);
                }
            };
            links << QObject::connect(socket, &QWebSocket::connected, socket, [once, self] {
                // Set inside the signal, not on resumption: a message or a close that arrives
                // before the coroutine resumes is then already an event and lands in the backlog.
                self->opened_ = true;
                once(Outcome::Connected);
            });
            links << QObject::connect(
                socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
                [once, socket, &failure](QAbstractSocket::SocketError) {
                    failure = socket->errorString();
                    once(Outcome::Failed);
                });
            links << QObject::connect(socket, &QWebSocket::disconnected, socket, [once, &failure] {
                if (failure.isEmpty())
                    failure = QStringLiteral("connection closed during handshake");
                once(Outcome::Failed);
            });
            // Both timers start now and report the same outcome, so the shorter limit decides;
            // with the default options that is the 12 s one.
            connectTimer =
                clock->singleShot(options.connectTimeout, [once] { once(Outcome::TimedOut); });
            readyTimer =
                clock->singleShot(options.readyTimeout, [once] { once(Outcome::TimedOut); });
            // Started last, once the links and timers that report its outcome are in place.
            socket->open(request);
        });
    // These handlers hold a reference to `failure`, a local of this coroutine, so they must not
    // outlive it.
    for (const auto &link : links) QObject::disconnect(link);
    connectTimer.reset();
    readyTimer.reset();

    if (outcome == Outcome::TimedOut) {
        socket->abort();
        throw AppError(AppError::Kind::Timeout,
                       QStringLiteral("WebSocket connection to %1 timed out")
                           .arg(url.toString(QUrl::RemoveQuery)));
    }
    if (outcome == Outcome::Failed) {
        socket->abort();
        throw AppError(AppError::Kind::Socket,
                       QStringLiteral("WebSocket connection to %1 failed: %2")
                           .arg(url.toString(QUrl::RemoveQuery), failure));
    }

    connection->startKeepAlive();
    co_return connection;
}

void WebSocketConnection::startKeepAlive() {
    if (options_.pingInterval.count() <= 0) return;
    // Each tick first checks the ping of the tick before. With the default 20 s, a ping sent at 20
    // s and still unanswered at 40 s ends the connection. Only a pong clears awaitingPong_;
    // ordinary messages do not.
    pingTimer_ = clock_->periodic(options_.pingInterval, [this] {
        if (ended_) return;
        if (awaitingPong_) {
            // The peer stopped answering: treat the connection as lost.
            deliver({Event::Error, {}, false, QStringLiteral("keep-alive ping was not answered")});
            // The resulting disconnected signal delivers Done, so the listener gets the error
            // first and the end after it.
            socket_.abort();
            return;
        }
        awaitingPong_ = true;
        socket_.ping();
    });
}

toolkit::Subscription WebSocketConnection::listen(Handlers handlers) {
    auto shared = std::make_shared<Handlers>(std::move(handlers));
    handlers_ = shared;
    if (!backlog_.empty()) {
        // Queued so that listen() returns its subscription before the first held event reaches the
        // handlers.
        QMetaObject::invokeMethod(this, &WebSocketConnection::flushBacklog, Qt::QueuedConnection);
    }
    QPointer<WebSocketConnection> self(this);
    // Cancelling compares the handlers by identity, so an old subscription cannot remove a newer
    // listener. The QPointer lets the subscription outlive the connection.
    return toolkit::Subscription([self, shared] {
        if (self && self->handlers_ == shared) self->handlers_.reset();
    });
}

void WebSocketConnection::flushBacklog() {
    // handlers_ is read again on each pass: a callback may cancel its subscription, and what is
    // left then stays held for the next listener.
    while (handlers_ && !backlog_.empty()) {
        Event event = std::move(backlog_.front());
        backlog_.pop_front();
        dispatch(std::move(event));
    }
}

void WebSocketConnection::deliver(Event event) {
    if (event.kind == Event::Done) {
        if (ended_) return;
        // Set even when the event is only held, so a connection that closed before anyone listened
        // already refuses to send.
        ended_ = true;
        pingTimer_.reset();
    }
    // A peer that closes at once (a refusal with its reason) ends the
    // connection before anyone listens; that end is held like a message.
    if (!handlers_) {
        backlog_.push_back(std::move(event));
        return;
    }
    dispatch(std::move(event));
}

void WebSocketConnection::dispatch(Event event) {
    // Keep the handlers alive: a handler may cancel its own subscription.
    const std::shared_ptr<Handlers> handlers = handlers_;
    // Both callers have checked that handlers_ is set. errored_ is never cleared, so a later
    // listener with cancelOnError gets nothing either.
    if (errored_ && handlers->cancelOnError) return;
    switch (event.kind) {
        case Event::Message:
            if (handlers->onMessage) handlers->onMessage(event.data, event.binary);
            break;
        case Event::Error:
            errored_ = true;
            if (handlers->onError) handlers->onError(AppError(AppError::Kind::Socket, event.error));
            // onError may have called listen() itself; the comparison keeps that new listener in
            // place.
            if (handlers->cancelOnError && handlers_ == handlers) handlers_.reset();
            break;
        case Event::Done:
            if (handlers->onDone) handlers->onDone();
            break;
    }
}

void WebSocketConnection::sendBinary(const QByteArray &data) {
    if (!isOpen()) return;
    socket_.sendBinaryMessage(data);
    // Out now rather than on a later turn of the event loop: audio goes out
    // ten times a second per speaker, and each deferred write cost the main
    // thread a turn of its own.
    socket_.flush();
}

void WebSocketConnection::sendText(const QString &text) {
    if (isOpen()) socket_.sendTextMessage(text);
}

bool WebSocketConnection::isOpen() const {
    return !ended_ && socket_.state() == QAbstractSocket::ConnectedState;
}

QCoro::Task<void> WebSocketConnection::close() {
    // No ping may go unanswered and report an error while the close handshake is running.
    pingTimer_.reset();
    if (socket_.state() == QAbstractSocket::UnconnectedState) co_return;
    std::unique_ptr<toolkit::Timer> deadline;
    QMetaObject::Connection link;
    toolkit::CallbackAwaiter<bool> closing([&](std::function<void(bool)> done) {
        auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));
        auto once = [finish](bool closed) {
            if (auto f = std::exchange(*finish, {})) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [f = std::move(f), closed] { f(closed); },
                    Qt::QueuedConnection);
            }
        };
        // The constructor's own link to this signal stays active, so the listener still gets Done
        // for a close started here.
        link = QObject::connect(&socket_, &QWebSocket::disconnected, this, [once] { once(true); });
        deadline = clock_->singleShot(options_.closeTimeout, [once] { once(false); });
        socket_.close(QWebSocketProtocol::CloseCodeNormal);
    });
    co_await scope_.guard(std::move(closing));
    QObject::disconnect(link);
    deadline.reset();
    // Reached with a live socket when the deadline came first; the peer's reply is no longer
    // waited for.
    if (socket_.state() != QAbstractSocket::UnconnectedState) socket_.abort();
}
