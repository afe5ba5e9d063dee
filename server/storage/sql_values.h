#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

// How the SQL store's columns that may be empty are bound and read; shared by
// the store's source files only.
namespace server::sql_values {

inline QVariant optionalValue(const std::optional<qint64> &value) {
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::LongLong));
}

inline std::optional<qint64> optionalInt(const QVariant &value) {
    if (value.isNull()) return std::nullopt;
    return value.toLongLong();
}

inline QVariant optionalFlag(const std::optional<bool> &value) {
    return value ? QVariant(qint64(*value)) : QVariant(QMetaType(QMetaType::LongLong));
}

inline std::optional<bool> optionalFlagColumn(const QVariant &value) {
    if (value.isNull()) return std::nullopt;
    return value.toLongLong() != 0;
}

inline QVariant nullableText(const QString &text) {
    return text.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(text);
}

}  // namespace server::sql_values
