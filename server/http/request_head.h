#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace server {

// What the connection guard needs from a request head, read as strictly as
// RFC 9112 asks of a server that must agree with another parser on the same
// bytes: any line the two could read differently is refused instead of
// guessed at.
struct RequestHead {
    struct Refusal {
        int status;
        QString message;
    };

    QByteArray method;
    QString path;
    qint64 length = 0;
    QByteArray authorization;
    std::optional<QByteArray> upgrade;
    // The name and port the request is addressed to: an absolute target's
    // authority, else the one Host header (required by HTTP/1.1).
    QByteArray host;

    // text is the head without its final empty line.
    static std::variant<RequestHead, Refusal> parse(const QByteArray &text);
    static Refusal badRequest();
    // An RFC 9110 token: one or more of the characters a method or a header
    // name may hold.
    static bool isToken(const QByteArray &text);
};

}  // namespace server
