// The latest-session reply and the sources of an answer, as the service
// sends them, read from any bytes.
#include "src/services/app_error.h"
#include "src/services/interview_review_reader.h"
#include "src/services/json.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto input =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        const toolkit::Value value = Json::decode(input);
        (void)interview_review::sourceLines(value);
        if (value.isMap()) (void)interview_review::read(value.toMap());
    } catch (const AppError &) {
        // Unreadable or malformed: refused, which is what should happen.
    }
    return 0;
}
