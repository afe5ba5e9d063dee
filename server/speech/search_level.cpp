#include "search_level.h"

#include <algorithm>

namespace server::search_level {

namespace {

// A second of backlog is what one long utterance's final decoding leaves
// behind on a loaded core, so below it the search stays as it is. Five
// seconds is a sixth of what the socket holds before it drops audio.
constexpr int kNarrowFromMs = 1000;
constexpr int kNarrowestFromMs = 5000;

}  // namespace

const std::array<SearchSettings, 3> &levels() {
    // The first row is the library's defaults. The narrower ones prune
    // hypotheses about 10^8 and 10^18 times likelier than the defaults do and
    // cap the active models, which is where the decoder's time goes once the
    // acoustic scores are computed.
    static const std::array<SearchSettings, 3> table{{
        {"full", 1e-48, 1e-48, 7e-29, 1e-40, 7e-29, 30000, -1},
        {"narrow", 1e-40, 1e-40, 1e-24, 1e-32, 1e-24, 10000, 20},
        {"narrowest", 1e-30, 1e-30, 1e-18, 1e-24, 1e-18, 3000, 10},
    }};
    return table;
}

int forLag(qint64 lagMs) {
    if (lagMs >= kNarrowestFromMs) return 2;
    if (lagMs >= kNarrowFromMs) return 1;
    return 0;
}

qint64 lagMs(qint64 waitingMs, qint64 sinceFirstFrameMs, qint64 decodedMs) {
    return std::max<qint64>(0, std::min(waitingMs, sinceFirstFrameMs - decodedMs));
}

}  // namespace server::search_level
