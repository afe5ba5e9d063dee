#pragma once

#include "host/platform/global_shortcut.h"

#include <QAbstractNativeEventFilter>
#include <QString>

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace host {

// Super+Shift and a letter grabbed on the root window over Qt's xcb
// connection. The key is the key code the keyboard map gives for the letter
// (lower case, "h" unless told), so the match is on the key
// and not on the character it types with Shift or Caps Lock. The server only
// delivers the combinations we grab (with and without Num Lock), so Caps
// Lock, Alt, Control or any other modifier held along is no match.
class X11GlobalShortcut : public GlobalShortcut, private QAbstractNativeEventFilter {
public:
    // letter: a to z.
    explicit X11GlobalShortcut(char letter = 'h');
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
    xcb_keysym_t keysym_;
    // "Super+Shift+H", as the log names it.
    QString label_;
};

}  // namespace host
