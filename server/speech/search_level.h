#pragma once

#include <QtGlobal>

#include <array>

namespace server {

// How widely the decoder searches one utterance. A decoder that falls behind
// the speaker (audio waiting for it on a busy machine) narrows its search
// for the next utterance, which costs fewer words than dropping the audio
// once the backlog is full; it widens again once it has caught up.
struct SearchSettings {
    const char *name;  // the decoder's name for the search
    // Beams as the decoder takes them: the smaller, the wider.
    double beam;
    double pbeam;
    double wbeam;
    double lpbeam;
    double lponlybeam;
    int maxhmmpf;  // active models per frame, -1 for no limit
    int maxwpf;    // distinct word exits per frame, -1 for no limit
};

namespace search_level {

// The levels, widest first; the first is the decoder's usual search.
const std::array<SearchSettings, 3> &levels();

// The level (an index into levels()) for an utterance that starts this far
// behind the speaker, in milliseconds (see lagMs).
int forLag(qint64 lagMs);

// How far decoding trails the speaker: the audio waiting for the decoder,
// but no more than the time since the first frame was decoded less the audio
// decoded since. A client that sends faster than anyone speaks (a recording
// streamed as fast as the socket takes it) fills the queue without the
// decoder falling behind, and is not decoded worse for it.
qint64 lagMs(qint64 waitingMs, qint64 sinceFirstFrameMs, qint64 decodedMs);

}  // namespace search_level

}  // namespace server
