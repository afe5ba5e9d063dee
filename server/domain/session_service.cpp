/*
 * Decides who may use an interview session and what each status allows, then leaves the storing to
 * the store and the charging of time to the metering. Callers first obtain a record through one of
 * the lookups, which check the owner, and then pass it to the operations that change the session.
 * Those operations test the status in the record they are given and do not look it up again, so it
 * should be freshly read. A refusal is thrown as a DomainError before anything is written.
 */
#include "session_service.h"

#include "domain/consent_policy.h"
#include "domain/domain_error.h"
#include "secure_random.h"

#include <QJsonDocument>

namespace server {

namespace {

using Kind = DomainError::Kind;

}  // namespace

SessionService::SessionService(Store &store, Metering &metering, toolkit::Clock &clock)
    : store_(store), metering_(metering), clock_(clock) {}

QString SessionService::createDraft(const QString &userId, const QString &studentName,
                                    const QJsonObject &profile) {
    SessionRecord session;
    session.id = QStringLiteral("sess_") + secure_random::urlSafe(24);
    session.userId = userId;
    session.status = SessionStatus::Draft;
    session.studentName = studentName;
    session.profileJson = QJsonDocument(profile).toJson(QJsonDocument::Compact);
    session.createdAtMs = clock_.nowMs();
    store_.insertSession(session);
    return session.id;
}

SessionRecord SessionService::owned(const QString &userId, const QString &sessionId) {
    auto session = store_.sessionById(sessionId);
    // One error for both cases, so that a caller cannot learn that another user's session id
    // exists.
    if (!session || session->userId != userId) {
        throw DomainError(Kind::NotFound, QStringLiteral("Session not found."));
    }
    return *session;
}

SessionRecord SessionService::ownedSettled(const QString &userId, const QString &sessionId) {
    // Looked up first: a stranger's session id must not make the owner's
    // usage settle.
    owned(userId, sessionId);
    metering_.settleUser(userId);
    // Read again because settling may have changed the stored status, for instance from Active to
    // Exhausted; the record from the first lookup would not show it.
    return owned(userId, sessionId);
}

SessionRecord SessionService::running(const QString &userId, const QString &sessionId) {
    auto session = ownedSettled(userId, sessionId);
    if (session.status != SessionStatus::Active) {
        throw DomainError(Kind::Conflict, QStringLiteral("This session is not running."));
    }
    return session;
}

SessionRecord SessionService::openForQuestions(const QString &userId, const QString &sessionId) {
    requireConsent(userId);
    // One lookup is enough here: settling concerns the asking user's own time, whatever session id
    // was sent, and it comes before the status is read.
    metering_.settleUser(userId);
    const auto session = owned(userId, sessionId);
    switch (session.status) {
        case SessionStatus::Active:
            return session;
        case SessionStatus::Draft:
        case SessionStatus::Ended:
            // One of these two throws for either status: a draft fails the first, an ended session
            // passes it and fails the second. Only Paused goes on to the throw below the switch.
            requireStarted(session);
            requireNotEnded(session);
            break;
        case SessionStatus::Exhausted:
            throw DomainError(Kind::OutOfTime,
                              QStringLiteral("Your interview minutes have run out."));
        case SessionStatus::Paused:
            break;
    }
    throw DomainError(Kind::Conflict, QStringLiteral("This session is paused."));
}

void SessionService::requireConsent(const QString &userId) {
    // An acceptance counts only with all four consents under the current policy version; three of
    // four, or all four under another version, is refused here.
    if (currentConsent(store_.consentsOfUser(userId))) return;
    throw DomainError(Kind::ConsentRequired,
                      QStringLiteral("Accept the current Terms, Privacy Policy, AI notice and "
                                     "microphone/system-audio processing before starting a "
                                     "session."),
                      QStringLiteral("consent_required"));
}

void SessionService::requireStarted(const SessionRecord &session) {
    if (session.status == SessionStatus::Draft)
        throw DomainError(Kind::Conflict, QStringLiteral("This session has not started."));
}

void SessionService::requireNotEnded(const SessionRecord &session) {
    if (session.status == SessionStatus::Ended)
        throw DomainError(Kind::Conflict, QStringLiteral("This session has ended."));
}

SessionRecord SessionService::start(const SessionRecord &session) {
    requireConsent(session.userId);
    requireNotEnded(session);
    return metering_.start(session);
}

// Active, Paused and Exhausted sessions all pass these checks and reach the metering.
SessionRecord SessionService::pause(const SessionRecord &session) {
    requireStarted(session);
    requireNotEnded(session);
    return metering_.pause(session);
}

SessionRecord SessionService::end(const SessionRecord &session) {
    return metering_.end(session);
}

void SessionService::deleteDraft(const SessionRecord &session) {
    // The status alone does not settle it: a draft that carries a start time is kept too.
    if (session.status != SessionStatus::Draft || session.startedAtMs) {
        throw DomainError(
            Kind::Conflict,
            QStringLiteral("Only a draft session that never started can be removed."));
    }
    store_.deleteSession(session.id);
}

// The record is taken by value, so the caller's copy keeps the old profile. Drafts may be updated
// as well.
void SessionService::updateProfile(SessionRecord session, const QJsonObject &profile) {
    requireNotEnded(session);
    session.profileJson = QJsonDocument(profile).toJson(QJsonDocument::Compact);
    store_.updateSession(session);
}

// Less strict than running(): a paused or exhausted session still takes turns.
bool SessionService::recordTurn(const SessionRecord &session, const QString &turnId,
                                Speaker speaker, const QString &text) {
    requireStarted(session);
    requireNotEnded(session);
    return store_.insertTurn({session.id, turnId, speaker, text, clock_.nowMs()});
}

qint64 SessionService::balanceOf(const QString &userId) {
    const auto user = store_.userById(userId);
    // A result of 0 therefore does not tell an empty balance from a missing user.
    return user ? user->balanceSeconds : 0;
}

}  // namespace server
