#pragma once

#include "host/capture/capture_event_outlet.h"
#include "host/capture/serial_executor.h"
#include "host/platform/capture_platform.h"

#include "protocol/desktop_audio_protocol.h"

#include "toolkit/clock.h"
#include "toolkit/value.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace host {

// One capture run of meeting audio and microphone, from start to stop: its
// state queue, its converters to 16 kHz mono 16-bit PCM, its stream and
// microphone tap, what it has detected, and its events.
//
// Threads: the run's state lives on its own serial executor; capture threads
// only hand their buffers to it, and the main thread enters it synchronously.
// Capture threads reach the run through a weak reference, so a buffer that
// arrives after the run is gone is dropped. Events of the state queue wait
// for the end of a burst; the others leave at once.
class CaptureRun : public std::enable_shared_from_this<CaptureRun> {
public:
    static constexpr const char *kStateQueueLabel = "app.velquor.capture-state";
    static constexpr double kDetectionThreshold = 0.002;
    static constexpr int kMicrophoneTapFrames = 2048;

    // Told on a platform thread that the run's stream stopped with an error.
    using StreamLost =
        std::function<void(std::weak_ptr<CaptureRun> run, MeetingAudioStream *stream)>;

    CaptureRun(CapturePlatform platform, toolkit::Clock &clock,
               std::shared_ptr<CaptureEventOutlet> events, StreamLost streamLost);
    // Runs what the state queue holds; a destroyed run does nothing more.
    ~CaptureRun();
    CaptureRun(const CaptureRun &) = delete;
    CaptureRun &operator=(const CaptureRun &) = delete;

    // Until end().
    bool isRunning();
    // What end() hands back to stop outside the state queue.
    struct Ended {
        std::shared_ptr<MeetingAudioStream> stream;
        bool microphoneTapInstalled = false;
    };
    // Nothing the run receives afterwards is sent.
    Ended end();
    // Waits until the state queue has run everything queued so far and the
    // events those blocks held are on their way.
    void drain();

    // On the microphone queue: the converter and the tap for the engine's
    // input, then the engine's start. The failure's text, or none.
    std::optional<QString> startMicrophone(MicrophoneEngine &engine);

    // The meeting stream for filter, feeding this run; throws PlatformError.
    std::shared_ptr<MeetingAudioStream> createStream(const ContentFilter &filter);
    // Keeps a started stream; false (and the stream is not kept) once ended.
    bool adoptStream(std::shared_ptr<MeetingAudioStream> stream);
    // True while running with stream as its stream.
    bool hasStream(MeetingAudioStream *stream);

    // The watchdog's health diagnostic, and whether the meeting audio has
    // been silent too long; none once ended.
    struct Health {
        toolkit::ValueMap diagnostic;
        bool meetingAudioSilent = false;
    };
    std::optional<Health> health(toolkit::WallTime now);

    void emit(toolkit::ValueMap event);

private:
    void handleSystemAudioBuffer(const SampleBuffer &buffer);
    std::optional<QByteArray> convertSystemAudio(const SampleBuffer &buffer);
    void handleMicrophoneBuffer(const AudioFormat &inputFormat, const PcmBuffer &buffer);
    void streamStopped(MeetingAudioStream *stream, const QString &error);
    void emitLevel(protocol::desktop_audio::AudioChannel channel, double level);

    CapturePlatform platform_;
    toolkit::Clock &clock_;
    std::shared_ptr<CaptureEventOutlet> events_;
    StreamLost streamLost_;
    std::shared_ptr<SerialExecutor> queue_;

    // Guarded by queue_.
    bool running_ = true;
    std::shared_ptr<MeetingAudioStream> stream_;
    std::shared_ptr<AudioConverter> microphoneConverter_;
    std::shared_ptr<AudioConverter> systemAudioConverter_;
    // The format the converter was made for; a buffer in another one gets a new converter.
    std::optional<AudioFormat> systemAudioFormat_;
    bool reportedSystemAudio_ = false;
    bool reportedSystemAudioFormat_ = false;
    bool reportedMicrophoneAudio_ = false;
    bool microphoneTapInstalled_ = false;
    std::map<protocol::desktop_audio::AudioChannel, toolkit::WallTime> lastLevelAt_;
    std::optional<toolkit::WallTime> lastSystemAudioAt_;
    std::optional<toolkit::WallTime> lastMicrophoneAudioAt_;
    std::optional<QString> lastCaptureError_;
};

}  // namespace host
