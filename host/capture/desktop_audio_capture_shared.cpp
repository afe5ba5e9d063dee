#include "host/capture/desktop_audio_capture.h"
#include "host/platform/linux/linux_capture_platform.h"

#include "toolkit/real_clock.h"

namespace host {

DesktopAudioCapture &DesktopAudioCapture::shared() {
    // Created on first use and kept for the life of the process, like the
    // platform services it runs on.
    static LinuxCapturePlatform *platform = new LinuxCapturePlatform();
    static toolkit::RealClock *clock = new toolkit::RealClock();
    static DesktopAudioCapture *instance = new DesktopAudioCapture(platform->platform(), *clock);
    return *instance;
}

}  // namespace host
