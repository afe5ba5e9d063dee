/*
 * Serves scripted HTTP replies and WebSocket connections on the loopback interface, inside the
 * test's own event loop. A plain request is recorded, matched to a queued or default reply by
 * nextReply(), and passed to carryOut(), which parks it or has act() write the answer from a later
 * turn. Upgrade requests skip that path: handleRequest() accepts them, or leaves the refusal to
 * missingHandler(), and takeWebSockets() wraps the accepted ones. Since client and server share
 * one thread, the waiting methods pump events instead of blocking. Scripts should be in place
 * before the request arrives, because the reply is chosen at that moment.
 */
#include "loopback_backend.h"

#include "event_loop.h"
#include "src/services/app_error.h"
#include "src/services/json.h"

#include <QHttpServerRequest>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace testsupport {

using toolkit::Value;
using toolkit::ValueMap;

namespace {

// Only what the client under test may need to print; clients do not care.
QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Status";
    }
}

// The length is passed apart from the body so that a truncated reply can announce more than it
// sends. Status 404 with no headers and length 0 gives the status line "HTTP/1.1 404 Not Found",
// then "content-length: 0" and the blank line that ends the head.
QByteArray responseHead(int status, const QList<std::pair<QByteArray, QByteArray>> &headers,
                        qint64 contentLength) {
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[name, value] : headers) head += name + ": " + value + "\r\n";
    head += "content-length: " + QByteArray::number(contentLength) + "\r\n\r\n";
    return head;
}

// An empty path or method matches everything, which lets the request queries leave either one out.
// The path is compared exactly and without its query string.
bool matches(const RecordedRequest &request, const QString &path, const QByteArray &method) {
    return (path.isEmpty() || request.path == path) &&
           (method.isEmpty() || request.method.compare(method, Qt::CaseInsensitive) == 0);
}

}  // namespace

// --- RecordedRequest ---

bool RecordedRequest::hasHeader(const QByteArray &name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// Returns the first match when a header is repeated. An absent header and an empty one both give
// an empty array; hasHeader() tells them apart.
QByteArray RecordedRequest::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

Value RecordedRequest::json() const {
    try {
        return Json::decode(body);
    } catch (const AppError &) {
        // Marks the test as failed but lets it run on with an empty Value, so later checks on the
        // result may fail as well.
        ADD_FAILURE() << "request body is not JSON: " << body.toStdString();
        return Value();
    }
}

// --- ScriptedReply ---

ScriptedReply ScriptedReply::respond(int status, QByteArray body,
                                     QList<std::pair<QByteArray, QByteArray>> headers) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers = std::move(headers);
    return reply;
}

ScriptedReply ScriptedReply::json(int status, const Value &value) {
    QByteArray body;
    try {
        body = Json::encode(value);
    } catch (const AppError &error) {
        // The reply is still built, with an empty body, so the client gets an answer while the
        // test is marked as failed.
        ADD_FAILURE() << "scripted reply is not JSON: " << error.what();
    }
    return respond(status, body, {{"content-type", "application/json"}});
}

ScriptedReply ScriptedReply::text(int status, const QString &text) {
    return respond(status, text.toUtf8(), {{"content-type", "text/plain; charset=utf-8"}});
}

ScriptedReply ScriptedReply::hold() {
    ScriptedReply reply;
    reply.kind = Kind::Hold;
    return reply;
}

ScriptedReply ScriptedReply::drop() {
    ScriptedReply reply;
    reply.kind = Kind::Drop;
    return reply;
}

// Announces announcedLength but sends just partialBody and then closes. With a body of 3 bytes and
// a length of 10, the client reads 3 bytes and loses the connection while waiting for the other 7.
ScriptedReply ScriptedReply::truncate(int status, QByteArray partialBody, qint64 announcedLength) {
    ScriptedReply reply;
    reply.kind = Kind::Truncate;
    reply.status = status;
    reply.body = std::move(partialBody);
    reply.announcedLength = announcedLength;
    return reply;
}

// The handler is run by carryOut() when the request arrives, and its result is then treated like
// any scripted reply.
ScriptedReply ScriptedReply::dynamic(
    std::function<ScriptedReply(const RecordedRequest &)> handler) {
    ScriptedReply reply;
    reply.kind = Kind::Dynamic;
    reply.handler = std::move(handler);
    return reply;
}

