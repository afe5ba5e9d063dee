/*
 * Records from one sound-server source and hands its audio to a tap block as PCM buffers.
 * inputFormat() gets the connection and settles the sample spec, which start() needs to open a
 * record stream. Once that stream is connected, its data arrives on the loop thread in deliver(),
 * which copies it into a buffer for the tap. The tap and its format are shared between the
 * caller's thread and the loop thread under tapMutex_.
 */
#include "pulse_microphone_engine.h"

#include <QLoggingCategory>

#include <cstring>

namespace host {

Q_LOGGING_CATEGORY(lcMicrophone, "velquor.host.microphone")

namespace {

// The source's encoding when our conversion reads it directly; other encodings
// are taken as 32-bit float, which the server converts without loss.
std::pair<CommonFormat, pa_sample_format_t> encodingOf(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_S16LE:
            return {CommonFormat::Int16, PA_SAMPLE_S16LE};
        case PA_SAMPLE_S32LE:
            return {CommonFormat::Int32, PA_SAMPLE_S32LE};
        case PA_SAMPLE_FLOAT32LE:
            return {CommonFormat::Float32, PA_SAMPLE_FLOAT32LE};
        default:
            return {CommonFormat::Float32, PA_SAMPLE_FLOAT32LE};
    }
}

}  // namespace

PulseMicrophoneEngine::PulseMicrophoneEngine(PulseClient &client, QString sourceName)
    : client_(client), sourceName_(std::move(sourceName)) {}

// The stream's data callback captures this, so the stream is closed before any member is
// destroyed.
PulseMicrophoneEngine::~PulseMicrophoneEngine() {
    stop();
}

void PulseMicrophoneEngine::stop() {
    if (stream_) {
        stream_->close();
        stream_.reset();
    }
}

// Makes start() refuse until inputFormat() succeeds again; a running stream and the connection
// stay as they are.
void PulseMicrophoneEngine::reset() {
    sampleSpec_.reset();
}

AudioFormat PulseMicrophoneEngine::inputFormat() {
    try {
        connection_ = client_.connection();
        const QString name =
            sourceName_.isEmpty() ? connection_->server().defaultSource : sourceName_;
        const std::optional<PulseConnection::Source> source =
            name.isEmpty() ? std::nullopt : connection_->source(name);
        if (!source || !pa_sample_spec_valid(&source->sampleSpec)) return {};
        const auto [common, wire] = encodingOf(source->sampleSpec.format);
        // Only the encoding may change; rate and channels stay the source's. A 24-bit stereo
        // source at 48000 Hz is thus reported, and later recorded, as Float32, 48000 Hz, 2
        // channels.
        pa_sample_spec sampleSpec = source->sampleSpec;
        sampleSpec.format = wire;
        sampleSpec_ = sampleSpec;
        return AudioFormat{common, static_cast<double>(sampleSpec.rate), sampleSpec.channels, true};
    } catch (const PlatformError &e) {
        qCWarning(lcMicrophone) << "Velquor microphone:" << e.description();
        return {};
    }
}

// The format must describe the bytes the stream delivers, since deliver() copies them unconverted.
// The buffer size takes effect at the next start().
void PulseMicrophoneEngine::installTap(int bufferSize, const AudioFormat &format, TapBlock block) {
    std::lock_guard lock(tapMutex_);
    tap_ = std::move(block);
    tapFormat_ = format;
    tapFrames_ = bufferSize;
}

void PulseMicrophoneEngine::removeTap() {
    // deliver() holds this lock while the block runs, so removal from another thread waits for a
    // running block to finish.
    std::lock_guard lock(tapMutex_);
    tap_ = nullptr;
}

void PulseMicrophoneEngine::prepare() {}

std::optional<QString> PulseMicrophoneEngine::start() {
    if (!connection_ || !sampleSpec_)
        return QStringLiteral("The microphone input is not available.");
    stop();
    try {
        auto stream = std::make_unique<PulseRecordStream>(
            connection_, [this](const void *data, std::size_t bytes) { deliver(data, bytes); },
            [](const QString &description) {
                qCWarning(lcMicrophone) << "Velquor microphone: stream ended:" << description;
            });
        {
            PulseConnection::Lock lock(*connection_);
            // An empty name is the default input, followed as it changes.
            const QString source = sourceName_;
            // Frames to bytes: 1024 frames of stereo Float32 make 1024 * 8 = 8192. The lower bound
            // of 1 keeps the fragment from being zero.
            const auto fragment =
                static_cast<std::uint32_t>(std::max(1, tapFrames_) * pa_frame_size(&*sampleSpec_));
            stream->connectLocked(source, *sampleSpec_, fragment, std::nullopt,
                                  "Velquor microphone");
        }
        // The loop lock is released by now, because the loop thread needs it to report the
        // stream's state.
        stream->waitUntilReady(PulseConnection::kDeadline);
        stream_ = std::move(stream);
        return std::nullopt;
    } catch (const PlatformError &e) {
        return e.description();
    }
}

void PulseMicrophoneEngine::deliver(const void *data, std::size_t bytes) {
    std::lock_guard lock(tapMutex_);
    if (!tap_) return;
    const std::size_t frameBytes = static_cast<std::size_t>(tapFormat_.channelCount) *
                                   static_cast<std::size_t>(tapFormat_.bytesPerSample());
    if (frameBytes == 0) return;
    // Rounds down to whole frames: 1030 bytes at 8 per frame give 128 frames, and the last 6 bytes
    // are dropped.
    const int frames = static_cast<int>(bytes / frameBytes);
    std::optional<PcmBuffer> buffer = PcmBuffer::create(tapFormat_, frames);
    if (!buffer) return;
    std::memcpy(buffer->data(), data, static_cast<std::size_t>(frames) * frameBytes);
    buffer->setFrameLength(frames);
    tap_(std::move(*buffer));
}

}  // namespace host
