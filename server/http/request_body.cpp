/*
 * Reads single members of a JSON request body and turns any mismatch into an ApiError 400 that
 * names the key, so handlers can use the results without checking types again. No value is
 * converted from another JSON type: the text "5" is not a number and 1 is not true. A missing
 * member reads as undefined and so fails the same type test as a wrong one; only optionalString()
 * lets it pass.
 */
#include "request_body.h"

#include "api_error.h"

#include <cmath>

namespace server::request_body {

QString requireString(const QJsonObject &body, const QString &key, int maxLength, bool allowEmpty) {
    const auto value = body.value(key);
    if (!value.isString()) throw ApiError(400, QStringLiteral("\"%1\" must be a text.").arg(key));
    const auto text = value.toString();
    // Trimming is for the test alone: text of nothing but spaces is refused, yet accepted text is
    // returned with its outer spaces.
    if (!allowEmpty && text.trimmed().isEmpty()) {
        throw ApiError(400, QStringLiteral("\"%1\" must not be empty.").arg(key));
    }
    // The size counts UTF-16 units, so a character outside the basic plane, such as most emoji,
    // counts as two.
    if (text.size() > maxLength) {
        throw ApiError(
            400, QStringLiteral("\"%1\" must be at most %2 characters.").arg(key).arg(maxLength));
    }
    return text;
}

// A member that is present must still be a string within the limit, but it may be empty, so "" and
// an absent member stay distinct for the caller.
std::optional<QString> optionalString(const QJsonObject &body, const QString &key, int maxLength) {
    const auto value = body.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    return requireString(body, key, maxLength, true);
}

bool requireBool(const QJsonObject &body, const QString &key) {
    const auto value = body.value(key);
    if (!value.isBool())
        throw ApiError(400, QStringLiteral("\"%1\" must be true or false.").arg(key));
    return value.toBool();
}

qint64 requireInteger(const QJsonObject &body, const QString &key, qint64 min, qint64 max) {
    const auto value = body.value(key);
    const double number = value.toDouble(std::nan(""));
    // Only a whole number below 2^63 in magnitude has a 64-bit form; casting
    // any other double is undefined, and double(max) rounds up to 2^63 for
    // the largest limits, so the range is checked on the integer.
    const bool whole =
        value.isDouble() && std::floor(number) == number && number >= -0x1p63 && number < 0x1p63;
    // The order matters: whole is tested first, so the casts run just on values that fit. Both
    // limits are inclusive. 1e3 passes as 1000, while 2.5 fails because its floor is 2.
    if (!whole || qint64(number) < min || qint64(number) > max) {
        throw ApiError(400, QStringLiteral("\"%1\" must be a whole number from %2 to %3.")
                                .arg(key)
                                .arg(min)
                                .arg(max));
    }
    return qint64(number);
}

// Null and arrays are refused; an empty object is accepted, leaving its members to further reads.
QJsonObject requireObject(const QJsonObject &body, const QString &key) {
    const auto value = body.value(key);
    if (!value.isObject())
        throw ApiError(400, QStringLiteral("\"%1\" must be an object.").arg(key));
    return value.toObject();
}

}  // namespace server::request_body
