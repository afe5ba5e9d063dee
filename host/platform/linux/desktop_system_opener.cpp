#include "desktop_system_opener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrlQuery>

namespace host {

std::optional<QUrl> DesktopSystemOpener::privacySettingsUrl(const QString &anchor) {
    QUrl url;
    url.setScheme(QString::fromLatin1(kSettingsScheme));
    url.setPath(QStringLiteral("privacy"));
    url.setQuery(anchor);
    if (!url.isValid()) return std::nullopt;
    return url;
}

bool DesktopSystemOpener::openSettings(const QUrl &url) {
    if (url.scheme() != QLatin1String(kSettingsScheme)) return false;
    const bool microphone = url.query() == QLatin1String("Privacy_Microphone");
    // pavucontrol: tab 4 lists input devices, tab 2 the recording streams.
    const QString pavucontrol = QStandardPaths::findExecutable(QStringLiteral("pavucontrol"));
    if (!pavucontrol.isEmpty()) {
        return QProcess::startDetached(
            pavucontrol, {microphone ? QStringLiteral("--tab=4") : QStringLiteral("--tab=2")});
    }
    const QString gnome = QStandardPaths::findExecutable(QStringLiteral("gnome-control-center"));
    if (!gnome.isEmpty()) return QProcess::startDetached(gnome, {QStringLiteral("sound")});
    return false;
}

bool DesktopSystemOpener::openUrl(const QUrl &url) {
    // QDesktopServices hands the address to the desktop's handler (xdg-open
    // on a plain X11 session) as one argument, never through a shell.
    if (QDesktopServices::openUrl(url)) return true;
    // Some Qt platforms (offscreen, a few Wayland setups) have no handler of
    // their own; xdg-open, started directly, still reaches the desktop's.
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (xdgOpen.isEmpty()) return false;
    return QProcess::startDetached(xdgOpen, {QString::fromUtf8(url.toEncoded())});
}

}  // namespace host
