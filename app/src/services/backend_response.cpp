#include "backend_response.h"

#include "app_error.h"
#include "json.h"

using toolkit::Value;
using toolkit::ValueMap;

namespace backend_response {

QString errorMessage(const HttpResponse &response, const QString &fallback) {
    try {
        const Value decoded = Json::decode(response.body);
        const Value &error = decoded["error"];
        if (!decoded.isMap() || error.isNull()) return fallback;
        return error.describe();
    } catch (const AppError &) {
        return fallback;
    }
}

ValueMap decodeObject(const HttpResponse &response) {
    Value decoded = Json::decode(response.body);
    if (!decoded.isMap()) {
        throw AppError(
            AppError::Kind::Type,
            QStringLiteral("Expected a JSON object, got %1").arg(Value::typeName(decoded.type())));
    }
    return std::move(*decoded.mapPtr());
}

}  // namespace backend_response
