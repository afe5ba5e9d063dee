#include "host_allow_list.h"

#include <QHostAddress>

namespace server {

namespace {

QString bracketed(const QString &host) {
    return host.contains(u':') ? u'[' + host + u']' : host;
}

}  // namespace

HostAllowList::HostAllowList(const QUrl &publicOrigin, quint16 listenPort) {
    // The server itself speaks plain http; a public origin on https is a
    // proxy in front of it, which passes the name it was reached by.
    const int originDefault = publicOrigin.scheme() == QLatin1String("https") ? 443 : 80;
    if (!publicOrigin.host().isEmpty())
        add(publicOrigin.host(), publicOrigin.port(originDefault), originDefault);
    for (const auto *name : {"127.0.0.1", "::1", "localhost"})
        add(QString::fromLatin1(name), listenPort, 80);
}

void HostAllowList::add(const QString &host, int port, int defaultPort) {
    const auto name = bracketed(host.toLower());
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
    QString host = value;
    QString port;
    if (value.startsWith(u'[')) {
        const auto close = value.indexOf(u']');
        if (close < 0) return false;
        host = value.mid(1, close - 1);
        const QString rest = value.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':')) return false;
        port = rest.mid(1);
    } else if (const auto colon = value.indexOf(u':'); colon >= 0) {
        host = value.left(colon);
        port = value.mid(colon + 1);
    }
    bool numeric = port.isEmpty();
    if (!numeric) port.toUShort(&numeric);
    return numeric && isLoopbackName(host);
}

bool HostAllowList::isLoopbackName(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

}  // namespace server
