#pragma once

#include <QHostAddress>
#include <QList>
#include <QtGlobal>

// Whose program, on this machine, would take a TCP connection to a local
// address. Plain http to a loopback address proves nothing about the peer:
// any user of the machine may listen on a free port, so this is the only
// way to know a request's secrets reach one of the user's own programs.
class ListenerOwnership {
public:
    enum class Owner {
        none,         // nothing listens there; a connection would be refused
        currentUser,  // every socket that could take the connection is this user's
        otherUser,    // at least one belongs to another account
        unknown,      // the system could not tell
    };

    // One listening TCP socket as the system lists it.
    struct Socket {
        QHostAddress address;  // bound address; a wildcard for all of the family
        quint16 port = 0;
        uint owner = 0;  // the user id that opened it
    };

    virtual ~ListenerOwnership() = default;
    virtual Owner ownerOf(const QHostAddress &address, quint16 port) = 0;

    // The running system's answer; lives as long as the process.
    static ListenerOwnership &system();

    // The owner of the sockets among `listening` that could be handed a
    // connection to address:port, judged for `user`.
    static Owner ownerAmong(const QList<Socket> &listening, const QHostAddress &address,
                            quint16 port, uint user);
};
