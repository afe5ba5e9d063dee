#pragma once

#include <QProcess>
#include <QSize>
#include <QString>

#include <xcb/xcb.h>

#include <chrono>

namespace hosttest {

// The atom of name on connection, or XCB_NONE.
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name);

// A desktop of the test's own: an Xvfb display that nobody else uses, the
// openbox window manager (it honours the EWMH states the overlay asks for)
// and a trayer system tray. Each window test process starts one, so no state
// of a window manager carries over from one test to the next and no other
// test sees our windows.
class PrivateDesktop {
public:
    static constexpr auto kDeadline = std::chrono::seconds(20);

    PrivateDesktop() = default;
    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop &) = delete;
    PrivateDesktop &operator=(const PrivateDesktop &) = delete;

    // Starts all three and waits until each is in service. False with error()
    // set when one did not come up.
    bool start(QSize screen);
    QString display() const { return display_; }
    QString error() const { return error_; }

private:
    bool fail(const QString &message);

    QProcess xvfb_;
    QProcess windowManager_;
    QProcess tray_;
    QString display_;
    QString error_;
};

}  // namespace hosttest
