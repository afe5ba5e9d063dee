#pragma once

#include "domain/speaker.h"
#include "metering.h"
#include "storage/store.h"

#include "toolkit/clock.h"

#include <QJsonObject>
#include <QString>

namespace server {

// The rules of a user's interview sessions, for every way in (the HTTP
// routes, the speech and live-answer sockets): who owns a session, which
// state allows what, and consent before anything of the user's is processed.
// Refusals are DomainErrors; how they reach a client is the caller's concern.
class SessionService {
public:
    SessionService(Store &store, Metering &metering, toolkit::Clock &clock);

    // Creates a draft session and returns its id ("sess_" followed by 24
    // URL-safe random characters). Drafts come from the resume upload.
    QString createDraft(const QString &userId, const QString &studentName,
                        const QJsonObject &profile = {});

    // A session of userId; a session of anyone else is reported exactly like
    // a missing one (NotFound).
    SessionRecord owned(const QString &userId, const QString &sessionId);
    // The same after charging the user's running time up to now, so that
    // the status read is the present one.
    SessionRecord ownedSettled(const QString &userId, const QString &sessionId);
    // An owned session that runs now (Conflict otherwise): what a speech
    // stream needs.
    SessionRecord running(const QString &userId, const QString &sessionId);
    // An owned, running session that may be asked questions: consent, then
    // the status as the question route reports it (Conflict for a draft, an
    // ended or paused session; OutOfTime when the minutes ran out).
    SessionRecord openForQuestions(const QString &userId, const QString &sessionId);

    // Refuses (ConsentRequired, "consent_required") what processes a user's
    // documents, audio or questions until they accepted the current policies.
    void requireConsent(const QString &userId);

    // Starts or resumes; the result is Exhausted when no minutes remain.
    SessionRecord start(const SessionRecord &session);
    SessionRecord pause(const SessionRecord &session);
    SessionRecord end(const SessionRecord &session);
    // Only a draft that never started can be removed.
    void deleteDraft(const SessionRecord &session);
    void updateProfile(SessionRecord session, const QJsonObject &profile);
    // False when the turn was recorded already.
    bool recordTurn(const SessionRecord &session, const QString &turnId, Speaker speaker,
                    const QString &text);

    // The user's balance in seconds, 0 for a user who is gone.
    qint64 balanceOf(const QString &userId);

private:
    // Refuses a change to a session that never started or has ended.
    static void requireStarted(const SessionRecord &session);
    static void requireNotEnded(const SessionRecord &session);

    Store &store_;
    Metering &metering_;
    toolkit::Clock &clock_;
};

}  // namespace server
