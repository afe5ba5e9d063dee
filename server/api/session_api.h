#pragma once

#include "http/api_router.h"
#include "server_context.h"

namespace server {

// Creates a draft interview session for a user and returns its id ("sess_"
// followed by 24 URL-safe random characters). Drafts come from the resume
// upload; only a draft that never started can be deleted again.
QString createDraftSession(ServerContext &context, const QString &userId,
                           const QString &studentName, const QJsonObject &profile = {});

// The session's usage as the client reads it: status, balanceSeconds and
// sessionConsumedSeconds.
QJsonObject sessionUsage(const SessionRecord &session, qint64 balanceSeconds);

// Looks up a session of the calling user; a session of anyone else is
// reported exactly like a missing one.
SessionRecord ownedSession(ServerContext &context, const Identity &identity,
                           const QString &sessionId);

// Starting, pausing and ending sessions, their profile, usage and turns.
class SessionApi {
public:
    explicit SessionApi(ServerContext &context);
    void registerRoutes(ApiRouter &router);

private:
    Reply start(RequestContext &request);
    Reply pause(RequestContext &request);
    Reply end(RequestContext &request);
    Reply deleteDraft(RequestContext &request);
    Reply updateProfile(RequestContext &request);
    Reply usage(RequestContext &request);
    Reply recordTurn(RequestContext &request);

    Reply usageReply(const SessionRecord &session, int status = 200, const QString &error = {});
    SessionRecord sessionFromBody(RequestContext &request);

    ServerContext &context_;
};

}  // namespace server
