#pragma once

#include "metering.h"

#include "toolkit/clock.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocketProtocol>

#include <memory>

class QWebSocket;

namespace server {

// Every open speech and live-answer socket, by session and by sign-in (the
// token family it was opened with), so that they end with what they belong
// to: a session that is paused, ended or exhausted, a sign-out, a revoked
// sign-in, a deleted account. An open socket keeps its session from going
// quiet, so each one must also prove it is alive: the server pings every
// socket each kPingInterval, and one that has answered none of its last
// kMissedPings pings (no pong, no message) is dropped, its session's quiet
// period counted from its last sign of life. Counting pings rather than
// elapsed time keeps a socket whose pong is merely late from being judged
// on a clock that jumped.
class SessionSockets : public QObject {
    Q_OBJECT
public:
    static constexpr toolkit::Milliseconds kPingInterval{10'000};
    static constexpr int kMissedPings = 3;

    // The reason text says which event it was. (Codes of the private range
    // 4000-4999 are not values of Qt's close-code enumeration.)
    static constexpr auto kSessionStopped = QWebSocketProtocol::CloseCodeNormal;
    static constexpr auto kSignedOut = QWebSocketProtocol::CloseCodePolicyViolated;
    static constexpr int kRefusalCloseDeadlineMs = 5000;

    // What a socket of a session in this status is told: the close reason of
    // the sockets open when it stopped, and of a socket opened afterwards.
    static QString stoppedReason(SessionStatus status);

    // Refuses an open socket so that its client reads why: sends message,
    // closes with code and reason, and lets the socket go (a child of owner
    // until then) once the close is answered or a few seconds have passed.
    static void refuse(QWebSocket *socket, QObject *owner, const QString &message,
                       QWebSocketProtocol::CloseCode code, const QString &reason);

    SessionSockets(Metering &metering, toolkit::Clock &clock, QObject *parent = nullptr);
    ~SessionSockets() override;

    // Takes note of an accepted socket: it counts as its session's activity
    // from now until it disconnects or stops answering.
    void add(QWebSocket *socket, const QString &sessionId, const QString &userId,
             const QString &familyId);

    // Close (with a reason the client can show) every socket of the session,
    // of the sign-in, or of the user. The close happens from the event loop,
    // so callers may be inside a store transaction.
    void closeSession(const QString &sessionId, const QString &reason);
    void closeSignIn(const QString &familyId, const QString &reason);
    void closeUser(const QString &userId, const QString &reason);

    int count(const QString &sessionId) const;
    // The latest sign of life of any of the session's sockets; -1 when none is open.
    qint64 lastSignOfLife(const QString &sessionId) const;

private:
    struct Entry {
        QPointer<QWebSocket> socket;
        QString sessionId;
        QString userId;
        QString familyId;
        qint64 aliveAtMs = 0;
        bool answered = true;  // since the latest ping
        int missed = 0;
        bool dead = false;
    };
    template <typename Match>
    void closeWhere(Match match, QWebSocketProtocol::CloseCode code, const QString &reason);
    void checkAlive();

    Metering &metering_;
    toolkit::Clock &clock_;
    QHash<QWebSocket *, Entry> entries_;
    std::unique_ptr<toolkit::Timer> pings_;
};

}  // namespace server
