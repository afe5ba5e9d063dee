#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace server {

// Typed reads of a JSON request body; each throws ApiError 400 with a text
// that names the member when it is missing, of another type or too long.
namespace request_body {

QString requireString(const QJsonObject &body, const QString &key, int maxLength,
                      bool allowEmpty = false);
// Absent and null both give nullopt.
std::optional<QString> optionalString(const QJsonObject &body, const QString &key, int maxLength);
bool requireBool(const QJsonObject &body, const QString &key);
qint64 requireInteger(const QJsonObject &body, const QString &key, qint64 min, qint64 max);
QJsonObject requireObject(const QJsonObject &body, const QString &key);

}  // namespace request_body

}  // namespace server
