#pragma once

#include "listener_ownership.h"
#include "proc_net_listener_ownership.h"

#include <optional>

#include <sys/types.h>
#include <unistd.h>

// Linux: asks the kernel's socket diagnostics (sock_diag netlink) for the
// listening TCP sockets only. The /proc tables list every connection and
// the kernel walks its whole connection table to print them, some
// milliseconds per request on a large machine; this dump skips that table.
// Falls back to /proc where the diagnostics are not built into the kernel.
class SockDiagListenerOwnership : public ListenerOwnership {
public:
    explicit SockDiagListenerOwnership(uid_t user = ::geteuid());

    Owner ownerOf(const QHostAddress &address, quint16 port) override;

    // The listening sockets of one family (AF_INET, AF_INET6); none when the
    // kernel did not answer in full.
    static std::optional<QList<Socket>> listening(int family);

private:
    uid_t user_;
    ProcNetListenerOwnership fallback_;
};
