// Reply bodies of the backend's REST interface as every endpoint reads them:
// the error text of a failed call and the JSON object of a successful one,
// which must survive being sent back as a request body.
#include "src/services/app_error.h"
#include "src/services/backend_response.h"
#include "src/services/json.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const HttpResponse response{
        400, QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size))};
    (void)backend_response::errorMessage(response, QStringLiteral("fallback"));
    toolkit::ValueMap object;
    try {
        object = backend_response::decodeObject(response);
    } catch (const AppError &) {
        return 0;
    }
    for (const auto &member : object) {
        (void)member.second.describe();
        (void)Json::integer(member.second);
    }
    QByteArray encoded;
    try {
        encoded = Json::encode(toolkit::Value(object));
    } catch (const AppError &) {
        // Numbers JSON cannot carry are refused, never written.
        return 0;
    }
    if (!Json::decode(encoded).isMap()) std::abort();
    return 0;
}
