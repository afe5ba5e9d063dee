#pragma once

#include "toolkit/value.h"

#include <QByteArray>
#include <QString>

// Status and raw body of one HTTP exchange.
struct HttpResponse {
    int statusCode = 0;
    QByteArray body;
};

// How every endpoint of the backend's REST interface reads a reply body; kept
// apart from the client so that the reading can be driven with any bytes.
namespace backend_response {

// The reply's "error" member as text, or `fallback` when the body is not a
// JSON object with one.
QString errorMessage(const HttpResponse &response, const QString &fallback);

// Decodes a body that must be a JSON object (AppError Format / Type otherwise).
toolkit::ValueMap decodeObject(const HttpResponse &response);

}  // namespace backend_response
