#pragma once

#include "toolkit/value.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketProtocol>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTcpSocket;

namespace testsupport {

// One HTTP request as the loopback backend received it.
struct RecordedRequest {
    QByteArray method;  // "GET", "POST", ...
    QString path;       // decoded path, e.g. "/api/session/start"
    QUrlQuery query;
    QString rawQuery;  // the query exactly as sent (still percent-encoded)
    QList<std::pair<QByteArray, QByteArray>> headers;  // names in lower case, in order
    QByteArray body;

    bool hasHeader(const QByteArray &name) const;
    // The first header of that (case-insensitive) name, or an empty array.
    QByteArray header(const QByteArray &name) const;
    // The body decoded as JSON; a test failure and a null value when it is not.
    toolkit::Value json() const;
};

// What the backend does with one request.
struct ScriptedReply {
    enum class Kind {
        Respond,  // status, headers and body
        Hold,     // never answers until released or dropped
        // Closes the connection without a response. Qt's network access
        // manager resends a request whose connection closed before any byte
        // of the response, so one client attempt may arrive more than once;
        // use a default reply rather than a count of queued drops.
        Drop,
        Truncate,  // announces a longer body, sends part of it, closes
        Dynamic,   // computes the reply from the request
    };

    Kind kind = Kind::Respond;
    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Real time to wait before acting (respond, drop or truncate).
    std::chrono::milliseconds delay{0};
    // Truncate: the body length announced in content-length (more than body).
    qint64 announcedLength = 0;
    std::function<ScriptedReply(const RecordedRequest &)> handler;

    static ScriptedReply respond(int status, QByteArray body = {},
                                 QList<std::pair<QByteArray, QByteArray>> headers = {});
    // A JSON body with "content-type: application/json".
    static ScriptedReply json(int status, const toolkit::Value &value);
    static ScriptedReply text(int status, const QString &text);
    static ScriptedReply hold();
    static ScriptedReply drop();
    static ScriptedReply truncate(int status, QByteArray partialBody, qint64 announcedLength);
    static ScriptedReply dynamic(std::function<ScriptedReply(const RecordedRequest &)> handler);
    // The same reply, carried out after a real delay.
    ScriptedReply after(std::chrono::milliseconds wait) const;
};

// One accepted WebSocket connection, as the server side sees it.
class LoopbackWebSocket : public QObject {
    Q_OBJECT
public:
    struct Message {
        bool binary;
        QByteArray data;  // text messages as UTF-8
    };

    explicit LoopbackWebSocket(std::unique_ptr<QWebSocket> socket, QObject *parent = nullptr);
    ~LoopbackWebSocket() override;

    QUrl requestUrl() const { return url_; }
    QString path() const { return url_.path(); }
    QUrlQuery query() const { return QUrlQuery(url_); }
    // A handshake header (case-insensitive name), e.g. "authorization".
    QByteArray header(const QByteArray &name) const;

    // Every message received, in order, and the two kinds separately.
    const QList<Message> &messages() const { return messages_; }
    QList<QByteArray> binaryMessages() const;
    QStringList textMessages() const;

    bool isConnected() const;
    // The close code the peer sent, once the connection has ended.
    QWebSocketProtocol::CloseCode peerCloseCode() const;

    void sendText(const QString &text);
    void sendBinary(const QByteArray &data);
    void close(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal,
               const QString &reason = {});
    // Ends the TCP connection without a closing handshake.
    void abort();
    // Stops reading from the peer, like a server that hangs: pings go
    // unanswered and later messages are neither processed nor recorded.
    void stall();

Q_SIGNALS:
    void messageReceived();
    void disconnected();

private:
    friend class LoopbackBackend;

