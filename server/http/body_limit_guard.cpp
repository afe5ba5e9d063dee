#include "body_limit_guard.h"

#include "api_router.h"
#include "request_head.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <utility>

namespace server {

namespace {

// Runs its action when destroyed with the object it is a child of.
class ConnectionSlot : public QObject {
public:
    ConnectionSlot(QObject *owner, std::function<void()> release)
        : QObject(owner), release_(std::move(release)) {}
    ~ConnectionSlot() override { release_(); }

private:
    std::function<void()> release_;
};

constexpr qint64 kMaxHeadBytes = 32 * 1024;
constexpr int kDrainTimeoutMs = 3000;

QByteArray reasonPhrase(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 421:
            return "Misdirected Request";
        case 408:
            return "Request Timeout";
        case 429:
            return "Too Many Requests";
        case 503:
            return "Service Unavailable";
        default:
            return "Request Header Fields Too Large";
    }
}

// Follows the request stream of one connection: accumulates each request
// head, checks it, then skips the body it announced.
class RequestFramer : public QObject {
public:
    RequestFramer(QTcpSocket *socket, BodyLimitGuard *guard, BodyLimitGuard::RouteLookup routes,
                  BodyLimitGuard::TokenCheck tokens, toolkit::Clock &clock)
        : QObject(socket),
          socket_(socket),
          guard_(guard),
          routes_(std::move(routes)),
          tokens_(std::move(tokens)),
          clock_(clock) {
        connect(socket, &QTcpSocket::readyRead, this, &RequestFramer::inspect);
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            // An upload is in flight until its answer starts.
            if (remainingBody_ == 0) releaseUpload();
            // Once answered, the connection waits for the next request.
            if (!done_ && head_.isEmpty() && remainingBody_ == 0) {
                arm(BodyLimitGuard::kIdleTimeout, [this] { socket_->disconnectFromHost(); });
            }
        });
        armHeadDeadline();
    }
    ~RequestFramer() override { releaseUpload(); }

