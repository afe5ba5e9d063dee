/*
 * Joins each accepted client to its own upstream socket. Bytes from either end go into a buffer
 * for their direction, and deliver() empties the buffers when the route is open, so a blackhole is
 * simply a time when they are not emptied. Pairs stay in pairs_ until the relay is destroyed,
 * which keeps the raw pointers in the signal handlers valid. The functions at the end parse the
 * client bytes that were logged on delivery.
 */
#include "tcp_relay.h"

#include <QtEndian>

namespace testsupport {

struct TcpRelay::Pair {
    QPointer<QTcpSocket> client;
    QPointer<QTcpSocket> upstream;
    // Bytes not yet delivered: the client's until the upstream connection is
    // up, both ways while the route is blackholed.
    QByteArray towardsUpstream;
    QByteArray towardsClient;
    std::shared_ptr<Connection> log;
    bool closed = false;
};

TcpRelay::TcpRelay() {
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

TcpRelay::~TcpRelay() {
    // Deletes the sockets while pairs_ still exists. Client sockets are children of server_, which
    // is destroyed after pairs_, and their handlers use raw Pair pointers.
    for (const auto &pair : pairs_) {
        delete pair->client.data();
        delete pair->upstream.data();
    }
}

quint16 TcpRelay::listen() {
    return server_.listen(QHostAddress::LocalHost, 0) ? server_.serverPort() : 0;
}

void TcpRelay::setBlackholed(bool blackholed) {
    blackholed_ = blackholed;
    if (blackholed_) return;
    // Held bytes would otherwise wait until new data triggered a delivery.
    for (const auto &pair : pairs_) deliver(*pair);
}

void TcpRelay::accept() {
    while (QTcpSocket *client = server_.nextPendingConnection()) {
        auto pair = std::make_shared<Pair>();
        pair->client = client;
        pair->upstream = new QTcpSocket();
        pair->log = std::make_shared<Connection>();
        pairs_.push_back(pair);
        log_.push_back(pair->log);
        QTcpSocket *upstream = pair->upstream;
        Pair *raw = pair.get();
        std::weak_ptr<Pair> weak = pair;
        QObject::connect(client, &QTcpSocket::readyRead, this,
                         [this, raw, client, upstream] { forward(*raw, client, upstream, true); });
        QObject::connect(upstream, &QTcpSocket::readyRead, this,
                         [this, raw, client, upstream] { forward(*raw, upstream, client, false); });
        // Sends what the client wrote while the upstream was still connecting. The flag is set
        // even during a blackhole, because the upstream connection is opened regardless.
        QObject::connect(upstream, &QTcpSocket::connected, this, [this, raw] {
            raw->log->upstreamReached = true;
            deliver(*raw);
        });
        const auto end = [this, weak] {
            if (auto strong = weak.lock()) close(strong);
        };
        QObject::connect(client, &QTcpSocket::disconnected, this, end);
        QObject::connect(upstream, &QTcpSocket::disconnected, this, end);
        // A refused connection reports an error without a disconnected signal, so this is what
        // closes the client then.
        QObject::connect(upstream, &QTcpSocket::errorOccurred, this, end);
        upstream->connectToHost(QHostAddress::LocalHost, upstreamPort_);
    }
}

void TcpRelay::forward(Pair &pair, QTcpSocket *from, QTcpSocket *, bool fromClient) {
    const QByteArray bytes = from->readAll();
    if (pair.closed) return;
    (fromClient ? pair.towardsUpstream : pair.towardsClient) += bytes;
    deliver(pair);
}

void TcpRelay::deliver(Pair &pair) {
    if (blackholed_ || pair.closed) return;
    if (pair.upstream && pair.upstream->state() == QAbstractSocket::ConnectedState &&
        !pair.towardsUpstream.isEmpty()) {
        // Logged only at this point, so bytes held back or lost never appear in sent.
        pair.log->sent += pair.towardsUpstream;
        pair.upstream->write(std::exchange(pair.towardsUpstream, QByteArray()));
    }
    if (pair.client && !pair.towardsClient.isEmpty()) {
        pair.client->write(std::exchange(pair.towardsClient, QByteArray()));
    }
}

void TcpRelay::close(const std::shared_ptr<Pair> &pair) {
    if (pair->closed) return;
    // Over a working route what one end sent before it closed still arrives;
    // over a dead one it is lost with the connection.
    deliver(*pair);
    // Set after deliver(), which ignores closed pairs, and before disconnectFromHost(), which can
    // emit disconnected at once and re-enter this method.
    pair->closed = true;
    if (pair->client) pair->client->disconnectFromHost();
    if (pair->upstream) pair->upstream->disconnectFromHost();
}

QByteArray requestLine(const QByteArray &raw) {
    const qsizetype end = raw.indexOf("\r\n");
    return end < 0 ? QByteArray() : raw.left(end);
}

// Frames other than binary ones are skipped but still move the position on. For example, 0x82 0x83
// starts a masked binary frame of 3 bytes: 2 header bytes, 4 mask bytes and the payload, so the
// position moves by 9.
QList<QByteArray> clientBinaryFrames(const QByteArray &raw) {
    QList<QByteArray> frames;
    qsizetype at = raw.indexOf("\r\n\r\n");
    if (at < 0) return frames;
    at += 4;
    const auto *bytes = reinterpret_cast<const uchar *>(raw.constData());
    while (raw.size() - at >= 2) {
        const int opcode = bytes[at] & 0x0f;
        const bool masked = bytes[at + 1] & 0x80;
        quint64 length = bytes[at + 1] & 0x7f;
        qsizetype header = 2;
        // A length of 126 or 127 means that the real one follows in 2 or 8 bytes. A 3200-byte
        // payload uses 126, giving a 4-byte header, or 8 with the mask.
        if (length == 126) {
            if (raw.size() - at < 4) break;
            length = qFromBigEndian<quint16>(bytes + at + 2);
            header = 4;
        } else if (length == 127) {
            if (raw.size() - at < 10) break;
            length = qFromBigEndian<quint64>(bytes + at + 2);
            header = 10;
        }
        const qsizetype maskAt = at + header;
        if (masked) header += 4;
        if (quint64(raw.size() - at - header) < length) break;  // cut off by the fault
        QByteArray payload = raw.mid(at + header, qsizetype(length));
        if (masked) {
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = char(payload[i] ^ raw[maskAt + i % 4]);
        }
        if (opcode == 0x2) frames << payload;
        at += header + qsizetype(length);
    }
    return frames;
}

}  // namespace testsupport
