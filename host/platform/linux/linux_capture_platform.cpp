#include "linux_capture_platform.h"

#include "host/capture/desktop_audio_capture.h"

#include "toolkit/real_clock.h"

namespace host {

LinuxCapturePlatform::LinuxCapturePlatform(QString microphoneSource, QString display)
    : client_(QStringLiteral("Velquor")),
      windows_(std::move(display)),
      soundServer_(client_, &windows_),
      microphone_(client_, std::move(microphoneSource)),
      permissions_(client_) {}

CapturePlatform LinuxCapturePlatform::platform() {
    return CapturePlatform{&soundServer_, &microphone_, &conversion_,
                           &permissions_, &opener_,     &sleepWake_};
}

// The platform of this build is chosen here, outside the capture logic, which
// sees only the interfaces it is handed.
DesktopAudioCapture &DesktopAudioCapture::shared() {
    // Created on first use and kept for the life of the process, like the
    // platform services it runs on.
    static LinuxCapturePlatform *platform = new LinuxCapturePlatform();
    static toolkit::RealClock *clock = new toolkit::RealClock();
    static DesktopAudioCapture *instance = new DesktopAudioCapture(platform->platform(), *clock);
    return *instance;
}

}  // namespace host