private:
    void arm(toolkit::Milliseconds delay, std::function<void()> expired) {
        deadline_ = clock_.singleShot(delay, std::move(expired));
    }

    // The head's clock runs from its first byte (or the connection's start)
    // and is not reset by further bytes, so a head sent a byte at a time
    // cannot hold the connection open.
    void armHeadDeadline() {
        arm(BodyLimitGuard::kHeadTimeout, [this] {
            refuse("-", {408, QStringLiteral("The request head did not arrive in time.")}, 0);
        });
    }

    void inspect() {
        if (!socket_->isOpen() || done_) return;
        // Bytes after a finished request start the next head's clock; bytes
        // of a body show that it is still moving.
        if (remainingBody_ > 0) {
            arm(BodyLimitGuard::kIdleTimeout, [this] { socket_->abort(); });
        } else if (head_.isEmpty() && !headPending_) {
            headPending_ = true;
            armHeadDeadline();
        }
        // Runs before the HTTP server's own reader, which takes everything
        // available into its transaction; peeking sees exactly the bytes
        // that arrived since.
        QByteArray chunk = socket_->peek(socket_->bytesAvailable());
        while (!chunk.isEmpty() && !done_) {
            if (remainingBody_ > 0) {
                const qint64 skip = std::min<qint64>(remainingBody_, chunk.size());
                remainingBody_ -= skip;
                chunk.remove(0, skip);
                continue;
            }
            qsizetype scanFrom = std::max<qsizetype>(0, head_.size() - 1);
            head_ += chunk;
            chunk.clear();
            // Empty lines between requests are allowed and skipped.
            while (head_.startsWith("\r\n")) {
                head_.remove(0, 2);
                scanFrom = 0;
            }
            // A bare LF would end a line for the HTTP parser but not for us;
            // refused as soon as it shows, before that parser acts on it.
            // What follows the head is body and may hold anything.
            const auto end = head_.indexOf("\r\n\r\n");
            const auto headEnd = end < 0 ? head_.size() : end + 4;
            for (qsizetype i = scanFrom; i < headEnd; ++i) {
                if (head_[i] == '\n' && (i == 0 || head_[i - 1] != '\r')) {
                    refuse("-", RequestHead::badRequest(), 0);
                    return;
                }
            }
            if (end < 0) {
                if (head_.size() > kMaxHeadBytes) {
                    refuse("-", {431, QStringLiteral("The request headers are too large.")}, 0);
                }
                return;
            }
            chunk = head_.mid(end + 4);
            const auto head = head_.left(end);
            head_.clear();
            headPending_ = false;
            bodyInChunk_ = chunk.size();
            checkHead(head);
        }
        if (done_) return;
        if (remainingBody_ > 0) {
            arm(BodyLimitGuard::kIdleTimeout, [this] { socket_->abort(); });
        } else if (head_.isEmpty()) {
            // The request is with the server; its answer may take a while.
            deadline_.reset();
        }
    }

    void checkHead(const QByteArray &text) {
        const auto parsed = RequestHead::parse(text);
        if (const auto *refusal = std::get_if<RequestHead::Refusal>(&parsed)) {
            refuse(text.left(text.indexOf(' ')), *refusal, 0);
            return;
        }
        const auto &head = std::get<RequestHead>(parsed);
        if (!guard_ || !guard_->allowsHost(head.host)) {
            refuse(head.method,
                   {421, QStringLiteral("This server does not answer for that host name.")},
                   head.length);
            return;
        }
        const auto route = routes_(head.method, head.path);
        if (head.upgrade) {
            if (!route.webSocket || head.method != "GET" || head.length > 0 ||
                *head.upgrade != "websocket") {
                refuse(head.method,
                       {400, QStringLiteral("This address does not take a protocol upgrade.")},
                       head.length);
                return;
            }
            // What follows an accepted upgrade is WebSocket frames; a refused
            // upgrade closes the connection (see ApiRouter::addWebSocket).
            done_ = true;
            deadline_.reset();
            return;
        }
        if (head.length > BodyLimitGuard::kAnonymousBodyLimit) {
            const auto user = tokens_(head.authorization);
            if (!user) {
                refuse(head.method, {401, QStringLiteral("Session authorization is required.")},
                       head.length);
                return;
            }
            if (head.length > route.bodyLimit) {
                refuse(head.method, {413, QStringLiteral("The request body is too large.")},
                       head.length);
                return;
            }
            releaseUpload();
            if (!guard_ || !guard_->claimUpload(*user)) {
                refuse(head.method,
                       {429, QStringLiteral("Two uploads are already in progress. Wait for one "
                                            "to finish and try again.")},
                       head.length);
                return;
            }
            uploadUser_ = *user;
        } else if (head.length > route.bodyLimit) {
            refuse(head.method, {413, QStringLiteral("The request body is too large.")},
                   head.length);
            return;
        }
        remainingBody_ = head.length;
    }

    void releaseUpload() {
        if (uploadUser_.isEmpty()) return;
        if (guard_) guard_->releaseUpload(uploadUser_);
        uploadUser_.clear();
    }

    void refuse(const QByteArray &method, const RequestHead::Refusal &refusal,
                qint64 announcedBody) {
        done_ = true;
        deadline_.reset();
        releaseUpload();
        // Leave the HTTP server out of this connection from here on; it does
        // not get to read the head it would otherwise parse.
        QObject::disconnect(socket_, &QTcpSocket::readyRead, nullptr, nullptr);
        if (socket_->isTransactionStarted()) socket_->commitTransaction();
        const auto body = QJsonDocument(QJsonObject{{"ok", false}, {"error", refusal.message}})
                              .toJson(QJsonDocument::Compact);
        socket_->write("HTTP/1.1 " + QByteArray::number(refusal.status) + ' ' +
                       reasonPhrase(refusal.status) +
                       "\r\nContent-Type: application/json\r\nX-Content-Type-Options: "
                       "nosniff\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        ApiRouter::logRequest(RequestHead::isToken(method) ? method : QByteArray("-"),
                              QStringLiteral("(refused before reading)"), refusal.status, 0);

        // Drain (without keeping) what the client still sends of the body,
        // then close; closing with unread data would reset the connection
        // and could destroy the answer before the client reads it.
        auto drained = std::make_shared<qint64>(bodyInChunk_);
        const qint64 expected = announcedBody;
        QPointer<QTcpSocket> socket = socket_;
        auto finish = [socket] {
            if (socket && socket->state() == QAbstractSocket::ConnectedState)
                socket->disconnectFromHost();
        };
        auto drain = [socket, drained, expected, finish] {
            if (!socket) return;
            *drained += socket->readAll().size();
            if (*drained >= expected) finish();
        };
        socket_->readAll();
        if (*drained >= expected) finish();
        connect(socket_, &QTcpSocket::readyRead, socket_, drain);
        QTimer::singleShot(kDrainTimeoutMs, socket_, finish);
        connect(socket_, &QTcpSocket::disconnected, socket_, &QObject::deleteLater);
    }

    QTcpSocket *socket_;
    QPointer<BodyLimitGuard> guard_;
    BodyLimitGuard::RouteLookup routes_;
    BodyLimitGuard::TokenCheck tokens_;
    toolkit::Clock &clock_;
    std::unique_ptr<toolkit::Timer> deadline_;
    bool headPending_ = true;
    QByteArray head_;
    qint64 remainingBody_ = 0;
    qint64 bodyInChunk_ = 0;
    QString uploadUser_;
    bool done_ = false;
};

}  // namespace

