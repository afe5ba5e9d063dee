// Messages of the live-answer socket, several per input (one per line) so
// that the per-turn ordering sees sequences of updates.
#include "src/services/live_answer_message_reader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    LiveAnswerMessageReader reader;
    const auto input =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    for (const auto &message : input.split('\n')) (void)reader.read(message);
    return 0;
}
