// JSON request bodies as the server's router and endpoints read them: the
// body must be an object, then each member is read with the typed readers
// and the limits the endpoints use.
#include "http/api_error.h"
#include "http/request_body.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <limits>

using namespace server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto body =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return 0;
    const auto object = document.object();
    auto attempt = [](auto &&read) {
        try {
            read();
        } catch (const ApiError &) {
        }
    };
    for (const auto &key : object.keys()) {
        attempt([&] { request_body::requireString(object, key, 128); });
        attempt([&] { request_body::requireString(object, key, 4000, true); });
        attempt([&] { request_body::optionalString(object, key, 64); });
        attempt([&] { request_body::requireBool(object, key); });
        attempt([&] { request_body::requireInteger(object, key, 10, 600); });
        attempt([&] {
            request_body::requireInteger(object, key, std::numeric_limits<qint64>::min(),
                                         std::numeric_limits<qint64>::max());
        });
        attempt([&] { request_body::requireObject(object, key); });
    }
    return 0;
}
