#pragma once

#include "host/capture/capture_error.h"
#include "host/capture/overlay_window_side.h"
#include "host/capture/serial_executor.h"
#include "host/platform/capture_platform.h"
#include "host/platform/off_main_thread.h"

#include "toolkit/binary_messenger.h"
#include "toolkit/callback_awaiter.h"
#include "toolkit/clock.h"
#include "toolkit/event_sink.h"
#include "toolkit/method_result.h"
#include "toolkit/timer.h"
#include "toolkit/value.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace host {

// The host's side of the desktop audio channels: permissions, the audio-source
// list, links and settings, and the capture runs of meeting audio and
// microphone with their conversion to 16 kHz mono 16-bit PCM.
//
// Threads: channel calls, the watchdog and every event delivery run on the
// main thread; permission and source queries run on pool threads and reply on
// the main thread; microphone engine calls run in order on the serial
// executor "app.velquor.microphone". The capture state lives on the
// serial executor "app.velquor.capture-state"; capture threads only hand their
// buffers to it. Events leave through emit(), which hops to the main thread,
// so they reach the application in the order emit() was called.
class DesktopAudioCapture : public QObject {
public:
    static constexpr const char *kMethodChannel = "velquor/desktop_audio";
    static constexpr const char *kEventChannel = "velquor/desktop_audio/events";
    static constexpr const char *kCaptureStateQueueLabel = "app.velquor.capture-state";
    static constexpr const char *kMicrophoneQueueLabel = "app.velquor.microphone";
    static constexpr double kDetectionThreshold = 0.002;
    static constexpr int kMicrophoneTapFrames = 2048;

    DesktopAudioCapture(CapturePlatform platform, toolkit::Clock &clock,
                        OverlayWindowSide *windowSide = nullptr, QObject *parent = nullptr);
    ~DesktopAudioCapture() override;

    // The process's one instance, on the platform of this build; defined by
    // that platform's layer.
    static DesktopAudioCapture &shared();

    // The window half, when the program has windows; before attach().
    void setWindowSide(OverlayWindowSide *windowSide) {
        windowSide_ = windowSide ? windowSide : &defaultWindowSide_;
    }

    // Registers both channels on messenger and installs the observers. Once.
    void attach(toolkit::BinaryMessenger *messenger);
    void handleMethodCall(const QString &method, const toolkit::Value &arguments,
                          toolkit::MethodResult result);

    // Sends one event to the listener, from any thread, after a hop to the
    // main thread, in the order emitted; dropped when nobody listens.
    void emit(toolkit::ValueMap event);

    // True while a run is active and, when given, generation is still its run.
    bool captureIsActive(std::optional<std::uint64_t> generation = std::nullopt);

    void checkPermissions(toolkit::MethodResult result);
    void requestPermissions(toolkit::MethodResult result);
    void openPermissionSettings(const toolkit::Value &arguments, toolkit::MethodResult result);
    void openExternalUrl(const toolkit::Value &arguments, toolkit::MethodResult result);
    void listAudioSources(toolkit::MethodResult result);
    void start(const toolkit::Value &arguments, toolkit::MethodResult result);
    // Ends the current run; safe at any time on the main thread.
    void stopCapture();

    // Waits until the state queue has run everything queued so far (shutdown
    // and tests).
    void drainCaptureState();

