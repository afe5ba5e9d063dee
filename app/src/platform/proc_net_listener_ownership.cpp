#include "proc_net_listener_ownership.h"

#include <QByteArrayView>
#include <QFile>
#include <QList>

#include <cstring>
#include <optional>

// No library reads these tables; the format has been stable since Linux 2.6.

namespace {

constexpr char kListenState[] = "0A";

using Listener = ListenerOwnership::Socket;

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

// The n-th field of a line, fields separated by spaces; empty past the end.
QByteArrayView field(QByteArrayView line, int n) {
    qsizetype at = 0;
    for (int index = 0;; ++index) {
        while (at < line.size() && line[at] == ' ') ++at;
        qsizetype end = at;
        while (end < line.size() && line[end] != ' ') ++end;
        if (index == n || at == line.size()) return line.sliced(at, end - at);
        at = end;
    }
}

// The listening sockets of one table; none when the table cannot be read.
// Busy machines list thousands of connections, so a line is only taken
// apart once its state says it is a listener.
std::optional<QList<Listener>> readListeners(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray table = file.readAll();
    QList<Listener> listeners;
    qsizetype start = table.indexOf('\n') + 1;  // past the column heads
    if (start <= 0) return std::nullopt;
    while (start < table.size()) {
        qsizetype end = table.indexOf('\n', start);
        if (end < 0) end = table.size();
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
        const QByteArrayView line = QByteArrayView(table).sliced(start, end - start);
        start = end + 1;
        if (field(line, 3) != kListenState) continue;
        const QByteArrayView local = field(line, 1);
        const qsizetype colon = local.indexOf(':');
        if (colon < 0) return std::nullopt;
        const auto address = parseAddress(local.first(colon).toByteArray());
        bool portOk = false;
        bool uidOk = false;
        const uint port = local.sliced(colon + 1).toByteArray().toUInt(&portOk, 16);
        const uint owner = field(line, 7).toByteArray().toUInt(&uidOk);
        // A line we cannot read could be the very listener asked about.
        if (!address || !portOk || !uidOk || port > 0xffff) return std::nullopt;
        listeners.append({*address, quint16(port), owner});
    }
    return listeners;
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
    return ownerAmong(*v4 + *v6, address, port, user_);
}
