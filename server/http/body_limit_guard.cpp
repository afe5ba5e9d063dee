#include "body_limit_guard.h"

#include "api_router.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace server {

namespace {

constexpr qint64 kMaxHeadBytes = 32 * 1024;
constexpr int kDrainTimeoutMs = 3000;

// Follows the request stream of one connection: accumulates each request
// head, checks its body length, then skips the body.
class RequestFramer : public QObject {
public:
    RequestFramer(QTcpSocket *socket, BodyLimitGuard::LimitLookup limits)
        : QObject(socket), socket_(socket), limits_(std::move(limits)) {
        connect(socket, &QTcpSocket::readyRead, this, &RequestFramer::inspect);
    }

private:
    void inspect() {
        // Runs before the HTTP server's own reader, which consumes everything
        // available; peeking sees exactly the bytes that arrived since.
        QByteArray chunk = socket_->peek(socket_->bytesAvailable());
        while (!chunk.isEmpty() && !stopped_) {
            if (remainingBody_ > 0) {
                const qint64 skip = std::min<qint64>(remainingBody_, chunk.size());
                remainingBody_ -= skip;
                chunk.remove(0, skip);
                continue;
            }
            head_ += chunk;
            chunk.clear();
            const auto end = head_.indexOf("\r\n\r\n");
            if (end < 0) {
                if (head_.size() > kMaxHeadBytes)
                    refuse("-", 431, QStringLiteral("The request headers are too large."), 0);
                return;
            }
            chunk = head_.mid(end + 4);
            const auto head = head_.left(end);
            head_.clear();
            bodyInChunk_ = chunk.size();
            checkHead(head);
        }
    }

    void checkHead(const QByteArray &head) {
        const auto lines = head.split('\n');
        const auto requestLine = lines.value(0).trimmed().split(' ');
        const auto method = requestLine.value(0);
        auto path = requestLine.value(1);
        if (const auto query = path.indexOf('?'); query >= 0) path.truncate(query);
        qint64 length = 0;
        bool chunked = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const auto colon = lines[i].indexOf(':');
            if (colon < 0) continue;
            const auto name = lines[i].left(colon).trimmed().toLower();
            const auto value = lines[i].mid(colon + 1).trimmed();
            if (name == "content-length") {
                bool ok = false;
                length = value.toLongLong(&ok);
                if (!ok || length < 0) length = std::numeric_limits<qint64>::max();
            } else if (name == "transfer-encoding") {
                chunked = value.toLower().contains("chunked");
            } else if (name == "upgrade") {
                // What follows an upgrade is no longer HTTP.
                stopped_ = true;
            }
        }
        if (stopped_) return;
        if (chunked) {
            refuse(method, 411, QStringLiteral("The request must declare its length."), 0);
            return;
        }
        if (length > limits_(method, path)) {
            refuse(method, 413, QStringLiteral("The request body is too large."), length);
            return;
        }
        remainingBody_ = length;
    }

    void refuse(const QByteArray &method, int status, const QString &message,
                qint64 announcedBody) {
        stopped_ = true;
        // Leave the HTTP server out of this connection from here on; it does
        // not get to read the head it would otherwise parse.
        QObject::disconnect(socket_, &QTcpSocket::readyRead, nullptr, nullptr);
        if (socket_->isTransactionStarted()) socket_->commitTransaction();
        const auto body = QJsonDocument(QJsonObject{{"ok", false}, {"error", message}})
                              .toJson(QJsonDocument::Compact);
        const QByteArray reason = status == 413   ? "Payload Too Large"
                                  : status == 411 ? "Length Required"
                                                  : "Request Header Fields Too Large";
        socket_->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                       "\r\nContent-Type: application/json\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        ApiRouter::logRequest(method, QStringLiteral("(refused before reading)"), status, 0);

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
    BodyLimitGuard::LimitLookup limits_;
    QByteArray head_;
    qint64 remainingBody_ = 0;
    qint64 bodyInChunk_ = 0;
    bool stopped_ = false;
};

}  // namespace

BodyLimitGuard::BodyLimitGuard(LimitLookup limits, QObject *parent)
    : QTcpServer(parent), limits_(std::move(limits)) {}

void BodyLimitGuard::incomingConnection(qintptr handle) {
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    // Connected before the HTTP server connects its reader, so it runs first.
    new RequestFramer(socket, limits_);
    addPendingConnection(socket);
}

}  // namespace server