    std::unique_ptr<QWebSocket> socket_;
    QPointer<QTcpSocket> transport_;  // the upgraded connection, for stall()
    QUrl url_;
    QList<std::pair<QByteArray, QByteArray>> headers_;
    QList<Message> messages_;
    bool connected_ = true;
};

// A scriptable backend on 127.0.0.1 and a random port, for client tests.
//
// HTTP: every request is recorded. Replies are scripted per method and path:
// a queue of one-shot replies consumed in order, then the route's default, and
// 404 {"ok":false,"error":"Not found"} when neither exists.
//
// WebSocket: upgrades whose path starts with an accepted prefix become
// LoopbackWebSocket objects; other upgrades, and refused ones, are answered
// with an HTTP error status.
class LoopbackBackend : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit LoopbackBackend(QObject *parent = nullptr);
    ~LoopbackBackend() override;

    // Listens on 127.0.0.1 and the given port, or a free one for 0.
    bool start(quint16 port = 0);
    // Listens on a socket that is already bound (and so kept from every other
    // program until now), taking it over.
    bool startOnBoundSocket(int descriptor);
    QUrl origin() const;
    QString apiBase() const;  // origin + "/api"

    // --- HTTP script ---
    void enqueue(const QByteArray &method, const QString &path, ScriptedReply reply);
    void setDefault(const QByteArray &method, const QString &path, ScriptedReply reply);
    void clearScript();

    // Requests now held (Hold replies not yet released), oldest first.
    int heldCount() const;
    // Answers the oldest held request (false when none is held).
    bool releaseHeld(const ScriptedReply &reply);
    // Closes the connections of all held requests.
    void dropHeld();

    // --- HTTP record ---
    // An empty filter matches every path; method filter likewise.
    QList<RecordedRequest> requests(const QString &path = {}, const QByteArray &method = {}) const;
    int requestCount(const QString &path = {}, const QByteArray &method = {}) const;
    // The latest matching request; a test failure when there is none.
    RecordedRequest lastRequest(const QString &path = {}, const QByteArray &method = {}) const;
    // Runs the event loop until n matching requests have arrived or the
    // real-time deadline passes.
    bool waitForRequests(int n, std::chrono::milliseconds deadline = std::chrono::seconds(10),
                         const QString &path = {}, const QByteArray &method = {}) const;
    void clearRequests() { requests_.clear(); }

    // --- WebSockets ---
    void acceptWebSockets(const QString &pathPrefix);
    // The next n upgrades whose path starts with pathPrefix (any accepted
    // path when empty) are refused with status.
    void refuseNextWebSockets(int n, int status = 503, const QString &pathPrefix = {});
    // New connections start stalled (see LoopbackWebSocket::stall).
    void setStallWebSockets(bool stall) { stallWebSockets_ = stall; }
    int refusedWebSocketCount() const { return refusedWebSockets_; }
    // Every accepted connection, in order; owned by the backend.
    const QList<LoopbackWebSocket *> &webSockets() const { return webSockets_; }
    QList<LoopbackWebSocket *> webSockets(const QString &pathPrefix) const;
    // Runs the event loop until n connections (on that prefix) exist.
    bool waitForWebSockets(int n, std::chrono::milliseconds deadline = std::chrono::seconds(10),
                           const QString &pathPrefix = {}) const;
    std::function<void(LoopbackWebSocket *)> onWebSocket;

Q_SIGNALS:
    void requestReceived();
    void webSocketConnected(testsupport::LoopbackWebSocket *socket);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    using RouteKey = std::pair<QByteArray, QString>;
    struct Held {
        QPointer<QTcpSocket> socket;
    };

    bool isWebSocketPath(const QString &path) const;
    ScriptedReply nextReply(const RecordedRequest &request);
    void carryOut(ScriptedReply reply, const RecordedRequest &request, QTcpSocket *socket);
    void act(const ScriptedReply &reply, QTcpSocket *socket);
    void takeWebSockets();

    std::map<RouteKey, std::deque<ScriptedReply>> queued_;
    std::map<RouteKey, ScriptedReply> defaults_;
    std::deque<Held> held_;
    QList<RecordedRequest> requests_;
    QStringList webSocketPrefixes_;
    QList<LoopbackWebSocket *> webSockets_;
    int refuseWebSockets_ = 0;
    int refuseStatus_ = 503;
    QString refusePrefix_;
    int refusedWebSockets_ = 0;
    bool stallWebSockets_ = false;
    quint16 port_ = 0;
};

}  // namespace testsupport
