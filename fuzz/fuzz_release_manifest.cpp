// The release manifest as the update check reads it: a JSON reply, then the
// manifest's checks and the update decision for a few installed versions.
#include "src/services/app_error.h"
#include "src/services/json.h"
#include "src/update/desktop_release.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto body =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    toolkit::Value decoded;
    try {
        decoded = Json::decode(body);
    } catch (const AppError &) {
        return 0;
    }
    if (!decoded.isMap()) return 0;
    try {
        const auto release =
            DesktopRelease::fromJson(decoded.toMap(), QStringLiteral(VELQUOR_SERVICE_ORIGIN));
        for (const auto *installed : {"0.0.1", "1.1.9", "99.0.0.0"}) {
            updateRequirement(QString::fromLatin1(installed), release);
        }
    } catch (const AppError &) {
    }
    // The dismissal record stores a date-time text of the same kind.
    for (const auto &value : decoded.toMap()) {
        if (value.second.isString()) parseDateTime(value.second.toString());
    }
    return 0;
}
