/*
 * Lists the processes behind the window manager's windows, with the executable's name and, where
 * present, the window class. list() opens a private connection, looks up two atoms, reads the
 * client list from the root window, and sends the property requests for all windows before it
 * collects an answer. One deadline is handed to every wait, so slow replies share a single time
 * budget. The connection and the replies are held by smart pointers, which lets the early returns
 * go without cleanup.
 */
#include "x11_window_applications.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace host {

Q_LOGGING_CATEGORY(lcWindows, "velquor.host.windows")

namespace {

// xcb_connect returns an object even when it fails, and that one has to be disconnected too.
struct ConnectionCloser {
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct FreeDeleter {
    void operator()(void *pointer) const { std::free(pointer); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeDeleter>;

// xcb's own reply functions block without limit; polling the reply with the
// connection's descriptor keeps every wait under the deadline.
template <typename Reply>
ReplyPtr<Reply> awaitReply(xcb_connection_t *connection, unsigned int sequence,
                           const QDeadlineTimer &deadline) {
    // Requests stay in xcb's output buffer until flushed; without this the loop could wait for an
    // answer to a request that was never sent.
    xcb_flush(connection);
    const int descriptor = xcb_get_file_descriptor(connection);
    while (true) {
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        // A nonzero result ends the wait, with either a reply or an error and no reply. Callers
        // see null for an error, a broken connection and a timeout alike.
        if (xcb_poll_for_reply(connection, sequence, &reply, &error)) {
            std::free(error);
            return ReplyPtr<Reply>(static_cast<Reply *>(reply));
        }
        // This test comes after the poll, so a reply that has already arrived is taken even when
        // the deadline has passed.
        if (xcb_connection_has_error(connection) || deadline.hasExpired()) return nullptr;
        pollfd wanted{descriptor, POLLIN, 0};
        // A single sleep lasts 100 ms at most: with 250 ms left it is 100, with 40 ms left it is
        // 40.
        const qint64 remaining = deadline.remainingTime();
        // xcb_poll_for_reply reads the socket itself once it is readable.
        ::poll(&wanted, 1, static_cast<int>(std::min<qint64>(remaining < 0 ? 0 : remaining, 100)));
    }
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name, const QDeadlineTimer &deadline) {
    // The 1 asks for an existing atom only. A name nobody has registered gives XCB_ATOM_NONE, and
    // list() then has nothing to read.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    const auto reply = awaitReply<xcb_intern_atom_reply_t>(connection, cookie.sequence, deadline);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The executable's file name of a process, like the sound server derives a
// client's binary; the command name when the executable cannot be read.
QString processBinary(qint64 pid) {
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (!exe.isEmpty()) return QFileInfo(exe).fileName();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    // The kernel ends this name with a newline, hence trimmed(), and cuts it to 15 characters.
    if (comm.open(QIODevice::ReadOnly)) return QString::fromUtf8(comm.readAll()).trimmed();
    return {};
}

}  // namespace

std::vector<WindowApplication> X11WindowApplications::list() const {
    std::vector<WindowApplication> applications;
    const QByteArray name = display_.toLocal8Bit();
    if (display_.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY")) return applications;
    int screenNumber = 0;
    Connection connection(
        xcb_connect(display_.isEmpty() ? nullptr : name.constData(), &screenNumber));
    if (!connection || xcb_connection_has_error(connection.get())) {
        qCInfo(lcWindows) << "Velquor audio sources: no X11 display; windows are not listed";
        return applications;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // xcb_connect takes the screen number from the display name, so ":0.1" gives 1 and one step
    // here. A number past the last screen leaves rem at 0 and the list empty.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return applications;
    const xcb_window_t root = screens.data->root;

    // The clock starts after connecting, so it limits the waits for replies and not xcb_connect
    // itself.
    const QDeadlineTimer deadline(kDeadline);
    const xcb_atom_t clientList = atom(connection.get(), "_NET_CLIENT_LIST", deadline);
    const xcb_atom_t pidAtom = atom(connection.get(), "_NET_WM_PID", deadline);
    if (clientList == XCB_ATOM_NONE || pidAtom == XCB_ATOM_NONE) return applications;

    // The length counts 32-bit units, so up to 65536 window ids (256 KiB) are read.
    const xcb_get_property_cookie_t listCookie =
        xcb_get_property(connection.get(), 0, root, clientList, XCB_ATOM_WINDOW, 0, 65536);
    const auto listReply =
        awaitReply<xcb_get_property_reply_t>(connection.get(), listCookie.sequence, deadline);
    // A property that does not exist is answered with format 0, so this covers a missing list too.
    if (!listReply || listReply->format != 32) return applications;
    const auto *windows =
        static_cast<const xcb_window_t *>(xcb_get_property_value(listReply.get()));
    const int count = xcb_get_property_value_length(listReply.get()) / 4;

    // Ask for every window's properties at once, then collect the answers.
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
    cookies.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Sending does not wait. For 30 windows, 60 requests go out together and cost about one
        // round trip, not 60.
        cookies.emplace_back(
            xcb_get_property(connection.get(), 0, windows[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1),
            xcb_get_property(connection.get(), 0, windows[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0,
                             1024));
    }
    const qint64 ownPid = ::getpid();
    QSet<qint64> seen;
    for (const auto &[pidCookie, classCookie] : cookies) {
        // Both replies are collected before any test, so that a skipped window leaves no unread
        // answer behind on the connection.
        const auto pidReply =
            awaitReply<xcb_get_property_reply_t>(connection.get(), pidCookie.sequence, deadline);
        const auto classReply =
            awaitReply<xcb_get_property_reply_t>(connection.get(), classCookie.sequence, deadline);
        // Without a process id the window cannot be tied to the process whose
        // audio would be captured.
        if (!pidReply || pidReply->format != 32 ||
            xcb_get_property_value_length(pidReply.get()) < 4)
            continue;
        const qint64 pid =
            *static_cast<const std::uint32_t *>(xcb_get_property_value(pidReply.get()));
        // A process with several windows is listed once, with the class of its first window that
        // got as far as the insert below.
        if (pid <= 0 || pid == ownPid || seen.contains(pid)) continue;
        WindowApplication application;
        application.processId = pid;
        application.processBinary = processBinary(pid);
        // A process that has ended in the meantime has no name to read and is dropped.
        if (application.processBinary.isEmpty()) continue;
        if (classReply && classReply->format == 8) {
            // WM_CLASS holds the instance name and then the class name, each ending in NUL.
            const auto *text = static_cast<const char *>(xcb_get_property_value(classReply.get()));
            const QList<QByteArray> parts =
                QByteArray(text, xcb_get_property_value_length(classReply.get())).split('\0');
            // Instance "editor" and class "Editor" split into "editor", "Editor" and an empty
            // tail, so the class is at index 1. Text without a NUL gives one part and className
            // stays unset.
            if (parts.size() >= 2 && !parts[1].isEmpty())
                application.className = QString::fromUtf8(parts[1]);
        }
        seen.insert(pid);
        applications.push_back(std::move(application));
    }
    // Windows answered before the deadline are still in the returned list.
    if (deadline.hasExpired()) {
        qCWarning(lcWindows) << "Velquor audio sources: the X11 display did not answer in time";
    }
    return applications;
}

}  // namespace host
