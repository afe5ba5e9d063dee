#pragma once

#include "audio_converter.h"
#include "microphone_engine.h"
#include "permission_provider.h"
#include "sleep_wake_monitor.h"
#include "sound_server.h"
#include "system_opener.h"

namespace host {

// The platform services the capture plug-in uses; all outlive the plug-in.
struct CapturePlatform {
    SoundServer *soundServer = nullptr;
    MicrophoneEngine *microphone = nullptr;
    AudioConversion *conversion = nullptr;
    PermissionProvider *permissions = nullptr;
    SystemOpener *opener = nullptr;
    SleepWakeMonitor *sleepWake = nullptr;
};

}  // namespace host
