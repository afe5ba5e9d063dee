#pragma once

#include <QtGlobal>

#include <functional>

class QWindow;

namespace host {

// What a window asks of the window manager beyond Qt's own flags.
struct WindowHints {
    // Kept above ordinary windows.
    bool above = false;
    // Shown on every workspace.
    bool allWorkspaces = false;
    // Left out of the taskbar and the pager.
    bool skipTaskbarAndPager = false;
};

// The window manager and input calls the host's windows need where Qt has no
// switch of its own.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Applies the hints to a window, mapped or not. A window manager forgets
    // some hints when a window is hidden, so callers apply them before every
    // show and again once the window is on screen.
    virtual void applyHints(QWindow *window, const WindowHints &hints) = 0;

    // Click-through: an empty input region lets every click fall through to
    // the windows below; false restores the window's normal input region.
    // The window is not re-created, so its contents and position stay.
    virtual void setIgnoresMouseEvents(QWindow *window, bool ignores) = 0;
    // Read back from the display, so it is the state the user meets.
    virtual bool ignoresMouseEvents(QWindow *window) const = 0;

    // The window the window manager calls active, by the display's id of it
    // (0 when none or unknown); it may belong to another program.
    virtual quintptr activeWindow() const = 0;
    // Asks the window manager to make that window active again, as a pager
    // would when the user picks it: the keyboard goes back to it.
    virtual void activateWindow(quintptr id) = 0;

    // Called on the main thread when the user switches workspace. Once.
    virtual void observeWorkspaceChanges(std::function<void()> changed) = 0;

    // Called on the main thread when another program destroys the window
    // (a window tool rather than its close button, which Qt reports itself).
    virtual void observeDestruction(QWindow *window, std::function<void()> destroyed) = 0;
};

}  // namespace host