BodyLimitGuard::BodyLimitGuard(RouteLookup routes, TokenCheck tokens, toolkit::Clock &clock,
                               QObject *parent)
    : QTcpServer(parent), routes_(std::move(routes)), tokens_(std::move(tokens)), clock_(clock) {}

void BodyLimitGuard::setConnectionLimits(int perPeer, int total) {
    maxPerPeer_ = perPeer;
    maxConnections_ = total;
}

bool BodyLimitGuard::claimUpload(const QString &userId) {
    auto &count = uploads_[userId];
    if (count >= kUploadsPerUser) return false;
    ++count;
    return true;
}

void BodyLimitGuard::releaseUpload(const QString &userId) {
    auto it = uploads_.find(userId);
    if (it == uploads_.end()) return;
    if (--it.value() <= 0) uploads_.erase(it);
}

void BodyLimitGuard::releaseConnection(const QString &peer) {
    --connections_;
    auto it = connectionsByPeer_.find(peer);
    if (it != connectionsByPeer_.end() && --it.value() <= 0) connectionsByPeer_.erase(it);
}

void BodyLimitGuard::incomingConnection(qintptr handle) {
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    const auto peer = socket->peerAddress().toString();
    if (connections_ >= maxConnections_ || connectionsByPeer_.value(peer) >= maxPerPeer_) {
        // Answered and closed without ever reaching the HTTP server.
        const QByteArray body =
            R"({"ok":false,"error":"Too many connections. Try again shortly."})";
        socket->write(
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        ApiRouter::logRequest("-", QStringLiteral("(too many connections)"), 503, 0);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        return;
    }
    ++connections_;
    ++connectionsByPeer_[peer];
    // The slot goes back when the socket object goes. Not through the
    // socket's destroyed signal: the HTTP server drops every connection of a
    // socket it hands over to a WebSocket, so a child object carries it.
    new ConnectionSlot(socket, [guard = QPointer<BodyLimitGuard>(this), peer] {
        if (guard) guard->releaseConnection(peer);
    });
    // Connected before the HTTP server connects its reader, so it runs first.
    new RequestFramer(socket, this, routes_, tokens_, clock_);
    addPendingConnection(socket);
}

}  // namespace server