// Works on a copy, so one base reply can be queued with several different delays.
ScriptedReply ScriptedReply::after(std::chrono::milliseconds wait) const {
    ScriptedReply reply = *this;
    reply.delay = wait;
    return reply;
}

// --- LoopbackWebSocket ---

LoopbackWebSocket::LoopbackWebSocket(std::unique_ptr<QWebSocket> socket, QObject *parent)
    : QObject(parent), socket_(std::move(socket)) {
    url_ = socket_->requestUrl();
    // The handshake details are copied now, so path and headers stay available after the
    // connection has ended.
    const QNetworkRequest request = socket_->request();
    for (const QByteArray &name : request.rawHeaderList()) {
        headers_.append({name.toLower(), request.rawHeader(name)});
    }
    // Text and binary messages share one list, which keeps their order of arrival across both
    // kinds. Text is stored as UTF-8 and converted back in textMessages().
    connect(socket_.get(), &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        messages_.append({false, text.toUtf8()});
        Q_EMIT messageReceived();
    });
    connect(socket_.get(), &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray &data) {
                messages_.append({true, data});
                Q_EMIT messageReceived();
            });
    connect(socket_.get(), &QWebSocket::disconnected, this, [this] {
        connected_ = false;
        Q_EMIT disconnected();
    });
    // The socket arrives after its handshake, so no connected signal will follow and the state has
    // to be read directly.
    connected_ = socket_->state() == QAbstractSocket::ConnectedState;
}

LoopbackWebSocket::~LoopbackWebSocket() {
    // Cut the signals first: abort() can emit disconnected, and the handler would then emit from
    // an object that is being destroyed.
    socket_->disconnect(this);
    socket_->abort();
}

QByteArray LoopbackWebSocket::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers_) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

QList<QByteArray> LoopbackWebSocket::binaryMessages() const {
    QList<QByteArray> result;
    for (const Message &message : messages_) {
        if (message.binary) result.append(message.data);
    }
    return result;
}

QStringList LoopbackWebSocket::textMessages() const {
    QStringList result;
    for (const Message &message : messages_) {
        if (!message.binary) result.append(QString::fromUtf8(message.data));
    }
    return result;
}

bool LoopbackWebSocket::isConnected() const {
    return connected_;
}

QWebSocketProtocol::CloseCode LoopbackWebSocket::peerCloseCode() const {
    return socket_->closeCode();
}

void LoopbackWebSocket::sendText(const QString &text) {
    socket_->sendTextMessage(text);
}

void LoopbackWebSocket::sendBinary(const QByteArray &data) {
    socket_->sendBinaryMessage(data);
}

void LoopbackWebSocket::close(QWebSocketProtocol::CloseCode code, const QString &reason) {
    socket_->close(code, reason);
}

// Skips the closing handshake that close() performs, so the peer sees the connection break off.
void LoopbackWebSocket::abort() {
    socket_->abort();
}

// Incoming messages stop along with the pings, while sending still works. The slots are not
// remembered, so reading cannot be resumed. Does nothing if no TCP socket was matched to this
// connection.
void LoopbackWebSocket::stall() {
    // QWebSocket answers pings itself and offers no switch for it; the only
    // way to keep a ping unanswered is to stop it from reading the TCP socket
    // it was upgraded from.
    if (transport_) QObject::disconnect(transport_, &QIODevice::readyRead, nullptr, nullptr);
}

// --- LoopbackBackend ---

LoopbackBackend::LoopbackBackend(QObject *parent) : QAbstractHttpServer(parent) {
    // A refused upgrade makes Qt warn about a missing handler; that is the
    // point of refusing, not a fault.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this,
            &LoopbackBackend::takeWebSockets);
}

LoopbackBackend::~LoopbackBackend() {
    for (Held &held : held_) {
        if (held.socket) held.socket->abort();
    }
    // The connections are children of this object, but they are deleted here so that they go
    // before the base class destroys the listening server and its TCP sockets.
    qDeleteAll(webSockets_);
    webSockets_.clear();
}

