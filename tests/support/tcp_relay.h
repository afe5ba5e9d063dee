#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

namespace testsupport {

// A TCP relay on 127.0.0.1 between a client and an upstream port, for faults
// of the network between them. It forwards both ways. Blackholed, it keeps
// every connection open and accepts new ones but forwards nothing; like TCP
// retransmitting over a dead route, the bytes are held and delivered in order
// once the route is back, unless an end gives up and closes first (then what
// it had sent is lost). When either end closes, the relay closes the other.
// It keeps what each client sent that was delivered, so a test can see what
// reached the far end.
class TcpRelay : public QObject {
public:
    struct Connection {
        QByteArray sent;  // every byte the client sent that was forwarded
        bool upstreamReached = false;
    };

    TcpRelay();
    ~TcpRelay() override;

    // Listens on an ephemeral port; returns it, or 0 on failure.
    quint16 listen();
    quint16 port() const { return server_.serverPort(); }
    // Connections accepted from now on go to this port.
    void setUpstreamPort(quint16 port) { upstreamPort_ = port; }
    void setBlackholed(bool blackholed);
    bool blackholed() const { return blackholed_; }

    // Every accepted connection, oldest first.
    const std::vector<std::shared_ptr<Connection>> &connections() const { return log_; }

private:
    struct Pair;
    void accept();
    void forward(Pair &pair, QTcpSocket *from, QTcpSocket *to, bool fromClient);
    void deliver(Pair &pair);
    void close(const std::shared_ptr<Pair> &pair);

    QTcpServer server_;
    quint16 upstreamPort_ = 0;
    bool blackholed_ = false;
    std::vector<std::shared_ptr<Pair>> pairs_;
    std::vector<std::shared_ptr<Connection>> log_;
};

// The payloads of the binary WebSocket frames a client sent, in order, from
// the raw bytes of its connection (the upgrade request, then masked frames).
// Fragmented messages are not joined: clients here send each frame whole.
QList<QByteArray> clientBinaryFrames(const QByteArray &raw);
// The request line of the connection's first request ("GET /path?query HTTP/1.1").
QByteArray requestLine(const QByteArray &raw);

}  // namespace testsupport
