// Upload bodies: the first line is the Content-Type header's value, the rest
// the body, split into at most as many parts as the resume upload takes.
#include "http/multipart_form.h"

#include <cstdint>

using namespace server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto input =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto lineEnd = input.indexOf('\n');
    if (lineEnd < 0) return 0;
    const auto contentType = input.left(lineEnd);
    const auto body = input.mid(lineEnd + 1);
    try {
        for (const auto &part : multipart_form::parse(contentType, body, 11)) {
            (void)part.name.size();
            (void)part.data.size();
        }
        (void)multipart_form::headerParameter(contentType, "boundary");
    } catch (const MultipartError &) {
    }
    return 0;
}
