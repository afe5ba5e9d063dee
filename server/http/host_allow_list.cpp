#include "host_allow_list.h"

#include <QHostAddress>

namespace server {

namespace {

QString bracketed(const QString &host) {
    return host.contains(u':') ? u'[' + host + u']' : host;
}

}  // namespace

HostAllowList::HostAllowList(const QUrl &publicOrigin) {
    // The server itself speaks plain http; a public origin on https is a
    // proxy in front of it, which passes the name it was reached by.
    if (publicOrigin.host().isEmpty()) return;
    const int defaultPort = publicOrigin.scheme() == QLatin1String("https") ? 443 : 80;
    const int port = publicOrigin.port(defaultPort);
    const auto name = bracketed(publicOrigin.host().toLower());
    allowed_.insert(name + u':' + QString::number(port));
    if (port == defaultPort) allowed_.insert(name);
}

bool HostAllowList::allows(const QByteArray &hostAndPort) const {
    if (hostAndPort.isEmpty()) return false;
    const QString value = QString::fromLatin1(hostAndPort).toLower();
    if (allowed_.contains(value)) return true;
    // A loopback name with any port: a port forwarded or proxied on this
    // machine is named by the port it was reached on, and no page elsewhere
    // can get its browser to send a loopback name for its own.
    const QUrl authority(QStringLiteral("http://") + value, QUrl::StrictMode);
    return authority.isValid() && authority.path().isEmpty() && authority.userInfo().isEmpty() &&
           isLoopbackName(authority.host());
}

bool HostAllowList::isLoopbackName(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

}  // namespace server
