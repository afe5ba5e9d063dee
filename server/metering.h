#pragma once

#include "storage/store.h"

#include "toolkit/clock.h"

#include <QHash>
#include <QString>

#include <functional>

namespace server {

// Charges interview time on the server clock. Charging is settled lazily:
// whenever a session or wallet is read or changed (and by a periodic sweep),
// the time since the last charge is billed in whole seconds, so the result
// does not depend on when the settling happens.
class Metering {
public:
    // A session whose client sends no request and holds no socket for this
    // long is paused; billing stops at the moment it went quiet.
    static constexpr qint64 kQuietMs = 60'000;

    // With several server processes on one database, the process that holds
    // a session's sockets keeps a lease on it (renewed each sweep, for this
    // long), so that the others count the session as connected too and do
    // not pause it for quiet; a lease whose holder vanished expires and the
    // session counts as quiet from the last sign of life the holder recorded.
    static constexpr qint64 kLeaseMs = 30'000;

    Metering(Store &store, toolkit::Clock &clock);

    // Turns on the leases for a database that other processes share, under
    // this process's instance id.
    void shareWithOtherInstances(const QString &instanceId);
    const QString &instanceId() const { return instanceId_; }
    // The latest sign of life of this process's sockets of a session
    // (SessionSockets::lastSignOfLife), recorded with each renewal.
    std::function<qint64(const QString &sessionId)> lastSignOfLife;
    // Takes or renews the lease of every session whose sockets this process
    // holds (the periodic sweep calls it).
    void renewLeases();

    qint64 nowMs() const;

    // Bills every active session of the user up to now.
    void settleUser(const QString &userId);
    // Bills every active session of every user (the periodic sweep).
    void settleAll();
    // A sign of life from the user's client: settles first, so that a client
    // returning after a silence is not billed for it, then marks the user's
    // active sessions as seen now.
    void noteActivity(const QString &userId);

    // Starts or resumes a session; returns it as stored. A session can run
    // only with a positive balance, otherwise it is stored as "exhausted".
    // Any other active session of the user is paused first.
    SessionRecord start(SessionRecord session);
    SessionRecord pause(SessionRecord session);
    SessionRecord end(SessionRecord session);

    // An open live socket keeps its session from going quiet. When the last
    // one closes, the quiet period starts at lastAliveMs: the close itself,
    // or the last sign of life of a socket that stopped answering.
    void socketOpened(const QString &sessionId);
    void socketClosed(const QString &sessionId, qint64 lastAliveMs);

    // Called after a session stops running (paused, ended or exhausted), with
    // its id and new status; may be called inside a store transaction.
    std::function<void(const QString &sessionId, SessionStatus status)> onStopped;

private:
    void settle(SessionRecord &session, qint64 now);
    bool connected(const QString &sessionId, qint64 now);
    void renewLease(const QString &sessionId, qint64 now);
    void stopped(const SessionRecord &session);

    Store &store_;
    toolkit::Clock &clock_;
    QHash<QString, int> openSockets_;
    QString instanceId_;  // empty: the database is this process's alone
};

}  // namespace server
