#pragma once

#include <QString>

namespace host {

// User-facing texts that name the operating system. The macOS wording is kept
// beside the wording of this build so both stay in step.
struct PlatformTexts {
    const char *allApplications;
    const char *wokeFromSleep;
    const char *stoppedForSleep;
    const char *microphoneUnavailable;
    // Error replies of openPermissionSettings.
    const char *settingsUnavailable;
    const char *settingsPaneFailed;
};

inline constexpr PlatformTexts kMacTexts{
    "all Mac applications",
    "Mac woke from sleep — verify audio before continuing",
    "Audio capture stopped because the Mac went to sleep. Start a new session after waking.",
    "macOS did not expose an active microphone input. Check Sound > Input and try again.",
    "Could not open Privacy & Security settings.",
    "Could not open the requested Privacy & Security settings pane.",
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

#ifdef Q_OS_MACOS
inline constexpr const PlatformTexts &platformTexts = kMacTexts;
#else
inline constexpr const PlatformTexts &platformTexts = kLinuxTexts;
#endif

inline QString platformText(const char *text) {
    return QString::fromUtf8(text);
}

}  // namespace host
