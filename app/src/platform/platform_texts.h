#pragma once

#include <QString>

// User-facing App texts that name the operating system or its settings, in
// this build's (Linux) wording; every other text of the screens and the
// engine is platform-neutral.
struct AppPlatformTexts {
    // Engine status lines (8-second meeting-audio check).
    const char *noMeetingFrames;
    const char *meetingAudioSilent;
    // Setup screen: source list and advice.
    const char *allAudioSource;
    const char *allAudioFallbackSource;
    const char *sourceAdvice;
    // Permissions.
    const char *microphoneAdvice;
    const char *bothPermissionsLabel;
    const char *systemAudioPermissionLabel;
    const char *microphonePermissionLabel;
    const char *permissionsRequiredAdvice;
    const char *systemAudioStartFailedAdvice;
};

inline constexpr AppPlatformTexts appPlatformTexts{
    "No meeting-audio frames received. Check that the sound server offers monitor sources.",
    "Meeting audio is silent. Make sure the meeting is not muted and audio is playing through "
    "this computer.",
    "All system audio",
    "All application audio — fallback",
    "Select the exact meeting app or browser. Use all system audio only when it is "
    "unavailable.",
    "Connect or enable a microphone in your sound settings, then try again.",
    "Microphone and System Audio",
    "System Audio",
    "Microphone",
    "Connect a microphone and make sure the sound server is running, then quit and reopen the "
    "app.",
    "The sound server refused system-audio capture. Open your sound settings, check that "
    "monitor sources are available, then quit and reopen the app.",
};

inline QString appPlatformText(const char *text) {
    return QString::fromUtf8(text);
}
