#pragma once

#include "toolkit/value.h"

#include <QByteArray>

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
};
