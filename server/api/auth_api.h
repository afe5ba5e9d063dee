#pragma once

#include "http/api_router.h"
#include "server_context.h"

namespace server {

// Desktop sign-in (a one-time request protected by PKCE S256, approved in the
// browser), token refresh with rotation, and sign-out. Access and refresh
// tokens are 256-bit random values that are stored only as SHA-256 hashes.
class AuthApi {
public:
    static constexpr qint64 kRequestLifetimeMs = 5 * 60 * 1000;
    static constexpr qint64 kAccessLifetimeMs = 60 * 60 * 1000;
    // A refresh token lasts this long unused; each refresh starts it again,
    // but never past the family's absolute lifetime from its sign-in.
    static constexpr qint64 kRefreshLifetimeMs = 30LL * 24 * 60 * 60 * 1000;
    static constexpr qint64 kFamilyLifetimeMs = 90LL * 24 * 60 * 60 * 1000;

    explicit AuthApi(ServerContext &context);

    void registerRoutes(ApiRouter &router);
    std::optional<Identity> authenticate(const QByteArray &accessToken);

private:
    Reply start(RequestContext &request);
    Reply exchange(RequestContext &request);
    Reply refresh(RequestContext &request);
    Reply logout(RequestContext &request);
    Reply signInPage(RequestContext &request);
    Reply approve(RequestContext &request);

    UserRecord findOrCreateUser(const QString &email, const QString &displayName);
    // Issues a new token pair; a refresh continues the family it came from.
    QJsonObject issueSession(const UserRecord &user, const TokenRecord *rotatedFrom = nullptr);

    ServerContext &context_;
};

}  // namespace server