// Port 0 lets the system pick a free port. listen() returns the port in use, or 0 on failure,
// which is why the result doubles as the success flag.
bool LoopbackBackend::start(quint16 port) {
    port_ = listen(QHostAddress::LocalHost, port);
    return port_ != 0;
}

// Takes a descriptor the caller has already bound, so a test can know the port before the server
// accepts connections. The socket is put into the listening state first because QTcpServer can
// only adopt a listening one.
bool LoopbackBackend::startOnBoundSocket(int descriptor) {
    if (::listen(descriptor, SOMAXCONN) != 0) return false;
    auto *server = new QTcpServer(this);
    if (!server->setSocketDescriptor(descriptor)) {
        delete server;
        return false;
    }
    // Comes after the descriptor is adopted, since bind() expects a server that is already
    // listening.
    bind(server);
    port_ = server->serverPort();
    return port_ != 0;
}

// Meaningful once a start method has set the port. The host is the numeric IPv4 loopback, matching
// where start() listens, so no name lookup can lead the client to IPv6.
QUrl LoopbackBackend::origin() const {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port_);
    return url;
}

QString LoopbackBackend::apiBase() const {
    return origin().toString() + QStringLiteral("/api");
}

// The method is upper-cased to match the recorded requests. The path must match exactly and holds
// no query, so requests that differ just in their query share one queue.
void LoopbackBackend::enqueue(const QByteArray &method, const QString &path, ScriptedReply reply) {
    queued_[{method.toUpper(), path}].push_back(std::move(reply));
}

// Unlike a queued reply, a default is not used up; it answers whenever the route's queue is empty.
void LoopbackBackend::setDefault(const QByteArray &method, const QString &path,
                                 ScriptedReply reply) {
    defaults_[{method.toUpper(), path}] = std::move(reply);
}

void LoopbackBackend::clearScript() {
    queued_.clear();
    defaults_.clear();
}

// Counts the held requests whose client is still connected; entries of clients that gave up stay
// in the list until releaseHeld() or dropHeld() removes them.
int LoopbackBackend::heldCount() const {
    int count = 0;
    for (const Held &held : held_) {
        if (held.socket && held.socket->state() == QAbstractSocket::ConnectedState) ++count;
    }
    return count;
}

// Answers the oldest held request that still has a client. If three are held and the first client
// has gone, the first is discarded, the second answered and the third kept. The reply goes
// straight to act(), so a delay set with after() has no effect here. Returns false when no live
// request was left.
bool LoopbackBackend::releaseHeld(const ScriptedReply &reply) {
    while (!held_.empty()) {
        const QPointer<QTcpSocket> socket = held_.front().socket;
        held_.pop_front();
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) continue;
        act(reply, socket);
        return true;
    }
    return false;
}

void LoopbackBackend::dropHeld() {
    for (Held &held : held_) {
        if (held.socket) held.socket->abort();
    }
    held_.clear();
}

QList<RecordedRequest> LoopbackBackend::requests(const QString &path,
                                                 const QByteArray &method) const {
    QList<RecordedRequest> result;
    for (const RecordedRequest &request : requests_) {
        if (matches(request, path, method)) result.append(request);
    }
    return result;
}

int LoopbackBackend::requestCount(const QString &path, const QByteArray &method) const {
    return static_cast<int>(requests(path, method).size());
}

RecordedRequest LoopbackBackend::lastRequest(const QString &path, const QByteArray &method) const {
    const QList<RecordedRequest> found = requests(path, method);
    if (found.isEmpty()) {
        ADD_FAILURE() << "no request " << method.toStdString() << " " << path.toStdString();
        return {};
    }
    return found.last();
}

// Counts the whole recorded history, not just new arrivals: with 2 matching requests already
// recorded, waiting for 2 returns at once, and waiting for the next one takes n = 3.
bool LoopbackBackend::waitForRequests(int n, std::chrono::milliseconds deadline,
                                      const QString &path, const QByteArray &method) const {
    return pumpUntil([&] { return requestCount(path, method) >= n; }, deadline);
}

// Prefixes add up over calls, and an empty prefix accepts every path.
void LoopbackBackend::acceptWebSockets(const QString &pathPrefix) {
    webSocketPrefixes_.append(pathPrefix);
}

