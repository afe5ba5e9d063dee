#pragma once

#include "toolkit/value.h"

#include <QByteArray>

#include <optional>

// JSON text to and from toolkit values, for backend request and response bodies.
class Json {
public:
    // Compact UTF-8 JSON. Map members keep their insertion order, integers stay
    // integers and doubles become JSON numbers (a whole double may be written
    // without a fraction). Throws AppError (Type) for bytes and for NaN or
    // infinity, which JSON cannot represent.
    static QByteArray encode(const toolkit::Value &value);

    // Any JSON text, including a bare scalar. Integral numbers that fit in
    // 64 bits become Int, all others Double. Throws AppError (Format) when the
    // text is not JSON.
    static toolkit::Value decode(const QByteArray &text);

    // The integer part of a JSON number (a fraction is cut off), or nothing
    // when the value is not a number or its integer part has no 64-bit form:
    // NaN, infinities and magnitudes of 2^63 and beyond. Casting such a double
    // straight to an integer is undefined behaviour, and the numbers come from
    // the network.
    static std::optional<qint64> integer(const toolkit::Value &value);
};
