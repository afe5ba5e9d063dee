#pragma once

#include "host/platform/window_system.h"

#include <QAbstractNativeEventFilter>

#include <xcb/xcb.h>

#include <functional>
#include <map>

namespace host {

// The window calls over Qt's own xcb connection: EWMH state and desktop for
// the hints, an XFixes input shape for click-through. On another Qt platform
// (offscreen in tests) click-through falls back to Qt's transparent-for-input
// flag and the hints do nothing.
class X11WindowSystem : public WindowSystem, private QAbstractNativeEventFilter {
public:
    X11WindowSystem();
    ~X11WindowSystem() override;

    void applyHints(QWindow *window, const WindowHints &hints) override;
    void setIgnoresMouseEvents(QWindow *window, bool ignores) override;
    bool ignoresMouseEvents(QWindow *window) const override;
    quintptr activeWindow() const override;
    void activateWindow(quintptr id) override;
    void observeWorkspaceChanges(std::function<void()> changed) override;
    void observeDestruction(QWindow *window, std::function<void()> destroyed) override;

private:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    xcb_atom_t atom(const char *name) const;
    void sendRootMessage(xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1,
                         std::uint32_t d2, std::uint32_t d3);

    xcb_connection_t *connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    bool xfixes_ = false;
    mutable std::map<QByteArray, xcb_atom_t> atoms_;
    std::function<void()> workspaceChanged_;
    std::map<xcb_window_t, std::function<void()>> destroyed_;
    bool filtering_ = false;
};

}  // namespace host
