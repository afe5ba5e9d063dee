#pragma once

#include <QString>

namespace host {

// User-facing texts that name the operating system, in this build's wording;
// the capture code refers to them by role.
struct PlatformTexts {
    const char *allApplications;
    const char *wokeFromSleep;
    const char *stoppedForSleep;
    const char *microphoneUnavailable;
    // Error replies of openPermissionSettings.
    const char *settingsUnavailable;
    const char *settingsPaneFailed;
};

inline constexpr PlatformTexts kLinuxTexts{
    "all applications",
    "Computer woke from sleep — verify audio before continuing",
    "Audio capture stopped because the computer went to sleep. Start a new session after "
    "waking.",
    "The sound server did not expose an active microphone input. Check Sound > Input and try "
    "again.",
    "Could not open the sound settings.",
    "Could not open the requested sound settings.",
};

inline constexpr const PlatformTexts &platformTexts = kLinuxTexts;

inline QString platformText(const char *text) {
    return QString::fromUtf8(text);
}

}  // namespace host
