#pragma once

#include "toolkit/method_result.h"
#include "toolkit/value.h"

namespace host {

// The window half of the capture plug-in: overlay, click-through and the
// status item. Until the window code exists every call is answered
// not-implemented, so the application sees a clear "missing" reply rather
// than a silent success.
class OverlayWindowSide {
public:
    virtual ~OverlayWindowSide() = default;
    virtual void showOverlay(toolkit::MethodResult result) { result.notImplemented(); }
    virtual void hideOverlay(toolkit::MethodResult result) { result.notImplemented(); }
    virtual void resizeOverlay(const toolkit::Value &, toolkit::MethodResult result) {
        result.notImplemented();
    }
    virtual void setClickThrough(const toolkit::Value &, toolkit::MethodResult result) {
        result.notImplemented();
    }
    // Status item, shortcut and window protection; nothing yet.
    virtual void setUp() {}
};

}  // namespace host
