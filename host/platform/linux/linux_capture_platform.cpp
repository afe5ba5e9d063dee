#include "linux_capture_platform.h"

namespace host {

LinuxCapturePlatform::LinuxCapturePlatform(QString microphoneSource)
    : client_(QStringLiteral("Velquor")),
      soundServer_(client_),
      microphone_(client_, std::move(microphoneSource)),
      permissions_(client_) {}

CapturePlatform LinuxCapturePlatform::platform() {
    return CapturePlatform{&soundServer_, &microphone_, &conversion_,
                           &permissions_, &opener_,     &sleepWake_};
}

}  // namespace host
