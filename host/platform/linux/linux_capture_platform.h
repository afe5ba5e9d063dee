#pragma once

#include "desktop_system_opener.h"
#include "host/platform/capture_platform.h"
#include "logind_sleep_wake_monitor.h"
#include "pulse_connection.h"
#include "pulse_microphone_engine.h"
#include "pulse_permission_provider.h"
#include "pulse_sound_server.h"
#include "soxr_audio_conversion.h"
#include "x11_window_applications.h"

namespace host {

// The capture platform of this build, on one sound-server client.
class LinuxCapturePlatform {
public:
    // microphoneSource: a source name, or empty for the server's default;
    // display: the X11 display whose windows the audio-source list shows, or
    // empty for $DISPLAY.
    explicit LinuxCapturePlatform(QString microphoneSource = {}, QString display = {});
    CapturePlatform platform();

private:
    PulseClient client_;
    X11WindowApplications windows_;
    PulseSoundServer soundServer_;
    PulseMicrophoneEngine microphone_;
    SoxrAudioConversion conversion_;
    PulsePermissionProvider permissions_;
    DesktopSystemOpener opener_;
    LogindSleepWakeMonitor sleepWake_;
};

}  // namespace host
