#pragma once

#include <QDir>
#include <QWidget>

namespace testsupport {

// Saves a picture of `widget` as <build>/screens/<name>.png when the
// environment sets VELQUOR_SCREENSHOTS, so that a person can look at every
// state the screen tests check. Does nothing otherwise.
inline void saveScreen(QWidget &widget, const char *name) {
    if (qEnvironmentVariableIsEmpty("VELQUOR_SCREENSHOTS")) return;
    const QString folder = QStringLiteral(VELQUOR_SCREENS_DIR);
    QDir().mkpath(folder);
    widget.grab().save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

}  // namespace testsupport
