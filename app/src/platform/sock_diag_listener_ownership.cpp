/*
 * Finds out who owns the listening TCP sockets by asking the kernel over netlink, and judges from
 * that who would receive a connection. ownerOf() fetches the IPv4 and then the IPv6 listeners
 * through listening(), joins them and leaves the verdict to ownerAmong(). A list counts only when
 * it arrived in full; if either fails, the whole question goes to the reader of the /proc/net
 * tables.
 */
#include "sock_diag_listener_ownership.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

// No library wraps these few netlink messages (libmnl only frames them), so
// the request and the reading of its answer are written out here.

namespace {

// Closes the socket on every return path of listening(). Copying is disabled because two owners
// would close the same descriptor number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// One fixed number is enough to match replies to the request, since each listening() call opens
// its own socket and sends a single request.
constexpr __u32 kSequence = 1;

// Addresses and ports arrive in network byte order. The bytes 127, 0, 0, 1 become 0x7F000001, the
// host-order value QHostAddress expects, and port bytes 1F 90 become 8080.
ListenerOwnership::Socket socketOf(const inet_diag_msg &diag) {
    QHostAddress address;
    if (diag.idiag_family == AF_INET) {
        // The words hold the address's bytes in network order.
        quint8 bytes[4];
        std::memcpy(bytes, diag.id.idiag_src, 4);
        address.setAddress(quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 |
                           quint32(bytes[2]) << 8 | quint32(bytes[3]));
    } else {
        quint8 bytes[16];
        std::memcpy(bytes, diag.id.idiag_src, 16);
        address.setAddress(bytes);
    }
    return {address, ntohs(diag.id.idiag_sport), diag.idiag_uid};
}

}  // namespace

SockDiagListenerOwnership::SockDiagListenerOwnership(uid_t user)
    : user_(user), fallback_(QStringLiteral("/proc/net"), user) {}

// An empty list means the kernel finished and named no listener; nullopt means there is no
// complete answer. Callers must keep them apart, as the first can lead to Owner::none.
std::optional<QList<ListenerOwnership::Socket>> SockDiagListenerOwnership::listening(int family) {
    const Descriptor netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink.get() < 0) return std::nullopt;
    // The kernel answers at once; the deadline only bounds a broken one.
    const timeval deadline{1, 0};
    ::setsockopt(netlink.get(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = kSequence;
    message.request.sdiag_family = __u8(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // A bit mask of states, so the kernel leaves out established connections and the reply stays
    // short on busy machines.
    message.request.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.get(), &message, sizeof message, 0,
                 reinterpret_cast<const sockaddr *>(&kernel),
                 sizeof kernel) != ssize_t(sizeof message)) {
        return std::nullopt;
    }

    QList<Socket> found;
    alignas(nlmsghdr) char buffer[32 * 1024];
    for (;;) {
        const ssize_t got = ::recv(netlink.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        // An expired receive deadline also ends here, as a failure.
        if (got <= 0) return std::nullopt;
        size_t offset = 0;
        // One datagram can carry several messages, and a dump can span several datagrams.
        while (offset + sizeof(nlmsghdr) <= size_t(got)) {
            nlmsghdr header;
            std::memcpy(&header, buffer + offset, sizeof header);
            // Checked before the length is used: a shorter value would make payloadSize wrap
            // around, a longer one would read past the received bytes.
            if (header.nlmsg_len < sizeof header || offset + header.nlmsg_len > size_t(got))
                return std::nullopt;
            const char *payload = buffer + offset + NLMSG_ALIGN(sizeof header);
            const size_t payloadSize = header.nlmsg_len - NLMSG_ALIGN(sizeof header);
            // Messages start on 4-byte boundaries, so a length of 70 advances by 72.
            offset += NLMSG_ALIGN(header.nlmsg_len);
            if (header.nlmsg_seq != kSequence) continue;
            // The only successful exit; a list cut off earlier could lack another user's socket.
            if (header.nlmsg_type == NLMSG_DONE) return found;
            if (header.nlmsg_type == NLMSG_ERROR) return std::nullopt;
            if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
            if (payloadSize < sizeof(inet_diag_msg)) return std::nullopt;
            inet_diag_msg diag;
            std::memcpy(&diag, payload, sizeof diag);
            found.append(socketOf(diag));
        }
    }
}

ListenerOwnership::Owner SockDiagListenerOwnership::ownerOf(const QHostAddress &address,
                                                            quint16 port) {
    const auto v4 = listening(AF_INET);
    // IPv6 matters for IPv4 targets too, because a wildcard IPv6 listener may accept them, so the
    // IPv4 list is never judged alone.
    const auto v6 = v4 ? listening(AF_INET6) : std::nullopt;
    // A kernel without the diagnostics, or without IPv6, still has its tables.
    if (!v4 || !v6) return fallback_.ownerOf(address, port);
    return ownerAmong(*v4 + *v6, address, port, user_);
}

ListenerOwnership &ListenerOwnership::system() {
    // Created on the first call, and shared by all later ones.
    static SockDiagListenerOwnership ownership;
    return ownership;
}