    // Conversion helpers shared by both capture paths.
    static std::optional<QByteArray> pcm16(const PcmBuffer &buffer);
    static double audioLevel(const QByteArray &bytes);
    static int outputFrameCapacity(int frames, double sampleRate);
    static bool isPassThroughFormat(const AudioFormat &format);
    static bool isSecureExternalUrl(const QString &text);
    // Admission of shareable applications for a requested identifier, and the
    // one the start status names.
    static std::vector<ShareableApplication> matchApplications(
        const std::vector<ShareableApplication> &applications,
        const std::optional<QString> &requested);
    static std::optional<ShareableApplication> primaryApplication(
        const std::vector<ShareableApplication> &matching, const std::optional<QString> &requested);
    static QString startStatus(const std::optional<ShareableApplication> &primary,
                               std::size_t matching);

private:
    toolkit::ValueMap permissionReport(int microphoneStatus, bool microphone, bool access);
    toolkit::CallbackAwaiter<OffMainOutcome<int>> microphoneStatusOffMain();
    toolkit::CallbackAwaiter<OffMainOutcome<bool>> preflightOffMain();
    QCoro::Task<void> runCheckPermissions(toolkit::MethodResult result);
    QCoro::Task<void> runRequestPermissions(toolkit::MethodResult result);
    QCoro::Task<void> runListAudioSources(toolkit::MethodResult result);
    toolkit::CallbackAwaiter<std::optional<QString>> startMicrophoneOffMain(
        std::uint64_t generation);
    QCoro::Task<void> runStart(std::uint64_t generation, std::optional<QString> requested,
                               toolkit::MethodResult result);
    QCoro::Task<void> startSystemAudio(std::uint64_t generation, std::optional<QString> requested,
                                       toolkit::MethodResult result);
    void failStartup(std::uint64_t generation, const QString &failure,
                     const toolkit::MethodResult &result);
    std::optional<QString> startMicrophone(std::uint64_t generation);
    void handleMicrophoneBuffer(std::uint64_t generation, const AudioFormat &inputFormat,
                                const PcmBuffer &buffer);
    void streamOutput(SerialExecutor &queue, SampleBuffer buffer);
    void handleSystemAudioBuffer(const SampleBuffer &buffer);
    std::optional<QByteArray> convertSystemAudio(const SampleBuffer &buffer);
    void streamDidStop(MeetingAudioStream *stoppedStream, const QString &description);
    void startCaptureWatchdog();
    void captureWatchdogFired();
    void setupLifecycleObservers();
    void emitLevel(const QString &channel, double level);
    void emitStatus(const QString &message);
    void emitError(const QString &message);

    CapturePlatform platform_;
    toolkit::Clock &clock_;
    OverlayWindowSide defaultWindowSide_;
    OverlayWindowSide *windowSide_;

    // Main thread.
    std::optional<toolkit::EventSink> sink;
    bool lifecycleObservers = false;
    std::unique_ptr<toolkit::Timer> captureWatchdog;

    std::shared_ptr<SerialExecutor> captureStateQueue;
    // Every microphone engine call, in order, off the main thread.
    std::shared_ptr<SerialExecutor> microphoneQueue;

    // Guarded by captureStateQueue.
    std::shared_ptr<MeetingAudioStream> stream;
    std::shared_ptr<AudioConverter> microphoneConverter;
    std::shared_ptr<AudioConverter> systemAudioConverter;
    // The format the converter was made for; a buffer in another one gets a new converter.
    std::optional<AudioFormat> systemAudioFormat;
    bool reportedSystemAudio = false;
    bool reportedSystemAudioFormat = false;
    bool reportedMicrophoneAudio = false;
    bool microphoneTapInstalled = false;
    bool running = false;
    std::map<QString, toolkit::WallTime> lastLevelAt;
    std::uint64_t captureGeneration = 0;
    std::optional<toolkit::WallTime> lastSystemAudioAt;
    std::optional<toolkit::WallTime> lastMicrophoneAudioAt;
    std::optional<QString> lastCaptureError;

    // Posts the waiting events to the main thread unless a trip is under way.
    void sendEmittedEvents();
    void deliverEmittedEvents();

    // Events on their way to the main thread; one hop carries all that wait.
    std::mutex emittedMutex_;
    std::vector<toolkit::ValueMap> emitted_;  // emittedMutex_
    bool emittedOnTheirWay_ = false;          // emittedMutex_
};

}  // namespace host
