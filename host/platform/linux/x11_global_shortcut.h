#pragma once

#include "host/platform/global_shortcut.h"

#include <QAbstractNativeEventFilter>

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace host {

// Super+Shift+H grabbed on the root window over Qt's xcb connection. The key
// is the key code the keyboard map gives for "h", so the match is on the key
// and not on the character it types with Shift or Caps Lock. The server only
// delivers the combinations we grab (with and without Num Lock), so Caps
// Lock, Alt, Control or any other modifier held along is no match.
class X11GlobalShortcut : public GlobalShortcut, private QAbstractNativeEventFilter {
public:
    X11GlobalShortcut();
    ~X11GlobalShortcut() override;

    bool install(std::function<void()> pressed) override;

private:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    xcb_connection_t *connection_ = nullptr;
    std::vector<xcb_window_t> roots_;
    std::vector<xcb_keycode_t> keycodes_;
    std::uint16_t required_ = 0;
    std::uint16_t numLock_ = 0;
    std::function<void()> pressed_;
};

}  // namespace host