// Holds one rule at a time: another call replaces the count, status and prefix instead of adding
// to them. The refused path must also be accepted by acceptWebSockets(), otherwise the client gets
// 404 and the count is not used up.
void LoopbackBackend::refuseNextWebSockets(int n, int status, const QString &pathPrefix) {
    refuseWebSockets_ = n;
    refuseStatus_ = status;
    refusePrefix_ = pathPrefix;
}

QList<LoopbackWebSocket *> LoopbackBackend::webSockets(const QString &pathPrefix) const {
    QList<LoopbackWebSocket *> result;
    for (LoopbackWebSocket *socket : webSockets_) {
        if (socket->path().startsWith(pathPrefix)) result.append(socket);
    }
    return result;
}

// Closed connections count too, because disconnecting does not take them out of the list. To wait
// for a reconnect after one connection, pass 2.
bool LoopbackBackend::waitForWebSockets(int n, std::chrono::milliseconds deadline,
                                        const QString &pathPrefix) const {
    return pumpUntil([&] { return webSockets(pathPrefix).size() >= n; }, deadline);
}

bool LoopbackBackend::isWebSocketPath(const QString &path) const {
    for (const QString &prefix : webSocketPrefixes_) {
        if (path.startsWith(prefix)) return true;
    }
    return false;
}

// Qt HttpServer 6.4 calls handleRequest before it looks at an upgrade. For a
// WebSocket upgrade, returning true without writing anything lets it hand the
// socket to its WebSocket server (newWebSocketConnection follows); returning
// false makes it call missingHandler with the socket still open, where an
// error status refuses the upgrade. Writing a status and returning true would
// still upgrade the socket behind the client's back, so refusals go through
// missingHandler. Checked by experiment against Qt 6.4.2.
bool LoopbackBackend::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) {
    const QUrl url = request.url();
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        // A path nobody accepted is left to missingHandler(), which answers it with 404.
        if (!isWebSocketPath(url.path())) return false;
        if (refuseWebSockets_ > 0 && url.path().startsWith(refusePrefix_)) {
            --refuseWebSockets_;
            ++refusedWebSockets_;
            return false;
        }
        return true;
    }

    // Upgrades have returned by now, so the recorded requests are plain HTTP ones.
    RecordedRequest recorded;
    // The enumerator's name becomes the method text: Get turns into GET, the form used in the
    // route keys.
    recorded.method = QVariant::fromValue(request.method()).toString().toUpper().toLatin1();
    recorded.path = url.path();
    recorded.query = QUrlQuery(url);
    // Keeps the percent escapes, so a test can check how the client encoded its query and not just
    // what it decodes to.
    recorded.rawQuery = url.query(QUrl::FullyEncoded);
    for (const auto &[name, value] : request.headers()) {
        recorded.headers.append({name.toLower(), value});
    }
    recorded.body = request.body();
    // Recorded before the reply is chosen, so a dynamic handler already finds its own request in
    // requests().
    requests_.append(recorded);

    carryOut(nextReply(recorded), recorded, socket);
    // Emitted after carryOut(), so a listener already finds a held request in heldCount().
    Q_EMIT requestReceived();
    // Tells Qt the request is taken, even though the answer is written later or, for a held
    // request, perhaps not at all.
    return true;
}

void LoopbackBackend::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) {
    // Tells the two kinds of refusal apart by path alone: an accepted path got here through the
    // refusal count, another one because no prefix matched. After refuseNextWebSockets with n = 1
    // and status 503, the first upgrade gets 503 and the next one is let through.
    const int status = isWebSocketPath(request.url().path()) ? refuseStatus_ : 404;
    socket->write(responseHead(status, {}, 0));
    socket->disconnectFromHost();
}

ScriptedReply LoopbackBackend::nextReply(const RecordedRequest &request) {
    const RouteKey key{request.method, request.path};
    // A used-up queue stays in the map as an empty deque, so finding the key is not enough.
    if (auto queued = queued_.find(key); queued != queued_.end() && !queued->second.empty()) {
        ScriptedReply reply = std::move(queued->second.front());
        queued->second.pop_front();
        return reply;
    }
    if (auto fallback = defaults_.find(key); fallback != defaults_.end()) return fallback->second;
    // An unscripted route gets a readable 404 instead of leaving the client to run into its
    // time-out.
    return ScriptedReply::json(404, ValueMap{{"error", "Not found"}, {"ok", false}});
}

