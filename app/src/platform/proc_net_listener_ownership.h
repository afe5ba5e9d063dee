#pragma once

#include "listener_ownership.h"

#include <QString>

#include <sys/types.h>
#include <unistd.h>

// Linux: the kernel lists every TCP socket of this network namespace, with
// its state and the account that opened it, in /proc/net/tcp and tcp6.
// Correct everywhere, but slow where the connection table is large.
class ProcNetListenerOwnership : public ListenerOwnership {
public:
    // procNet: the folder holding "tcp" and "tcp6"; user: whose sockets count
    // as the current user's.
    explicit ProcNetListenerOwnership(QString procNet = QStringLiteral("/proc/net"),
                                      uid_t user = ::geteuid());

    Owner ownerOf(const QHostAddress &address, quint16 port) override;

private:
    QString procNet_;
    uid_t user_;
};
