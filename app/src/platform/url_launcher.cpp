/*
 * Hands the address to QDesktopServices and finishes without ever suspending.
 */
#include "url_launcher.h"

#include <QDesktopServices>

QCoro::Task<bool> DesktopUrlLauncher::openUrl(QUrl url) {
    co_return QDesktopServices::openUrl(url);
}
