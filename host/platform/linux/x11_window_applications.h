#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace host {

// An application that owns a managed top-level window.
struct WindowApplication {
    qint64 processId = 0;
    // The executable's file name, as the sound server reports a client's binary.
    QString processBinary;
    // The window's WM_CLASS class, when it has one.
    std::optional<QString> className;
};

// The applications with a top-level window that the window manager manages
// (its _NET_CLIENT_LIST), read over a connection of our own so that it works
// whatever Qt platform the process runs on. Windows of our own process are
// left out. Without an X11 display (Wayland only, no display at all) the list
// is empty.
class X11WindowApplications {
public:
    static constexpr auto kDeadline = std::chrono::milliseconds(2000);

    // display: an X11 display name, or empty for $DISPLAY.
    explicit X11WindowApplications(QString display = {}) : display_(std::move(display)) {}

    // Once per process, in the window manager's order. Never throws; a
    // display that does not answer in time gives an empty list.
    std::vector<WindowApplication> list() const;

private:
    QString display_;
};

}  // namespace host
