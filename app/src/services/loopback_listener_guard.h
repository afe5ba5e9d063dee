#pragma once

#include "app_error.h"

#include <QUrl>

class ListenerOwnership;

// A request the guard refused: a Service error whose message tells the user
// what is wrong, of its own type so that sign-in can show it too.
class UntrustedListenerError : public AppError {
public:
    explicit UntrustedListenerError(const QString &message) : AppError(Kind::Service, message) {}
};

// Plain http and ws to this machine carry tokens unencrypted to whoever
// listens on the port, and on a shared machine that may be another user's
// program. Before such a request the guard asks who owns the listening
// socket and refuses unless it is this user (or nobody, when the connection
// will simply be refused). https and wss prove the peer by its certificate,
// and other hosts are refused elsewhere, so both pass unchecked.
class LoopbackListenerGuard {
public:
    explicit LoopbackListenerGuard(ListenerOwnership &ownership);
    // The process's guard, over the running system's answer.
    static LoopbackListenerGuard &system();

    // Throws UntrustedListenerError when url must not be sent to.
    void check(const QUrl &url) const;

private:
    ListenerOwnership &ownership_;
};
