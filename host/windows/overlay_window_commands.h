#pragma once

#include "host/capture/capture_method_dispatcher.h"
#include "host/windows/desktop_window_side.h"

namespace host {

// The overlay's channel methods (showOverlay, hideOverlay, resizeOverlay,
// setClickThrough, setOverlayKeyboardFocus), answered by the window side while this object lives;
// before and after, they are answered not-implemented.
class OverlayWindowCommands {
public:
    OverlayWindowCommands(CaptureMethodDispatcher &methods, DesktopWindowSide &side);
    ~OverlayWindowCommands();
    OverlayWindowCommands(const OverlayWindowCommands &) = delete;
    OverlayWindowCommands &operator=(const OverlayWindowCommands &) = delete;

private:
    CaptureMethodDispatcher &methods_;
};

}  // namespace host
