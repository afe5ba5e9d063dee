#include "listener_ownership.h"

namespace {

// Whether a socket bound to `bound` can be handed a connection to `target`.
// An IPv6 wildcard counts for IPv4 targets too: whether it is IPv6-only is
// not listed, and taking it for dual-stack errs on the safe side.
bool accepts(const QHostAddress &bound, const QHostAddress &target) {
    if (bound.isEqual(target, QHostAddress::ConvertV4MappedToIPv4)) return true;
    if (bound == QHostAddress::AnyIPv6) return true;
    return bound == QHostAddress::AnyIPv4 && target.protocol() == QAbstractSocket::IPv4Protocol;
}

}  // namespace

ListenerOwnership::Owner ListenerOwnership::ownerAmong(const QList<Socket> &listening,
                                                       const QHostAddress &address, quint16 port,
                                                       uint user) {
    Owner result = Owner::none;
    for (const Socket &socket : listening) {
        if (socket.port != port || !accepts(socket.address, address)) continue;
        if (socket.owner != user) return Owner::otherUser;
        result = Owner::currentUser;
    }
    return result;
}
