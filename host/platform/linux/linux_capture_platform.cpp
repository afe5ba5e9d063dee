/*
 * Ties the Linux capture parts to one shared sound-server client and lends them out as pointers to
 * its own members.
 */
#include "linux_capture_platform.h"

namespace host {

LinuxCapturePlatform::LinuxCapturePlatform(QString microphoneSource, QString display)
    : client_(QStringLiteral("Velquor")),
      windows_(std::move(display)),
      soundServer_(client_, &windows_),
      microphone_(client_, std::move(microphoneSource)),
      permissions_(client_) {}

CapturePlatform LinuxCapturePlatform::platform() {
    // The bundle owns nothing, so this object must outlive its users.
    return CapturePlatform{&soundServer_, &microphone_, &conversion_,
                           &permissions_, &opener_,     &sleepWake_};
}

}  // namespace host
