// Messages of the live-answer socket, several per input (one per line) so
// that the per-turn ordering sees sequences of updates.
#include "src/services/live_session_service.h"
#include "toolkit/real_clock.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static toolkit::RealClock clock;
    LiveSessionService service(&clock);
    const auto input =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    for (const auto &message : input.split('\n')) service._handleMessage(message);
    return 0;
}
