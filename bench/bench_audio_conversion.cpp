// Converting 60 s of 48 kHz stereo float audio to 16 kHz mono 16-bit: our
// capture path (soxr converter per microphone-tap buffer, then the PCM16 chunk)
// beside sox converting the same file with the same settings (no dither).
//
// BM_OurConversionPath reports, besides its own time, the median wall time of
// sox on the same file ("sox_ms") and how many times faster ours is
// ("speedup_vs_sox"). BM_SoxConversion times sox alone.
#include "host/capture/capture_run.h"
#include "host/capture/pcm16_conversion.h"
#include "host/platform/linux/soxr_audio_conversion.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kInputRate = 48000;
constexpr int kSeconds = 60;
constexpr int kFrames = kInputRate * kSeconds;

const host::AudioFormat kInputFormat{host::CommonFormat::Float32, double(kInputRate), 2, true};

// Deterministic speech-like stereo signal: a few harmonics under a syllable-rate
// envelope, a little noise, the channels slightly different.
std::vector<float> makeSignal() {
    std::vector<float> samples(static_cast<std::size_t>(kFrames) * 2);
    std::uint32_t noise = 12345;
    const double pi = std::acos(-1.0);
    for (int i = 0; i < kFrames; ++i) {
        const double t = double(i) / kInputRate;
        const double pitch = 140.0 + 30.0 * std::sin(2 * pi * 0.7 * t);
        const double envelope = 0.5 + 0.5 * std::sin(2 * pi * 4.0 * t);
        double voice = 0;
        for (int h = 1; h <= 6; ++h) voice += std::sin(2 * pi * pitch * h * t) / h;
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (double(noise >> 8) / double(1u << 24) - 0.5) * 0.05;
        samples[2 * std::size_t(i)] = float(0.3 * envelope * voice + hiss);
        samples[2 * std::size_t(i) + 1] = float(0.28 * envelope * voice - hiss);
    }
    return samples;
}

struct Fixture {
    QTemporaryDir dir;
    QString input;
    QString output;
    // The audio cut into microphone-tap buffers, as the capture engine delivers it.
    std::vector<host::PcmBuffer> buffers;
    std::optional<double> soxMedianSeconds;

    Fixture() {
        if (!dir.isValid()) throw std::runtime_error("no temporary folder");
        input = dir.filePath(QStringLiteral("input.f32"));
        output = dir.filePath(QStringLiteral("output.wav"));
        const std::vector<float> samples = makeSignal();
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the input file");
        file.write(reinterpret_cast<const char *>(samples.data()),
                   qint64(samples.size() * sizeof(float)));
        file.close();
        const int tap = host::CaptureRun::kMicrophoneTapFrames;
        for (int start = 0; start < kFrames; start += tap) {
            const int frames = std::min(tap, kFrames - start);
            std::optional<host::PcmBuffer> buffer = host::PcmBuffer::create(kInputFormat, frames);
            std::memcpy(buffer->data(), samples.data() + std::size_t(start) * 2,
                        std::size_t(frames) * 2 * sizeof(float));
            buffer->setFrameLength(frames);
            buffers.push_back(std::move(*buffer));
        }
    }

    // One sox run on the input file; its wall time in seconds.
    double runSox() const {
        QProcess sox;
        QElapsedTimer timer;
        timer.start();
        sox.start(QStringLiteral("sox"),
                  {QStringLiteral("-D"), QStringLiteral("-t"), QStringLiteral("raw"),
                   QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-b"),
                   QStringLiteral("32"), QStringLiteral("-r"), QString::number(kInputRate),
                   QStringLiteral("-c"), QStringLiteral("2"), input, QStringLiteral("-r"),
                   QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                   QStringLiteral("-b"), QStringLiteral("16"), output});
        if (!sox.waitForFinished(120000) || sox.exitStatus() != QProcess::NormalExit ||
            sox.exitCode() != 0) {
            throw std::runtime_error("sox failed: " + sox.readAllStandardError().toStdString());
        }
        return double(timer.nsecsElapsed()) / 1e9;
    }

    double soxMedian() {
        if (!soxMedianSeconds) {
            std::vector<double> runs;
            for (int i = 0; i < 5; ++i) runs.push_back(runSox());
            std::sort(runs.begin(), runs.end());
            soxMedianSeconds = runs[runs.size() / 2];
        }
        return *soxMedianSeconds;
    }
};

Fixture &fixture() {
    static Fixture instance;
    return instance;
}

// Everything the capture path does per buffer: output sized by the capacity
// rule, the streaming converter, the PCM16 chunk.
std::size_t convertAll(host::AudioConversion &conversion,
                       const std::vector<host::PcmBuffer> &buffers) {
    std::unique_ptr<host::AudioConverter> converter =
        conversion.makeConverter(kInputFormat, host::AudioFormat::target());
    std::size_t bytes = 0;
    for (const host::PcmBuffer &buffer : buffers) {
        std::optional<host::PcmBuffer> output = host::PcmBuffer::create(
            host::AudioFormat::target(), host::pcm16_conversion::outputFrameCapacity(
                                             buffer.frameLength(), kInputFormat.sampleRate));
        if (converter->convert(buffer, *output)) throw std::runtime_error("conversion failed");
        const std::optional<QByteArray> chunk = host::pcm16_conversion::pcm16(*output);
        bytes += std::size_t(chunk->size());
        benchmark::DoNotOptimize(chunk->constData());
    }
    return bytes;
}

void BM_OurConversionPath(benchmark::State &state) {
    Fixture &f = fixture();
    host::SoxrAudioConversion conversion;
    std::size_t bytes = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) bytes = convertAll(conversion, f.buffers);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() /
        double(std::max<benchmark::IterationCount>(1, state.iterations()));
    const double sox = f.soxMedian();
    state.counters["output_s"] = double(bytes) / 2 / 16000;
    state.counters["ours_ms"] = seconds * 1e3;
    state.counters["sox_ms"] = sox * 1e3;
    state.counters["speedup_vs_sox"] = sox / seconds;
    state.counters["realtime_x"] = kSeconds / seconds;
}
BENCHMARK(BM_OurConversionPath)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_SoxConversion(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) state.SetIterationTime(f.runSox());
}
BENCHMARK(BM_SoxConversion)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

}  // namespace

int main(int argc, char **argv) {
    // QProcess wants an application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
