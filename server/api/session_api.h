#pragma once

#include "http/api_router.h"
#include "server_context.h"

namespace server {

// Starting, pausing and ending sessions, their profile, usage and turns: the
// requests' shape here, the rules in SessionService.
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
    // The most recent session's questions and answers, oldest first, for the
    // review after an interview; "session" is null when there is none.
    Reply latest(RequestContext &request);

    Reply usageReply(const SessionRecord &session, int status = 200, const QString &error = {});
    SessionRecord sessionFromBody(RequestContext &request);

    ServerContext &context_;
    SessionService &sessions_;
};

}  // namespace server
