#pragma once

#include "http/api_router.h"
#include "server_context.h"

namespace server {

// The desktop release manifest, per platform, and the download page it
// points to. Read without authorization.
class ReleaseApi {
public:
    // Reads the manifest file when the configuration names one; throws
    // std::runtime_error with a readable text when it is unusable.
    explicit ReleaseApi(ServerContext &context);
    void registerRoutes(ApiRouter &router);

    QJsonObject manifestFor(const QString &platform) const;

private:
    Reply release(RequestContext &request);
    Reply download(RequestContext &request);

    ServerContext &context_;
    QJsonObject fileManifest_;
};

}  // namespace server
