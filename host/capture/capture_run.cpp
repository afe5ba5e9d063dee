/*
 * Turns raw microphone and meeting-audio buffers into 16-bit PCM events, with levels, detection
 * notices and errors beside them. Capture threads only queue their buffers; conversion and state
 * changes happen in blocks on one serial queue, and the blocks that handle buffers first check
 * running_, so end() silences even those already queued behind it. A run goes one way: it is
 * running from construction, and end() stops it for good, handing the stream and the tap flag to
 * the caller, who has to stop them.
 */
#include "capture_run.h"

#include "host/capture/capture_error.h"
#include "host/capture/pcm16_conversion.h"

namespace host {

using namespace pcm16_conversion;
using protocol::desktop_audio::AudioChannel;
using toolkit::ValueMap;
namespace wire = protocol::desktop_audio;

namespace {

constexpr double kWatchdogSilenceSeconds = 12.0;
constexpr auto kLevelThrottle = std::chrono::microseconds(250'000);

double secondsBetween(toolkit::WallTime from, toolkit::WallTime to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// Members are built in declaration order, so events_ is already filled when queue_ copies it for
// its idle callback. The parameter events has been moved from by then and would give the callback
// a null pointer.
CaptureRun::CaptureRun(CapturePlatform platform, toolkit::Clock &clock,
                       std::shared_ptr<CaptureEventOutlet> events, StreamLost streamLost)
    : platform_(platform),
      clock_(clock),
      events_(std::move(events)),
      streamLost_(std::move(streamLost)),
      queue_(std::make_shared<SerialExecutor>(QString::fromLatin1(kStateQueueLabel),
                                              [outlet = events_] { outlet->send(); })) {}

CaptureRun::~CaptureRun() {
    // Its blocks use the members below.
    queue_->shutdown();
}

void CaptureRun::emit(ValueMap event) {
    // On the state queue the trip waits for the end of the burst.
    if (queue_->isCurrent()) {
        events_->hold(std::move(event));
    } else {
        events_->emit(std::move(event));
    }
}

bool CaptureRun::isRunning() {
    return queue_->syncValue<bool>([this] { return running_; });
}

// Clears everything in a single block, so no buffer is handled with half the run gone. The stream
// is handed back rather than stopped here, and a second call finds nothing left: no stream and a
// false tap flag.
CaptureRun::Ended CaptureRun::end() {
    Ended ended;
    queue_->sync([&] {
        running_ = false;
        ended.stream = std::move(stream_);
        stream_.reset();
        ended.microphoneTapInstalled = microphoneTapInstalled_;
        microphoneTapInstalled_ = false;
        microphoneConverter_.reset();
        systemAudioConverter_.reset();
        systemAudioFormat_.reset();
    });
    return ended;
}

void CaptureRun::drain() {
    // The queue sends held events when it falls idle, which may come after
    // this block's caller has already moved on; sending here makes "drained"
    // mean every event of the blocks before is on its way to the main thread.
    queue_->sync([this] { events_->send(); });
}

// ---- Microphone ----

std::optional<QString> CaptureRun::startMicrophone(MicrophoneEngine &engine) {
    engine.stop();
    engine.reset();
    const AudioFormat inputFormat = engine.inputFormat();
    // An input with no channels or no usable rate counts as no microphone. The negated comparison
    // refuses a NaN rate along with zero and negative ones.
    if (inputFormat.channelCount == 0 || !(inputFormat.sampleRate > 0)) {
        return description(CaptureError::microphoneUnavailable);
    }
    std::shared_ptr<AudioConverter> converter =
        platform_.conversion->makeConverter(inputFormat, AudioFormat::target());
    if (!converter) return description(CaptureError::audioFormatUnavailable);

    // end() may have run while the converter was made; then current stays false and no tap is
    // installed. The flag is set before the tap exists, so an end() from here on reports a tap,
    // and the caller can queue its removal behind this start.
    bool current = false;
    queue_->sync([&] {
        if (!running_) return;
        microphoneConverter_ = converter;
        microphoneTapInstalled_ = true;
        current = true;
    });
    if (!current) return description(CaptureError::captureCancelled);

    const std::weak_ptr<CaptureRun> weakRun = weak_from_this();
    engine.installTap(kMicrophoneTapFrames, inputFormat, [weakRun, inputFormat](PcmBuffer buffer) {
        // Engine thread: no conversion here, only the hand-over.
        const auto run = weakRun.lock();
        if (!run) return;
        auto shared = std::make_shared<const PcmBuffer>(std::move(buffer));
        // The block carries a plain pointer: a strong one could become the last owner and destroy
        // the run from its own queue. The pointer stays good because the destructor runs the
        // queued blocks before any member goes.
        CaptureRun *self = run.get();
        run->queue_->async(
            [self, inputFormat, shared] { self->handleMicrophoneBuffer(inputFormat, *shared); });
    });
    engine.prepare();
    if (std::optional<QString> error = engine.start()) {
        engine.removeTap();
        queue_->sync([&] {
            microphoneTapInstalled_ = false;
            microphoneConverter_.reset();
        });
        return error;
    }
    return std::nullopt;
}

void CaptureRun::handleMicrophoneBuffer(const AudioFormat &inputFormat, const PcmBuffer &buffer) {
    if (!running_ || !microphoneConverter_) return;
    std::optional<PcmBuffer> output = PcmBuffer::create(
        AudioFormat::target(), outputFrameCapacity(buffer.frameLength(), inputFormat.sampleRate));
    if (!output) return;
    // convert() returns an error text, so a value here means failure. The buffer is dropped
    // without an event.
    if (microphoneConverter_->convert(buffer, *output)) return;
    const std::optional<QByteArray> bytes = pcm16(*output);
    if (!bytes) return;
    const double level = audioLevel(*bytes);
    lastMicrophoneAudioAt_ = clock_.now();
    // The first buffer above 0.002 announces the microphone, once per run. Its level goes ahead of
    // the notice and its audio after it, though the throttle may still withhold the level.
    if (!reportedMicrophoneAudio_ && level > kDetectionThreshold) {
        reportedMicrophoneAudio_ = true;
        emitLevel(AudioChannel::candidate, level);
        emit(wire::statusEvent(QStringLiteral("Microphone audio detected")));
    } else {
        emitLevel(AudioChannel::candidate, level);
    }
    emit(wire::audioEvent(AudioChannel::candidate, *bytes));
}

// ---- Meeting audio ----

std::shared_ptr<MeetingAudioStream> CaptureRun::createStream(const ContentFilter &filter) {
    // Weak in both callbacks: the run keeps the stream once adopted, so a strong reference back
    // would form a cycle that lasts until end() lets the stream go.
    const std::weak_ptr<CaptureRun> weakRun = weak_from_this();
    std::shared_ptr<MeetingAudioStream> stream = platform_.soundServer->createStream(
        filter, StreamConfiguration{},
        [weakRun](MeetingAudioStream *stopped, const QString &error) {
            if (const auto run = weakRun.lock()) run->streamStopped(stopped, error);
        });
    if (!stream) throw PlatformError(QStringLiteral("The audio stream could not be created."));
    stream->addAudioOutput([weakRun](SampleBuffer buffer) {
        // Capture thread: hand over and return.
        const auto run = weakRun.lock();
        if (!run) return;
        CaptureRun *self = run.get();
        run->queue_->async(
            [self, buffer = std::move(buffer)] { self->handleSystemAudioBuffer(buffer); });
    });
    return stream;
}

bool CaptureRun::adoptStream(std::shared_ptr<MeetingAudioStream> stream) {
    // Test and store share one block, so end() falls wholly before or after it. Before: the answer
    // is false, and the caller must stop the stream itself. After: end() hands the stream back to
    // be stopped.
    return queue_->syncValue<bool>([&] {
        if (!running_) return false;
        stream_ = std::move(stream);
        return true;
    });
}

bool CaptureRun::hasStream(MeetingAudioStream *stream) {
    return queue_->syncValue<bool>([&] { return running_ && stream_ && stream_.get() == stream; });
}

void CaptureRun::streamStopped(MeetingAudioStream *stopped, const QString &error) {
    // The stopped stream is only compared by address, not used. The event and the callback follow
    // outside the block, so streamLost_ does not hold up the state queue.
    const bool current = queue_->syncValue<bool>([&] {
        if (!running_ || !stream_ || stream_.get() != stopped) return false;
        lastCaptureError_ = error;
        return true;
    });
    if (!current) return;
    emit(wire::errorEvent(QStringLiteral("System-audio capture stopped: ") + error));
    if (streamLost_) streamLost_(weak_from_this(), stopped);
}

void CaptureRun::handleSystemAudioBuffer(const SampleBuffer &buffer) {
    if (!running_) return;
    const std::optional<QByteArray> bytes = convertSystemAudio(buffer);
    if (!bytes || bytes->isEmpty()) return;
    const double level = audioLevel(*bytes);
    // Counts arrival, not loudness: a buffer of pure silence still refreshes the time, so the
    // watchdog reacts to missing buffers. Buffers that could not be converted have returned above
    // and do not refresh it.
    lastSystemAudioAt_ = clock_.now();
    // The first audible buffer of the run is noted for the watchdog's
    // diagnostic only: the application announces detected meeting audio once
    // per session, and a second announcement from here doubled it.
    if (level > kDetectionThreshold) reportedSystemAudio_ = true;
    emitLevel(AudioChannel::interviewer, level);
    emit(wire::audioEvent(AudioChannel::interviewer, *bytes));
}

std::optional<QByteArray> CaptureRun::convertSystemAudio(const SampleBuffer &buffer) {
    if (!buffer.valid || !buffer.dataReady || !buffer.format) return std::nullopt;
    const AudioFormat &format = *buffer.format;
    const int frames = buffer.numSamples;
    // Sent once per run, and before the frame count is tested, so even an empty first buffer tells
    // its format.
    if (!reportedSystemAudioFormat_) {
        reportedSystemAudioFormat_ = true;
        emit(wire::diagnosticEvent(ValueMap{
            {wire::name(wire::key::kChannel), wire::audioChannelName(AudioChannel::interviewer)},
            {QStringLiteral("sampleRate"), format.sampleRate},
            {QStringLiteral("channels"), format.channelCount},
            {QStringLiteral("commonFormat"), static_cast<int>(format.commonFormat)},
            {QStringLiteral("interleaved"), format.interleaved},
            {QStringLiteral("frameCount"), frames}}));
    }
    if (frames <= 0) return std::nullopt;
    std::optional<PcmBuffer> input = PcmBuffer::create(format, frames);
    if (!input) return std::nullopt;
    input->setFrameLength(frames);
    if (buffer.copyPcmData(*input, frames) != 0) return std::nullopt;

    if (isPassThroughFormat(format)) return pcm16(*input);

    // One converter serves successive buffers of the same format. An empty systemAudioFormat_
    // compares unequal to any format, so the first buffer and the one after a failed attempt both
    // come through here.
    if (!systemAudioConverter_ || systemAudioFormat_ != format) {
        systemAudioConverter_ = platform_.conversion->makeConverter(format, AudioFormat::target());
        systemAudioFormat_ = format;
    }
    if (!systemAudioConverter_) {
        // Forget the format so the next buffer tries again.
        systemAudioFormat_.reset();
        return std::nullopt;
    }
    std::optional<PcmBuffer> output =
        PcmBuffer::create(AudioFormat::target(), outputFrameCapacity(frames, format.sampleRate));
    if (!output) return std::nullopt;
    if (const std::optional<QString> error = systemAudioConverter_->convert(*input, *output)) {
        emit(wire::errorEvent(QStringLiteral("System audio conversion failed: ") + *error));
        return std::nullopt;
    }
    return pcm16(*output);
}

void CaptureRun::emitLevel(AudioChannel channel, double level) {
    const toolkit::WallTime now = clock_.now();
    // Each channel is timed on its own, and its first level passes. With levels at 0, 100, 200 and
    // 260 ms, those at 0 and 260 go out; 260 is then the new start, so the next can go at 510.
    const auto last = lastLevelAt_.find(channel);
    if (last != lastLevelAt_.end() && now - last->second < kLevelThrottle) return;
    lastLevelAt_[channel] = now;
    emit(wire::levelEvent(channel, level));
}

// ---- Watchdog ----

std::optional<CaptureRun::Health> CaptureRun::health(toolkit::WallTime now) {
    std::optional<double> systemSeconds;
    std::optional<double> microphoneSeconds;
    bool systemDetected = false;
    bool microphoneDetected = false;
    QString captureError;
    const bool running = queue_->syncValue<bool>([&] {
        if (!running_) return false;
        if (lastSystemAudioAt_) systemSeconds = secondsBetween(*lastSystemAudioAt_, now);
        if (lastMicrophoneAudioAt_) {
            microphoneSeconds = secondsBetween(*lastMicrophoneAudioAt_, now);
        }
        systemDetected = reportedSystemAudio_;
        microphoneDetected = reportedMicrophoneAudio_;
        captureError = lastCaptureError_.value_or(QString());
        return true;
    });
    if (!running) return std::nullopt;
    // -1.0 stands for no audio yet. Silent means strictly more than 12 seconds: 12.5 is silent,
    // 12.0 is not. A run whose meeting audio has not begun has no time to measure and is not
    // called silent.
    return Health{
        wire::diagnosticEvent(ValueMap{
            {QStringLiteral("captureRunning"), true},
            {QStringLiteral("systemAudioSecondsSinceFrame"), systemSeconds.value_or(-1.0)},
            {QStringLiteral("microphoneSecondsSinceFrame"), microphoneSeconds.value_or(-1.0)},
            {QStringLiteral("systemAudioDetected"), systemDetected},
            {QStringLiteral("microphoneDetected"), microphoneDetected},
            {QStringLiteral("lastCaptureError"), captureError}}),
        systemSeconds && *systemSeconds > kWatchdogSilenceSeconds};
}

}  // namespace host
