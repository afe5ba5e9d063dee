#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The shell's small line icons, drawn with QPainter so they look the same
// whatever fonts the desktop has. Names: account, wallet, refresh, document,
// book, plus, upload, edit, close, check, warning, info, mic, settings, play,
// pause, stop, logout, flag, bolt, timer, grip, sparkle, collapse, gift,
// export, shield, trash, clear, update, share, copy.
QPixmap shellPixmap(const QString &name, const QColor &color, int size = 18);
QIcon shellIcon(const QString &name, const QColor &color = QColor(0xE6, 0xED, 0xF7), int size = 18);
