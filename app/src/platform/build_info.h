#pragma once

#include "src/services/service_origin.h"

#include <QString>

// Facts compiled into this build, kept in one place so that requests, the
// release check and the fallback version cannot disagree.
namespace buildinfo {

// The platform name this build reports to the service (sign-in start and the
// release manifest query) and expects in the release manifest.
inline constexpr const char *kPlatform = "linux";

// The version of this build, also the fallback when the package information
// cannot be read (the project version of the top-level CMakeLists.txt).
inline constexpr const char *kVersion = VELQUOR_VERSION;

inline QString platform() {
    return QString::fromLatin1(kPlatform);
}
inline QString version() {
    return QString::fromLatin1(kVersion);
}

// The service's web origin, e.g. "https://velquor.app": the compiled one
// unless the user chose another for this run.
inline QString serviceOrigin() {
    return ServiceOrigin::active();
}

}  // namespace buildinfo
