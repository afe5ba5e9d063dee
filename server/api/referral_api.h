#pragma once

#include "http/api_router.h"
#include "server_context.h"

namespace server {

// Each user has a referral code; a user may claim one other user's code once.
// The reward itself is paid by the checkout (see BillingApi).
class ReferralApi {
public:
    explicit ReferralApi(ServerContext &context);
    void registerRoutes(ApiRouter &router);

private:
    Reply me(RequestContext &request);
    Reply claim(RequestContext &request);

    ServerContext &context_;
};

}  // namespace server
