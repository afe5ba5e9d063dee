/*
 * Turns the text of one request head into a RequestHead or a Refusal, reading the request line
 * first and then the header lines in order. The first broken rule ends the read, so a caller gets
 * either a complete head or the refusal to answer with. The target's form is judged last, since it
 * decides whether the Host header counts.
 */
#include "request_head.h"

#include <QList>
#include <QUrl>

namespace server {

namespace {

bool isTokenChar(char c) {
    static const QByteArray extra = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           extra.contains(c);
}

}  // namespace

RequestHead::Refusal RequestHead::badRequest() {
    return {400, QStringLiteral("The request is not well-formed HTTP/1.1.")};
}

bool RequestHead::isToken(const QByteArray &text) {
    if (text.isEmpty()) return false;
    for (const char c : text) {
        if (!isTokenChar(c)) return false;
    }
    return true;
}

std::variant<RequestHead, RequestHead::Refusal> RequestHead::parse(const QByteArray &text) {
    const auto lines = text.split('\n');
    RequestHead head;
    const auto requestLine = lines.value(0).chopped(lines.value(0).endsWith('\r') ? 1 : 0);
    const auto parts = requestLine.split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty() ||
        !parts[2].startsWith("HTTP/1.")) {
        return badRequest();
    }
    head.method = parts[0];
    const auto url = QUrl::fromEncoded(parts[1]);
    if (!url.isValid()) return badRequest();
    head.path = url.path();

    bool lengthSeen = false;
    bool hostSeen = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        auto line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        // Folded continuation lines are obsolete and read differently by
        // different parsers.
        if (line.startsWith(' ') || line.startsWith('\t')) return badRequest();
        // Without a colon this is -1 and left(-1) is the whole line, so the test on colon below
        // has to stay. An empty line is refused the same way, which is why the text must come
        // without its final one. "Host : a" fails too, because the space makes the name no token.
        const auto colon = line.indexOf(':');
        const auto name = line.left(colon).toLower();
        if (colon <= 0 || !isToken(name)) return badRequest();
        const auto value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            // Fifteen digits at most, 999999999999999, fit a qint64, so toLongLong() below cannot
            // overflow. The digit loop also refuses forms such as "+5" and "5, 5".
            if (lengthSeen || value.isEmpty() || value.size() > 15) return badRequest();
            for (const char c : value) {
                if (c < '0' || c > '9') return badRequest();
            }
            lengthSeen = true;
            head.length = value.toLongLong();
        } else if (name == "transfer-encoding") {
            return Refusal{411, QStringLiteral("The request must declare its length.")};
        } else if (name == "upgrade") {
            head.upgrade = value.toLower();
        } else if (name == "authorization") {
            head.authorization = value;
        } else if (name == "host") {
            if (hostSeen || value.isEmpty()) return badRequest();
            hostSeen = true;
            head.host = value;
        }
    }
    if (!url.isRelative()) {
        // RFC 9112, 3.2.2: an absolute target's authority overrides Host.
        if (!url.userInfo().isEmpty() || url.host().isEmpty()) return badRequest();
        head.host = url.authority(QUrl::FullyEncoded).toLatin1();
    } else if (!hostSeen) {
        return badRequest();
    }
    return head;
}

}  // namespace server
