/*
 * Runs a socket server in a forked child under another account and counts, in the parent, what
 * reaches it. The two listen methods build a socket address and pass it to start(), which creates
 * a pipe, forks, and waits for the child's first record. The child drops its privileges, opens the
 * socket and then serves one connection at a time until it is killed. Records on the pipe are the
 * only way back: start() takes the port from the first one, and collect() adds up the rest
 * whenever a count is asked for.
 */
#include "other_user_listener.h"

#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace testsupport {

namespace {

constexpr int kStartDeadlineMs = 5000;

// Report records on the pipe: 'P' + port (2 bytes) once listening, 'C' per
// connection, 'B' + byte count (4 bytes) per read.
void report(int fd, char kind, const void *data, size_t size) {
    // The kind and its data go out in a single write. The largest record here is 'B' with 1 + 4 =
    // 5 bytes, small enough for a pipe to take it whole.
    char record[8] = {kind};
    if (size > 0) std::memcpy(record + 1, data, size);
    [[maybe_unused]] const ssize_t written = ::write(fd, record, 1 + size);
}

// The child's whole life; only async-signal-safe calls after fork().
[[noreturn]] void serve(int family, const sockaddr_storage &address, socklen_t length, uid_t uid,
                        gid_t gid, int reports) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Groups go first and the user last: after setuid() to an ordinary account the process may no
    // longer change its groups. Each failing step exits with its own status.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    const int listener = ::socket(family, SOCK_STREAM, 0);
    if (listener < 0) ::_exit(3);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listener, reinterpret_cast<const sockaddr *>(&address), length) != 0) ::_exit(4);
    if (::listen(listener, 8) != 0) ::_exit(5);
    quint16 port = 0;
    if (family == AF_INET) {
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&bound), &size);
        port = ntohs(bound.sin_port);
    }
    // Sent only after listen() succeeded, so a client may connect as soon as start() returns. A
    // Unix socket has no port and reports 0; the record then just says that the child is up.
    report(reports, 'P', &port, sizeof port);
    static const char kReply[] =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
        "Connection: close\r\n\r\n{}";
    for (;;) {
        const int peer = ::accept(listener, nullptr, nullptr);
        if (peer < 0) continue;
        report(reports, 'C', nullptr, 0);
        char buffer[4096];
        pollfd wait{peer, POLLIN, 0};
        // A second without data ends the connection, so a silent peer cannot hold up the next one
        // for longer.
        while (::poll(&wait, 1, 1000) > 0) {
            const ssize_t got = ::read(peer, buffer, sizeof buffer);
            if (got <= 0) break;
            const quint32 count = quint32(got);
            report(reports, 'B', &count, sizeof count);
            // Only IPv4 peers get the reply. Others are read until they close or fall silent.
            if (family == AF_INET && ::memmem(buffer, size_t(got), "\r\n\r\n", 4)) {
                [[maybe_unused]] const ssize_t sent = ::write(peer, kReply, sizeof kReply - 1);
                break;
            }
        }
        ::close(peer);
    }
}

}  // namespace

OtherUserListener::OtherUserListener() {
    // Looked up here, before any fork, because getpwnam() is not async-signal-safe and the child
    // could not call it.
    const passwd *nobody = ::getpwnam("nobody");
    uid_ = nobody ? nobody->pw_uid : 65534;
    gid_ = nobody ? nobody->pw_gid : 65534;
}

OtherUserListener::~OtherUserListener() {
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    if (reports_ >= 0) ::close(reports_);
}

bool OtherUserListener::available() {
    return ::geteuid() == 0;
}

bool OtherUserListener::listenTcp(const QHostAddress &address) {
    sockaddr_storage storage{};
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        v6->sin6_family = AF_INET6;
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&v6->sin6_addr, bytes.c, 16);
        return start(AF_INET6, QByteArray(reinterpret_cast<const char *>(&storage), sizeof *v6));
    }
    auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
    v4->sin_family = AF_INET;
    // toIPv4Address() gives host byte order, the socket address needs network order. The port
    // stays 0, which lets the kernel pick a free one.
    v4->sin_addr.s_addr = htonl(address.toIPv4Address());
    return start(AF_INET, QByteArray(reinterpret_cast<const char *>(&storage), sizeof *v4));
}

bool OtherUserListener::listenLocal(const QString &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // Keeps one byte for the terminating zero, which the zeroed struct already holds.
    if (name.size() >= qsizetype(sizeof address.sun_path)) return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    return start(AF_UNIX, QByteArray(reinterpret_cast<const char *>(&address), sizeof address));
}

bool OtherUserListener::start(int family, const QByteArray &address) {
    // One child per object: once a fork succeeded, later calls are refused.
    if (!available() || child_ > 0) return false;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
    sockaddr_storage storage{};
    std::memcpy(&storage, address.constData(), size_t(address.size()));
    const socklen_t length = socklen_t(address.size());
    child_ = ::fork();
    if (child_ == 0) {
        ::close(pipe[0]);
        serve(family, storage, length, uid_, gid_, pipe[1]);
    }
    ::close(pipe[1]);
    reports_ = pipe[0];
    if (child_ < 0) return false;
    pollfd wait{reports_, POLLIN, 0};
    char record[3];
    // A child that exits early closes the last write end, so read() returns 0 and this fails at
    // once instead of waiting out the deadline.
    if (::poll(&wait, 1, kStartDeadlineMs) <= 0 || ::read(reports_, record, 3) != 3 ||
        record[0] != 'P')
        return false;
    std::memcpy(&port_, record + 1, 2);
    ::fcntl(reports_, F_SETFL, O_NONBLOCK);
    return true;
}

void OtherUserListener::collect() {
    if (reports_ < 0) return;
    char kind = 0;
    // The pipe is non-blocking after a successful start, so an empty pipe ends the loop.
    while (::read(reports_, &kind, 1) == 1) {
        if (kind == 'C') {
            ++connections_;
        } else if (kind == 'B') {
            quint32 count = 0;
            // The record was written in one piece, so its rest is there.
            if (::read(reports_, &count, sizeof count) == sizeof count) bytes_ += count;
        }
    }
}

int OtherUserListener::connections() {
    collect();
    return connections_;
}

qint64 OtherUserListener::bytesReceived() {
    collect();
    return bytes_;
}

}  // namespace testsupport
