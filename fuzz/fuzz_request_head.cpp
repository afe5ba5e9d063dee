// Request heads as the connection guard reads them before the HTTP server.
#include "http/request_head.h"

#include <cstdint>
#include <cstdlib>

using namespace server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto text =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto parsed = RequestHead::parse(text);
    if (const auto *head = std::get_if<RequestHead>(&parsed)) {
        // A length the guard accepted is never negative, and the head names
        // the host it is for.
        if (head->length < 0 || !RequestHead::isToken(head->method) || head->host.isEmpty())
            std::abort();
    }
    return 0;
}