void LoopbackBackend::carryOut(ScriptedReply reply, const RecordedRequest &request,
                               QTcpSocket *socket) {
    if (reply.kind == ScriptedReply::Kind::Dynamic) {
        // The result goes through carryOut() again, so a handler may return a held, dropped or
        // even another dynamic reply.
        ScriptedReply computed = reply.handler(request);
        // A delay chosen by the handler wins. An outer delay of 50 ms applies when the computed
        // reply has 0, while a computed 20 ms stays 20 ms.
        if (computed.delay.count() == 0) computed.delay = reply.delay;
        carryOut(std::move(computed), request, socket);
        return;
    }
    // Decided before the timer, so a delay on a held reply is ignored. Just the socket is kept,
    // guarded in case the client disconnects meanwhile.
    if (reply.kind == ScriptedReply::Kind::Hold) {
        held_.push_back({QPointer<QTcpSocket>(socket)});
        return;
    }
    // Always from a later turn of the event loop, so that closing the socket
    // never happens inside Qt's request parsing.
    const QPointer<QTcpSocket> guard(socket);
    // The timer is tied to this object and dies with it; the guard covers a client that hangs up
    // during the delay.
    QTimer::singleShot(reply.delay, this, [this, reply = std::move(reply), guard] {
        if (guard) act(reply, guard);
    });
}

void LoopbackBackend::act(const ScriptedReply &reply, QTcpSocket *socket) {
    switch (reply.kind) {
        case ScriptedReply::Kind::Respond:
            // The connection stays open, so the client can send its next request over it.
            socket->write(responseHead(reply.status, reply.headers, reply.body.size()) +
                          reply.body);
            return;
        case ScriptedReply::Kind::Drop:
            // Closes at once without writing a byte, so the client sees a lost connection and no
            // HTTP status.
            socket->abort();
            return;
        case ScriptedReply::Kind::Truncate:
            socket->write(responseHead(reply.status, reply.headers, reply.announcedLength) +
                          reply.body);
            // Unlike abort(), this lets the bytes just written go out before the connection
            // closes, so the client does receive the partial body.
            socket->disconnectFromHost();
            return;
        case ScriptedReply::Kind::Hold:
            // Reached when a held request is released with another hold: it goes to the back of
            // the line.
            held_.push_back({QPointer<QTcpSocket>(socket)});
            return;
        case ScriptedReply::Kind::Dynamic:
            // A handler needs the recorded request, but a held entry keeps just the socket.
            ADD_FAILURE() << "a dynamic reply cannot be released to a held request";
            return;
    }
}

void LoopbackBackend::takeWebSockets() {
    // One signal may stand for several waiting connections, so all of them are taken.
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        if (!socket) break;
        // The upgraded TCP socket stays a child of the listening QTcpServer;
        // only its ports tell which one carries this WebSocket.
        QTcpSocket *transport = nullptr;
        for (QTcpSocket *tcp : findChildren<QTcpSocket *>()) {
            // Both ends are on one machine, so the client's port separates the connections: with
            // clients on ports 50001 and 50002 and one server port, just one TCP socket fits each
            // WebSocket. Without a match the transport stays null.
            if (tcp->peerPort() == socket->peerPort() && tcp->localPort() == socket->localPort()) {
                transport = tcp;
            }
        }
        auto *connection = new LoopbackWebSocket(std::move(socket), this);
        // Set before stall(), which works on the transport.
        connection->transport_ = transport;
        // Stalled before anyone hears of the connection, so there is no moment in which a ping
        // could still be answered.
        if (stallWebSockets_) connection->stall();
        // Added to the list before it is announced, so the signal's receivers and onWebSocket
        // already find it in webSockets().
        webSockets_.append(connection);
        Q_EMIT webSocketConnected(connection);
        if (onWebSocket) onWebSocket(connection);
    }
}

}  // namespace testsupport
