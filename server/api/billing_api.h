#pragma once

#include "http/api_router.h"
#include "server_context.h"

namespace server {

// The wallet of interview minutes and a stand-in payment provider: a
// checkout page whose Pay button credits its pack exactly once.
class BillingApi {
public:
    static constexpr qint64 kCheckoutLifetimeMs = 24LL * 60 * 60 * 1000;
    static constexpr int kReferralRewardMinutes = 30;
    static constexpr int kReferralQualifyingMinutes = 30;

    explicit BillingApi(ServerContext &context);
    void registerRoutes(ApiRouter &router);

private:
    Reply wallet(RequestContext &request);
    Reply createCheckout(RequestContext &request);
    Reply checkoutPage(RequestContext &request);
    Reply pay(RequestContext &request);

    ServerContext &context_;
};

}  // namespace server
