/*
 * Charges users' balances in whole seconds for the time their sessions run, and pauses, exhausts
 * or ends those sessions. settle() does the charging; operations that change an active session
 * settle it first, inside a store transaction, so past time is billed under the old state. Whether
 * a session counts as connected comes from this process's socket counts or, once an instance id is
 * set, from a lease in the store.
 */
#include "metering.h"

#include <algorithm>

namespace server {

Metering::Metering(Store &store, toolkit::Clock &clock) : store_(store), clock_(clock) {}

qint64 Metering::nowMs() const {
    return clock_.nowMs();
}

void Metering::stopped(const SessionRecord &session) {
    if (onStopped) onStopped(session.id, session.status);
}

// Must run inside a store transaction. It updates session in place, so callers test its status
// afterwards; one that is not Active is refreshed but not charged.
void Metering::settle(SessionRecord &session, qint64 now) {
    // What was charged and seen is read again inside the caller's transaction
    // (which locks the row where the database can): another server process
    // may have charged this session since the caller read it, and charging
    // from the stale copy would bill those seconds twice.
    if (const auto fresh = store_.sessionById(session.id)) {
        session.status = fresh->status;
        session.consumedSeconds = fresh->consumedSeconds;
        session.billedUntilMs = fresh->billedUntilMs;
        session.lastSeenMs = std::max(session.lastSeenMs, fresh->lastSeenMs);
    }
    if (session.status != SessionStatus::Active) return;
    const auto user = store_.userById(session.userId);
    if (!user) return;
    const bool connected = this->connected(session.id, now);
    const qint64 quietAt = session.lastSeenMs + kQuietMs;
    // A connected session is billed up to now, another only up to quietAt. With quietAt at 50000
    // and now at 80000, the last 30 seconds are free and the session is paused below if any
    // balance is left.
    const qint64 until = connected ? now : std::min(now, quietAt);
    qint64 balance = user->balanceSeconds;
    if (until > session.billedUntilMs) {
        // Only whole seconds are charged, and billedUntilMs moves by just those, so the rest waits
        // for the next call: from 10000 to 14700 charges 4 and leaves billedUntilMs at 14000. With
        // a balance of 3 it charges 3 and the session is exhausted.
        const qint64 charge = std::min((until - session.billedUntilMs) / 1000, balance);
        if (charge > 0) {
            store_.adjustBalance(session.userId, -charge);
            balance -= charge;
            session.consumedSeconds += charge;
            session.billedUntilMs += charge * 1000;
        }
    }
    if (balance <= 0) {
        session.status = SessionStatus::Exhausted;
    } else if (!connected && now >= quietAt) {
        session.status = SessionStatus::Paused;
    }
    store_.updateSession(session);
    if (session.status != SessionStatus::Active) stopped(session);
}

void Metering::shareWithOtherInstances(const QString &instanceId) {
    instanceId_ = instanceId;
}

bool Metering::connected(const QString &sessionId, qint64 now) {
    if (openSockets_.value(sessionId) > 0) return true;
    if (instanceId_.isEmpty()) return false;
    const auto lease = store_.sessionLease(sessionId);
    return lease && lease->expiresAtMs > now;
}

void Metering::renewLease(const QString &sessionId, qint64 now) {
    // Another process that holds sockets of the session too may own the
    // lease; this one takes over when it lapses.
    if (!store_.takeSessionLease(sessionId, instanceId_, now, now + kLeaseMs)) return;
    if (lastSignOfLife) {
        if (const auto alive = lastSignOfLife(sessionId); alive > 0)
            store_.noteSessionSeen(sessionId, std::min(alive, now));
    }
}

// Has to run more often than kLeaseMs, or leases lapse and other processes take the sessions for
// unconnected. lastSignOfLife must not open or close sockets, as the hash is being walked.
void Metering::renewLeases() {
    if (instanceId_.isEmpty()) return;
    const auto now = nowMs();
    for (auto it = openSockets_.cbegin(); it != openSockets_.cend(); ++it)
        renewLease(it.key(), now);
}

void Metering::settleUser(const QString &userId) {
    const auto now = nowMs();
    store_.transaction([&] {
        for (auto session : store_.sessionsOfUser(userId)) settle(session, now);
    });
}

void Metering::settleAll() {
    const auto now = nowMs();
    store_.transaction([&] {
        for (auto session : store_.sessionsWithStatus(SessionStatus::Active)) {
            settle(session, now);
        }
    });
}

void Metering::noteActivity(const QString &userId) {
    const auto now = nowMs();
    store_.transaction([&] {
        for (auto session : store_.sessionsOfUser(userId)) {
            // Settled against the old lastSeenMs first; moving it beforehand would bill the quiet
            // gap. A session that this pauses stays paused, as activity does not resume it.
            settle(session, now);
            if (session.status == SessionStatus::Active) {
                session.lastSeenMs = now;
                store_.updateSession(session);
            }
        }
    });
}

SessionRecord Metering::start(SessionRecord session) {
    const auto now = nowMs();
    store_.transaction([&] {
        if (session.status == SessionStatus::Active) {
            settle(session, now);
            if (session.status == SessionStatus::Active) return;
        }
        // The user's other active sessions are settled and paused before the balance is read
        // below, so their last seconds count against it.
        for (auto other : store_.sessionsOfUser(session.userId)) {
            if (other.id == session.id || other.status != SessionStatus::Active) continue;
            settle(other, now);
            if (other.status == SessionStatus::Active) {
                other.status = SessionStatus::Paused;
                store_.updateSession(other);
                stopped(other);
            }
        }
        const auto user = store_.userById(session.userId);
        if (!user || user->balanceSeconds <= 0) {
            session.status = SessionStatus::Exhausted;
            stopped(session);
        } else {
            session.status = SessionStatus::Active;
            if (!session.startedAtMs) session.startedAtMs = now;
            // Billing starts afresh here, so the time spent paused is not charged.
            session.billedUntilMs = now;
            session.lastSeenMs = now;
        }
        store_.updateSession(session);
    });
    return session;
}

SessionRecord Metering::pause(SessionRecord session) {
    const auto now = nowMs();
    store_.transaction([&] {
        settle(session, now);
        if (session.status == SessionStatus::Active) {
            session.status = SessionStatus::Paused;
            store_.updateSession(session);
            stopped(session);
        }
    });
    return session;
}

SessionRecord Metering::end(SessionRecord session) {
    const auto now = nowMs();
    store_.transaction([&] {
        settle(session, now);
        // Paused and exhausted sessions end here too. If settle() has just stopped the session,
        // onStopped is called a second time, now with Ended.
        if (session.status != SessionStatus::Ended) {
            session.status = SessionStatus::Ended;
            session.endedAtMs = now;
            store_.updateSession(session);
            stopped(session);
        }
    });
    return session;
}

void Metering::socketOpened(const QString &sessionId) {
    // Settled before the count goes up, so this socket does not make earlier time count as
    // connected.
    if (const auto session = store_.sessionById(sessionId)) settleUser(session->userId);
    openSockets_[sessionId] += 1;
    if (!instanceId_.isEmpty()) renewLease(sessionId, nowMs());
}

void Metering::socketClosed(const QString &sessionId, qint64 lastAliveMs) {
    auto it = openSockets_.find(sessionId);
    if (it == openSockets_.end()) return;
    const bool last = it.value() <= 1;
    const auto session = store_.sessionById(sessionId);
    if (!last) {
        --it.value();
        if (session) settleUser(session->userId);
        return;
    }
    if (!session) {
        openSockets_.erase(it);
        return;
    }
    const auto now = nowMs();
    store_.transaction([&] {
        // Billed as connected up to the last sign of life; from then on the
        // session is quiet unless a request says otherwise.
        auto fresh = store_.sessionById(sessionId);
        // The socket still counts here, so settle() bills right up to the time given: with
        // lastAliveMs 20000, billedUntilMs 12000 and now 25000, that is 8 seconds. Removing the
        // socket first could apply the quiet rule instead.
        if (fresh) settle(*fresh, std::min(now, std::max(lastAliveMs, fresh->billedUntilMs)));
        openSockets_.remove(sessionId);
        if (!instanceId_.isEmpty()) store_.releaseSessionLease(sessionId, instanceId_);
        fresh = store_.sessionById(sessionId);
        if (fresh && fresh->status == SessionStatus::Active) {
            fresh->lastSeenMs = std::max(fresh->lastSeenMs, std::min(lastAliveMs, now));
            store_.updateSession(*fresh);
        }
    });
    // Judges the time since the last sign of life by the current clock, now without this socket,
    // and pauses the session if it is unconnected and the quiet limit has passed.
    settleUser(session->userId);
}

}  // namespace server
