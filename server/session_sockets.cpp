#include "session_sockets.h"

#include <QTimer>
#include <QWebSocket>

#include <algorithm>

namespace server {

QString SessionSockets::stoppedReason(SessionStatus status) {
    if (status == SessionStatus::Exhausted) return QStringLiteral("No interview time remains.");
    if (status == SessionStatus::Ended) return QStringLiteral("The session has ended.");
    if (status == SessionStatus::Paused) return QStringLiteral("The session was paused.");
    return QStringLiteral("This session is not running.");
}

void SessionSockets::refuse(QWebSocket *socket, QObject *owner, const QString &message,
                            QWebSocketProtocol::CloseCode code, const QString &reason) {
    socket->setParent(owner);
    socket->sendTextMessage(message);
    socket->close(code, reason);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    // A client that never answers the close is not waited for.
    QTimer::singleShot(kRefusalCloseDeadlineMs, socket, [socket] { socket->abort(); });
}

SessionSockets::SessionSockets(Metering &metering, toolkit::Clock &clock, QObject *parent)
    : QObject(parent), metering_(metering), clock_(clock) {
    pings_ = clock_.periodic(kPingInterval, [this] { checkAlive(); });
}

SessionSockets::~SessionSockets() {
    pings_.reset();
    for (const auto &entry : std::as_const(entries_)) {
        // The members die before the QObject base drops its connections, so a later socket signal
        // would reach a destroyed hash.
        if (entry.socket) entry.socket->disconnect(this);
    }
}

void SessionSockets::add(QWebSocket *socket, const QString &sessionId, const QString &userId,
                         const QString &familyId) {
    Entry entry;
    entry.socket = socket;
    entry.sessionId = sessionId;
    entry.userId = userId;
    entry.familyId = familyId;
    entry.aliveAtMs = clock_.nowMs();
    entries_.insert(socket, entry);
    metering_.socketOpened(sessionId);
    const auto alive = [this, socket] {
        const auto it = entries_.find(socket);
        if (it == entries_.end()) return;
        it->aliveAtMs = clock_.nowMs();
        it->answered = true;
    };
    connect(socket, &QWebSocket::pong, this, alive);
    connect(socket, &QWebSocket::textMessageReceived, this, alive);
    connect(socket, &QWebSocket::binaryFrameReceived, this, alive);
    // Whichever comes first; a socket deleted while connected sends no
    // disconnected signal, yet must stop counting as activity.
    const auto gone = [this, socket] {
        // Both signals can arrive for one socket. Taking the entry leaves the second an empty one,
        // so the metering hears of the close once.
        const auto entry = entries_.take(socket);
        if (entry.sessionId.isEmpty()) return;
        // A socket dropped for silence stopped being activity when it went
        // silent, not when the deadline noticed.
        metering_.socketClosed(entry.sessionId, entry.dead ? entry.aliveAtMs : clock_.nowMs());
    };
    connect(socket, &QWebSocket::disconnected, this, gone);
    connect(socket, &QObject::destroyed, this, gone);
}

template <typename Match>
void SessionSockets::closeWhere(Match match, QWebSocketProtocol::CloseCode code,
                                const QString &reason) {
    // Matches are picked now and closed later: a socket added in between stays open, and one
    // deleted in between reads as null.
    QList<QPointer<QWebSocket>> closing;
    for (const auto &entry : std::as_const(entries_)) {
        if (entry.socket && match(entry)) closing.append(entry.socket);
    }
    if (closing.isEmpty()) return;
    QMetaObject::invokeMethod(
        this,
        [closing, code, reason] {
            for (const auto &socket : closing) {
                if (socket) socket->close(code, reason);
            }
        },
        Qt::QueuedConnection);
}

void SessionSockets::closeSession(const QString &sessionId, const QString &reason) {
    closeWhere([&](const Entry &e) { return e.sessionId == sessionId; }, kSessionStopped, reason);
}

void SessionSockets::closeSignIn(const QString &familyId, const QString &reason) {
    // An empty id would match every socket that was added without a family.
    if (familyId.isEmpty()) return;
    closeWhere([&](const Entry &e) { return e.familyId == familyId; }, kSignedOut, reason);
}

void SessionSockets::closeUser(const QString &userId, const QString &reason) {
    closeWhere([&](const Entry &e) { return e.userId == userId; }, kSignedOut, reason);
}

qint64 SessionSockets::lastSignOfLife(const QString &sessionId) const {
    qint64 latest = -1;
    for (const auto &entry : entries_) {
        if (entry.sessionId == sessionId) latest = std::max(latest, entry.aliveAtMs);
    }
    return latest;
}

int SessionSockets::count(const QString &sessionId) const {
    int n = 0;
    for (const auto &entry : entries_) n += entry.sessionId == sessionId ? 1 : 0;
    return n;
}

void SessionSockets::checkAlive() {
    // Aborting can emit disconnected at once, which removes the entry, so it waits until the loop
    // over the hash is done.
    QList<QPointer<QWebSocket>> dead;
    for (auto &entry : entries_) {
        if (!entry.socket) continue;
        // A new entry counts as answered, so its first check only pings. With no reply, the next
        // three checks raise missed to 1, 2 and 3, and the third drops it, about 30 s after that
        // first ping.
        entry.missed = entry.answered ? 0 : entry.missed + 1;
        if (entry.missed >= kMissedPings) {
            // Set before the abort, because the disconnect handler reads it to choose the closing
            // time.
            entry.dead = true;
            dead.append(entry.socket);
            continue;
        }
        entry.answered = false;
        entry.socket->ping();
    }
    // A half-open peer would never complete a closing handshake: the
    // connection is cut at once.
    for (const auto &socket : dead) {
        if (socket) socket->abort();
    }
}

}  // namespace server
