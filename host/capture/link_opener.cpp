#include "link_opener.h"

#include "host/platform/platform_texts.h"

#include "protocol/desktop_audio_protocol.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QUrl>

namespace host {

Q_LOGGING_CATEGORY(lcLinks, "velquor.host")

namespace wire = protocol::desktop_audio;

void LinkOpener::openPermissionSettings(const toolkit::Value &arguments,
                                        toolkit::MethodResult result) {
    const QString kind = wire::permissionKindText(arguments);
    const QString anchor = wire::decodePermissionKind(arguments) == wire::PermissionKind::microphone
                               ? QStringLiteral("Privacy_Microphone")
                               : QStringLiteral("Privacy_ScreenCapture");
    const std::optional<QUrl> url = opener_.privacySettingsUrl(anchor);
    if (!url || !url->isValid()) {
        result.error(wire::name(wire::error::kSettingsUrlFailed),
                     platformText(platformTexts.settingsUnavailable));
        return;
    }
    if (opener_.openSettings(*url)) {
        result.success();
    } else {
        result.error(wire::name(wire::error::kSettingsOpenFailed),
                     platformText(platformTexts.settingsPaneFailed), kind);
    }
}

bool LinkOpener::isSecureExternalUrl(const QString &text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return false;
    // The scheme must be spelled exactly; QUrl folds its case, the text does not.
    const QString scheme = text.section(QLatin1Char(':'), 0, 0);
    if (scheme == QLatin1String("https")) return !url.host().isEmpty();
    if (scheme != QLatin1String("http")) return false;
    // Plain http only to this machine, which browsers treat as a secure context.
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

void LinkOpener::openExternalUrl(const toolkit::Value &arguments, toolkit::MethodResult result) {
    if (arguments.isString() && isSecureExternalUrl(arguments.toString())) {
        const bool opened = opener_.openUrl(QUrl(arguments.toString(), QUrl::StrictMode));
        if (!opened) qCInfo(lcLinks) << "Velquor links: the desktop did not open the link";
        result.success();
        return;
    }
    result.error(wire::name(wire::error::kInvalidExternalUrl),
                 QStringLiteral("Only secure HTTPS links can be opened."));
}

}  // namespace host
