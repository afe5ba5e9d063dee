#pragma once

#include "host/platform/system_opener.h"

namespace host {

// Links go to the desktop's URL handler; the privacy panes map to the sound
// settings program, started directly (no shell) with the matching tab.
class DesktopSystemOpener : public SystemOpener {
public:
    static constexpr const char *kSettingsScheme = "x-velquor-sound-settings";

    std::optional<QUrl> privacySettingsUrl(const QString &anchor) override;
    bool openSettings(const QUrl &url) override;
    bool openUrl(const QUrl &url) override;
};

}  // namespace host
