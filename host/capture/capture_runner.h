#pragma once

#include "host/capture/capture_event_outlet.h"
#include "host/capture/capture_run.h"
#include "host/capture/serial_executor.h"
#include "host/platform/capture_platform.h"

#include "toolkit/callback_awaiter.h"
#include "toolkit/clock.h"
#include "toolkit/method_result.h"
#include "toolkit/timer.h"
#include "toolkit/value.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace host {

// start and stop: brings a capture run up (microphone first, then the meeting
// stream), ends it, watches its health and ends it when the computer sleeps.
//
// Threads: everything here runs on the main thread, except that microphone
// engine calls run in order on the serial executor "app.velquor.microphone",
// which every run shares.
class CaptureRunner : public QObject {
public:
    static constexpr const char *kMicrophoneQueueLabel = "app.velquor.microphone";

    CaptureRunner(CapturePlatform platform, toolkit::Clock &clock,
                  std::shared_ptr<CaptureEventOutlet> events, QObject *parent = nullptr);
    ~CaptureRunner() override;

    void start(const toolkit::Value &arguments, toolkit::MethodResult result);
    // Ends the current run; safe at any time on the main thread.
    void stop();
    // Installs the sleep and wake observers. Once.
    void observeSleepWake();

    // True while a run is active.
    bool isActive();
    // Waits until the microphone queue and the run's state queue have run
    // everything queued so far (shutdown and tests).
    void drain();

    // The status a started run announces.
    static QString startStatus(const std::optional<ShareableApplication> &primary,
                               std::size_t matching);

private:
    std::shared_ptr<CaptureRun> makeRun();
    bool isCurrent(const std::shared_ptr<CaptureRun> &run);
    toolkit::CallbackAwaiter<std::optional<QString>> startMicrophoneOffMain(
        std::shared_ptr<CaptureRun> run);
    QCoro::Task<void> runStart(std::shared_ptr<CaptureRun> run, std::optional<QString> requested,
                               toolkit::MethodResult result);
    QCoro::Task<void> startSystemAudio(std::shared_ptr<CaptureRun> run,
                                       std::optional<QString> requested,
                                       toolkit::MethodResult result);
    void failStartup(const std::shared_ptr<CaptureRun> &run, const QString &failure,
                     const toolkit::MethodResult &result);
    void streamLost(const std::weak_ptr<CaptureRun> &run, MeetingAudioStream *stream);
    void watchdogFired();
    void emit(toolkit::ValueMap event) { events_->emit(std::move(event)); }

    CapturePlatform platform_;
    toolkit::Clock &clock_;
    std::shared_ptr<CaptureEventOutlet> events_;
    bool observingSleepWake_ = false;
    std::unique_ptr<toolkit::Timer> watchdog_;
    // The run under way, if any.
    std::shared_ptr<CaptureRun> run_;
    // Every microphone engine call, in order, off the main thread.
    std::shared_ptr<SerialExecutor> microphoneQueue_;
};

}  // namespace host
