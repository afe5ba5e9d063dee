/*
 * Times StandardCodec in both directions on one event carrying 3200 bytes of audio. The event is
 * built before the timed loop, so an iteration covers the codec call alone; the decode benchmark
 * also encodes its input beforehand.
 */
#include "toolkit/standard_codec.h"

#include <benchmark/benchmark.h>

namespace {

// One "audio" event as the host emits it: 100 ms of 16 kHz mono PCM16.
toolkit::Value audioEvent() {
    QByteArray chunk(3200, '\0');
    for (int i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31);
    return toolkit::ValueMap{{QStringLiteral("type"), QStringLiteral("audio")},
                             {QStringLiteral("channel"), QStringLiteral("interviewer")},
                             {QStringLiteral("data"), chunk}};
}

void BM_EncodeAudioEvent(benchmark::State &state) {
    const toolkit::Value event = audioEvent();
    for (auto _ : state) {
        QByteArray bytes = toolkit::StandardCodec::encodeSuccessEnvelope(event);
        benchmark::DoNotOptimize(bytes.data());
    }
    // Throughput counts the 3200 audio bytes, not the envelope around them, so it has to match the
    // chunk size in audioEvent().
    state.SetBytesProcessed(state.iterations() * 3200);
}
BENCHMARK(BM_EncodeAudioEvent);

void BM_DecodeAudioEvent(benchmark::State &state) {
    const QByteArray bytes = toolkit::StandardCodec::encodeSuccessEnvelope(audioEvent());
    for (auto _ : state) {
        auto envelope = toolkit::StandardCodec::decodeEnvelope(bytes);
        benchmark::DoNotOptimize(envelope.result.isMap());
    }
    state.SetBytesProcessed(state.iterations() * 3200);
}
BENCHMARK(BM_DecodeAudioEvent);

}  // namespace

BENCHMARK_MAIN();
