#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace host {

// Hands addresses to the desktop: web links to the browser, and the settings
// page where the user grants audio access.
class SystemOpener {
public:
    virtual ~SystemOpener() = default;
    // The address of the settings page for a privacy anchor
    // ("Privacy_Microphone" or "Privacy_ScreenCapture"); none when it cannot
    // be formed.
    virtual std::optional<QUrl> privacySettingsUrl(const QString &anchor) = 0;
    // Both return whether the desktop accepted the address.
    virtual bool openSettings(const QUrl &url) = 0;
    virtual bool openUrl(const QUrl &url) = 0;
};

}  // namespace host
