#pragma once

#include <QByteArray>

#include <optional>

namespace servertest {

struct ReadHttpRequest {
    QByteArray head;  // request line and headers
    QByteArray body;
};

// Takes one whole request (head and a body of its Content-Length) off the
// front of what a stand-in server's socket has received; nothing while it is
// still incomplete.
inline std::optional<ReadHttpRequest> takeHttpRequest(QByteArray &buffer) {
    const auto headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return std::nullopt;
    const auto head = buffer.left(headerEnd);
    const auto lower = head.toLower();
    const auto at = lower.indexOf("content-length:");
    const qsizetype length =
        at < 0 ? 0 : lower.mid(at + 15, lower.indexOf('\r', at) - at - 15).trimmed().toLongLong();
    if (buffer.size() < headerEnd + 4 + length) return std::nullopt;
    ReadHttpRequest request{head, buffer.mid(headerEnd + 4, length)};
    buffer.remove(0, headerEnd + 4 + length);
    return request;
}

}  // namespace servertest
