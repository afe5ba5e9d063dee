#pragma once

#include "domain/consent_policy.h"
#include "http/api_router.h"
#include "server_context.h"

namespace server {

// Consent to the current policies, the export of everything stored about a
// user, deletion of interview data and deletion of the account.
class PrivacyApi {
public:
    explicit PrivacyApi(ServerContext &context);
    void registerRoutes(ApiRouter &router);

private:
    Reply status(RequestContext &request);
    Reply consent(RequestContext &request);
    Reply exportData(RequestContext &request);
    Reply deleteInterviewData(RequestContext &request);
    Reply deleteAccount(RequestContext &request);

    ServerContext &context_;
};

}  // namespace server
