#pragma once

#include <QHostAddress>
#include <QString>

#include <sys/types.h>

namespace testsupport {

// A listening socket of another account of this machine: a child process
// that becomes `nobody` before it creates the socket, so the kernel records
// that account as the socket's owner. It answers every HTTP request with
// 200 and "{}", the way an impostor would keep a client talking, and tells
// the test what reached it. Only root can change its account; without root
// available() is false and the tests skip.
class OtherUserListener {
public:
    OtherUserListener();
    ~OtherUserListener();
    OtherUserListener(const OtherUserListener &) = delete;
    OtherUserListener &operator=(const OtherUserListener &) = delete;

    static bool available();
    uid_t uid() const { return uid_; }

    // Listens on address (any free port); false when the child did not come up.
    bool listenTcp(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    // Listens on a Unix socket at path; its folder must be writable by `nobody`.
    bool listenLocal(const QString &path);
    quint16 port() const { return port_; }

    // What the child reported so far: connections accepted and bytes read.
    int connections();
    qint64 bytesReceived();

private:
    bool start(int family, const QByteArray &address);
    void collect();

    uid_t uid_;
    gid_t gid_;
    pid_t child_ = -1;
    int reports_ = -1;
    quint16 port_ = 0;
    int connections_ = 0;
    qint64 bytes_ = 0;
};

}  // namespace testsupport
