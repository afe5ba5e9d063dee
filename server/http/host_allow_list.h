#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUrl>

namespace server {

// The names under which this server answers. A web page that reaches it
// through DNS rebinding runs under the page's own name, which its browser
// sends in Host; only the public origin's host (with its port) and this
// machine's loopback names (with any port) are served.
class HostAllowList {
public:
    // publicOrigin: the origin clients and browsers are given.
    explicit HostAllowList(const QUrl &publicOrigin);

    // hostAndPort: the request's Host header (or its absolute target's
    // authority), as sent.
    bool allows(const QByteArray &hostAndPort) const;

    // 127.0.0.0/8, ::1 and "localhost": names that reach only this machine
    // and that no outside DNS answer can point elsewhere.
    static bool isLoopbackName(const QString &host);

private:
    QSet<QString>
        allowed_;  // the public origin's: lower case, IPv6 in brackets, ":port" unless implied
};

}  // namespace server
