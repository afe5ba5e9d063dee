#include "proc_net_listener_ownership.h"

#include <QFile>
#include <QList>

#include <cstring>
#include <optional>

// No library reads these tables, and the netlink socket interface that could
// filter them needs more code for the same answer; the format has been stable
// since Linux 2.6.

namespace {

constexpr char kListenState[] = "0A";

struct Listener {
    QHostAddress address;
    quint16 port = 0;
    uid_t owner = 0;
};

// The kernel prints each 32-bit word of an address as the integer that holds
// its network-order bytes, in this machine's byte order.
std::optional<QHostAddress> parseAddress(const QByteArray &hex) {
    if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
    quint8 bytes[16] = {};
    for (qsizetype word = 0; word < hex.size() / 8; ++word) {
        bool ok = false;
        const quint32 value = hex.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok) return std::nullopt;
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (hex.size() == 8) {
        return QHostAddress(quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 |
                            quint32(bytes[2]) << 8 | quint32(bytes[3]));
    }
    return QHostAddress(bytes);
}

// The listening sockets of one table; none when the table cannot be read.
std::optional<QList<Listener>> readListeners(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QList<Listener> listeners;
    file.readLine();  // the column heads
    while (!file.atEnd()) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() < 8 || fields[3] != kListenState) continue;
        const qsizetype colon = fields[1].indexOf(':');
        if (colon < 0) return std::nullopt;
        const auto address = parseAddress(fields[1].left(colon));
        bool portOk = false;
        bool uidOk = false;
        const uint port = fields[1].mid(colon + 1).toUInt(&portOk, 16);
        const uint owner = fields[7].toUInt(&uidOk);
        // A line we cannot read could be the very listener asked about.
        if (!address || !portOk || !uidOk || port > 0xffff) return std::nullopt;
        listeners.append({*address, quint16(port), uid_t(owner)});
    }
    return listeners;
}

// Whether a socket bound to `bound` can be handed a connection to `target`.
// An IPv6 wildcard counts for IPv4 targets too: /proc does not show whether
// it is IPv6-only, and taking it for dual-stack errs on the safe side.
bool accepts(const QHostAddress &bound, const QHostAddress &target) {
    if (bound.isEqual(target, QHostAddress::ConvertV4MappedToIPv4)) return true;
    if (bound == QHostAddress::AnyIPv6) return true;
    return bound == QHostAddress::AnyIPv4 && target.protocol() == QAbstractSocket::IPv4Protocol;
}

}  // namespace

ProcNetListenerOwnership::ProcNetListenerOwnership(QString procNet, uid_t user)
    : procNet_(std::move(procNet)), user_(user) {}

ListenerOwnership::Owner ProcNetListenerOwnership::ownerOf(const QHostAddress &address,
                                                           quint16 port) {
    const auto v4 = readListeners(procNet_ + QStringLiteral("/tcp"));
    if (!v4) return Owner::unknown;
    // A kernel without IPv6 has no tcp6 table, and then no IPv6 listeners.
    const bool hasV6 = QFile::exists(procNet_ + QStringLiteral("/tcp6"));
    const auto v6 = hasV6 ? readListeners(procNet_ + QStringLiteral("/tcp6"))
                          : std::optional<QList<Listener>>(QList<Listener>());
    if (!v6) return Owner::unknown;
    Owner result = Owner::none;
    for (const QList<Listener> *table : {&*v4, &*v6}) {
        for (const Listener &listener : *table) {
            if (listener.port != port || !accepts(listener.address, address)) continue;
            if (listener.owner != user_) return Owner::otherUser;
            result = Owner::currentUser;
        }
    }
    return result;
}

ListenerOwnership &ListenerOwnership::system() {
    static ProcNetListenerOwnership ownership;
    return ownership;
}
