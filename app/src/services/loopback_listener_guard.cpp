#include "loopback_listener_guard.h"

#include "src/platform/listener_ownership.h"

#include <QHostAddress>
#include <QList>

namespace {

bool isPlainScheme(const QString &scheme) {
    return scheme == QLatin1String("http") || scheme == QLatin1String("ws");
}

// The addresses a connection to host may go to. "localhost" is either
// loopback address, whichever the resolver hands out first; anything else
// is no loopback host and is not this guard's to judge.
QList<QHostAddress> loopbackAddresses(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)};
    QHostAddress address;
    if (address.setAddress(host) && address.isLoopback()) return {address};
    return {};
}

}  // namespace

LoopbackListenerGuard::LoopbackListenerGuard(ListenerOwnership &ownership)
    : ownership_(ownership) {}

LoopbackListenerGuard &LoopbackListenerGuard::system() {
    static LoopbackListenerGuard guard(ListenerOwnership::system());
    return guard;
}

void LoopbackListenerGuard::check(const QUrl &url) const {
    if (!isPlainScheme(url.scheme())) return;
    const int port = url.port(80);
    if (port <= 0 || port > 0xffff) return;
    const QString where = url.adjusted(QUrl::RemoveUserInfo).authority();
    for (const QHostAddress &address : loopbackAddresses(url.host())) {
        switch (ownership_.ownerOf(address, quint16(port))) {
            case ListenerOwnership::Owner::none:
            case ListenerOwnership::Owner::currentUser:
                break;
            case ListenerOwnership::Owner::otherUser:
                throw UntrustedListenerError(
                    QStringLiteral("Another user of this computer is listening at %1, "
                                   "where the Velquor service was expected. Nothing "
                                   "was sent to it; start the Velquor service under "
                                   "your own account.")
                        .arg(where));
            case ListenerOwnership::Owner::unknown:
                throw UntrustedListenerError(
                    QStringLiteral("Velquor could not check which program is "
                                   "listening at %1, so nothing was sent to it.")
                        .arg(where));
        }
    }
}
