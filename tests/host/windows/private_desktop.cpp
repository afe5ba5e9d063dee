/*
 * Brings up a private X11 session out of three child processes: a virtual X server, a window
 * manager and a system tray. The server must come first, because the other two are pointed at the
 * display number it reports. After launching each one, start() waits for evidence that it is
 * working and not merely running. A failed step stores a message and returns false, and whatever
 * was already launched keeps running until the destructor.
 */
#include "private_desktop.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace hosttest {

namespace {

// Asks politely first and kills only after five seconds, so one stubborn process can hold up the
// destructor for about ten.
void stop(QProcess &process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Polls an X11 fact over a connection of our own until it holds.
bool waitOnDisplay(const QString &display,
                   const std::function<bool(xcb_connection_t *, xcb_window_t)> &fact) {
    xcb_connection_t *connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    bool held = false;
    // xcb_connect returns an object even on failure, so the error check guards the setup access,
    // while the disconnect below runs in both cases to free it.
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        QDeadlineTimer deadline(PrivateDesktop::kDeadline);
        while (!(held = fact(connection, root)) && !deadline.hasExpired()) QThread::msleep(50);
    }
    xcb_disconnect(connection);
    return held;
}

}  // namespace

// The 0 means the atom is created if nobody has interned it yet, so polling can begin before the
// other program has started. A failed request gives XCB_NONE.
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

// Reverse of the start order: the clients go before the server they are connected to.
PrivateDesktop::~PrivateDesktop() {
    stop(tray_);
    stop(windowManager_);
    stop(xvfb_);
}

bool PrivateDesktop::fail(const QString &message) {
    error_ = message;
    return false;
}

bool PrivateDesktop::start(QSize screen) {
    // Xvfb picks a free display itself and writes its number once it accepts
    // connections. No resets: by default it resets whenever its last client
    // leaves, refusing whoever connects meanwhile.
    xvfb_.start(
        QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
         QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
         QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height())});
    const int deadline = int(std::chrono::milliseconds(kDeadline).count());
    QDeadlineTimer started(kDeadline);
    // Waits for a whole line, since a read may deliver only part of the number, and gives up early
    // if the process exits.
    while (!xvfb_.canReadLine() && xvfb_.state() != QProcess::NotRunning && !started.hasExpired()) {
        xvfb_.waitForReadyRead(deadline);
    }
    const QByteArray number = xvfb_.readLine().trimmed();
    if (number.isEmpty()) return fail(QStringLiteral("Xvfb did not start (package xvfb)"));
    // Output "99" followed by a newline becomes ":99".
    display_ = QStringLiteral(":") + QString::fromLatin1(number);

    // DISPLAY is set in a copy handed to the children, so the test process keeps its own
    // environment.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display_);
    windowManager_.setProcessEnvironment(environment);
    windowManager_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    windowManager_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    const bool managed = waitOnDisplay(display_, [](xcb_connection_t *c, xcb_window_t root) {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            c,
            xcb_get_property(c, 0, root, internAtom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW,
                             0, 1),
            nullptr);
        // A missing property still yields a reply, but with length 0; one 32-bit window id is 4
        // bytes.
        const bool present = reply && xcb_get_property_value_length(reply) == 4;
        std::free(reply);
        return present;
    });
    if (!managed) return fail(QStringLiteral("openbox did not start (package openbox)"));

    tray_.setProcessEnvironment(environment);
    tray_.start(QStringLiteral("trayer"),
                {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                 QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                 QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                 QStringLiteral("28")});
    // A tray announces itself by owning this selection, whose S0 suffix matches screen 0
    // configured above.
    const bool tray = waitOnDisplay(display_, [](xcb_connection_t *c, xcb_window_t) {
        xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(
            c, xcb_get_selection_owner(c, internAtom(c, "_NET_SYSTEM_TRAY_S0")), nullptr);
        const bool owned = reply && reply->owner != XCB_NONE;
        std::free(reply);
        return owned;
    });
    if (!tray) return fail(QStringLiteral("trayer did not start (package trayer)"));
    return true;
}

}  // namespace hosttest
