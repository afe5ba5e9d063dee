#pragma once

#include "host_allow_list.h"

#include "toolkit/clock.h"

#include <QHash>
#include <QTcpServer>

#include <functional>
#include <optional>

namespace server {

// A listening socket that reads each connection's request heads before the
// HTTP server does and refuses, before any body is buffered, what the server
// would read differently or should not read at all:
// - heads that are not strict HTTP/1.1 (bare LF line ends, folded or
//   malformed header lines, a repeated Content-Length, a Transfer-Encoding),
//   so that the guard and the HTTP parser always agree where a request ends;
// - a Host (or absolute target) that names neither the public origin nor a
//   loopback name with this server's port (421), set by setAllowedHosts;
// - an Upgrade outside a WebSocket route;
// - a body over the route's limit (413), or over kAnonymousBodyLimit without
//   a valid bearer token (401), or a third upload of one user in flight (429).
// A refused connection is answered, drained for a bounded time and closed.
// It also bounds time and numbers: a head must arrive within kHeadTimeout, a
// connection that sends nothing (between requests or within a body) for
// kIdleTimeout is closed, and each peer and the server as a whole hold a
// limited number of connections.
class BodyLimitGuard : public QTcpServer {
    Q_OBJECT
public:
    // Bodies larger than this are read only for a signed-in user.
    static constexpr qint64 kAnonymousBodyLimit = 64 * 1024;
    // Large bodies of one user being received or handled at once.
    static constexpr int kUploadsPerUser = 2;
    static constexpr toolkit::Milliseconds kHeadTimeout{10'000};
    static constexpr toolkit::Milliseconds kIdleTimeout{60'000};
    static constexpr int kConnectionsPerPeer = 32;
    static constexpr int kConnections = 512;

    struct Route {
        qint64 bodyLimit = 0;
        bool webSocket = false;
    };
    using RouteLookup = std::function<Route(const QByteArray &method, const QString &path)>;
    // The user behind an "authorization" header value; none when it does
    // not carry a valid bearer token.
    using TokenCheck = std::function<std::optional<QString>(const QByteArray &authorization)>;

    BodyLimitGuard(RouteLookup routes, TokenCheck tokens, toolkit::Clock &clock,
                   QObject *parent = nullptr);

    void setConnectionLimits(int perPeer, int total);
    // Until this is set, no request is served.
    void setAllowedHosts(HostAllowList hosts) { hosts_ = std::move(hosts); }
    bool allowsHost(const QByteArray &host) const { return hosts_ && hosts_->allows(host); }

    // Large bodies of the user currently admitted and not yet answered.
    int uploadsInFlight(const QString &userId) const { return uploads_.value(userId); }

    // For the connection framers: claims one of the user's upload slots.
    bool claimUpload(const QString &userId);
    void releaseUpload(const QString &userId);

protected:
    void incomingConnection(qintptr handle) override;

private:
    void releaseConnection(const QString &peer);

    RouteLookup routes_;
    TokenCheck tokens_;
    toolkit::Clock &clock_;
    std::optional<HostAllowList> hosts_;
    QHash<QString, int> uploads_;
    QHash<QString, int> connectionsByPeer_;
    int connections_ = 0;
    int maxPerPeer_ = kConnectionsPerPeer;
    int maxConnections_ = kConnections;
};

}  // namespace server
