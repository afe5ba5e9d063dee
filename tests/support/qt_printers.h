/*
 * Overloads PrintTo in the Qt types' own namespace, where argument-dependent lookup finds it, and
 * cuts byte arrays to 200 bytes so that a large body cannot flood a failure message.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

// Readable GoogleTest output for Qt strings.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray &bytes, std::ostream *os) {
    *os << '"' << bytes.left(200).toStdString() << (bytes.size() > 200 ? "…" : "") << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *os) {
    *os << "[\"" << list.join(QStringLiteral("\", \"")).toStdString() << "\"]";
}
QT_END_NAMESPACE
