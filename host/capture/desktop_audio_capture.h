#pragma once

#include "host/capture/audio_source_catalogue.h"
#include "host/capture/capture_event_outlet.h"
#include "host/capture/capture_method_dispatcher.h"
#include "host/capture/capture_runner.h"
#include "host/capture/link_opener.h"
#include "host/capture/permission_service.h"
#include "host/platform/capture_platform.h"

#include "toolkit/binary_messenger.h"
#include "toolkit/clock.h"
#include "toolkit/value.h"

#include <memory>

namespace host {

// The host's side of the desktop audio channels, built from its parts: the
// method table, the event outlet, permissions, links and settings, the
// audio-source catalogue and the capture runs. The window half adds its
// overlay commands to methods() (host/windows/overlay_window_commands.h).
//
// Threads: channel calls, the watchdog and every event delivery run on the
// main thread; see each part for the threads it uses.
class DesktopAudioCapture {
public:
    DesktopAudioCapture(CapturePlatform platform, toolkit::Clock &clock);
    ~DesktopAudioCapture();
    DesktopAudioCapture(const DesktopAudioCapture &) = delete;
    DesktopAudioCapture &operator=(const DesktopAudioCapture &) = delete;

    // Registers both channels on messenger and installs the sleep and wake
    // observers. Once.
    void attach(toolkit::BinaryMessenger *messenger);
    CaptureMethodDispatcher &methods() { return methods_; }

    // Sends one event to the listener, from any thread, after a hop to the
    // main thread, in the order emitted; dropped when nobody listens.
    void emit(toolkit::ValueMap event) { events_->emit(std::move(event)); }

    bool captureIsActive() { return runner_.isActive(); }
    // Ends the current run; safe at any time on the main thread.
    void stopCapture() { runner_.stop(); }
    // Waits until the capture queues have run everything queued so far
    // (shutdown and tests).
    void drainCaptureState() { runner_.drain(); }

private:
    std::shared_ptr<CaptureEventOutlet> events_ = std::make_shared<CaptureEventOutlet>();
    CaptureMethodDispatcher methods_;
    PermissionService permissions_;
    LinkOpener links_;
    AudioSourceCatalogue sources_;
    // Last: its runs end, and say so, while the parts above still exist.
    CaptureRunner runner_;
};

}  // namespace host
