/*
 * Does for Qt windows what needs direct X11 requests: window manager hints, click-through, reading
 * and changing the active window, and notices of workspace changes and destroyed windows. Requests
 * go over Qt's own xcb connection, so they share its event stream and its window ids. Wishes for
 * the window manager travel as client messages to the root window, while the two observers share
 * one native event filter, installed by whichever is called first. Without an X11 connection,
 * click-through and activation fall back to Qt's own calls, and hints and observers do nothing.
 */
#include "x11_window_system.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QWindow>

#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace host {

Q_LOGGING_CATEGORY(lcWindowSystem, "velquor.host")

namespace {

// The EWMH desktop number that stands for all desktops at once.
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr std::uint32_t kStateAdd = 1;
// Source indication of a normal application in EWMH client messages.
constexpr std::uint32_t kSourceApplication = 1;
// ... and of a pager or taskbar: the user chose the window, so a window
// manager that prevents focus stealing still honours it.
constexpr std::uint32_t kSourcePager = 2;
// Dynamic property that remembers the click-through setting where the server cannot be asked for
// it.
constexpr const char *kIgnoresMouseProperty = "_velquor_ignores_mouse";

struct FreeDeleter {
    void operator()(void *pointer) const { std::free(pointer); }
};
// Owns an xcb reply, which is allocated with malloc and is null when the request failed.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeDeleter>;

// Null when there is no QGuiApplication or when it runs on a platform other than xcb.
xcb_connection_t *qtConnection() {
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

X11WindowSystem::X11WindowSystem() : connection_(qtConnection()) {
    if (!connection_) return;
    // The first screen's root is used for all messages and properties here.
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // XFixes requests are only valid after a version handshake on this
    // connection; asking again is harmless where Qt already did.
    const xcb_query_extension_reply_t *extension =
        xcb_get_extension_data(connection_, &xcb_xfixes_id);
    if (extension && extension->present) {
        ReplyPtr<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
            connection_, xcb_xfixes_query_version(connection_, 5, 0), nullptr));
        // Regions, and setting a window's shape from one, came with XFixes 2, so an older server
        // counts as having none.
        xfixes_ = version && version->major_version >= 2;
    }
    if (!xfixes_) qCWarning(lcWindowSystem) << "Velquor windows: no XFixes, click-through off";
}

X11WindowSystem::~X11WindowSystem() {
    if (filtering_ && qGuiApp) qGuiApp->removeNativeEventFilter(this);
}

// Asks the server once per name and answers from atoms_ afterwards; the first call waits for a
// round trip. The 0 passed to the request (only_if_exists) makes the server create an atom that
// does not exist yet.
xcb_atom_t X11WindowSystem::atom(const char *name) const {
    const auto known = atoms_.find(QByteArray(name));
    if (known != atoms_.end()) return known->second;
    ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
    atoms_[QByteArray(name)] = value;
    return value;
}

// Sends a client message in the EWMH form: the window it concerns, a type and 32-bit words, of
// which the fifth stays 0. It only queues the event, so callers flush.
void X11WindowSystem::sendRootMessage(xcb_window_t window, xcb_atom_t type, std::uint32_t d0,
                                      std::uint32_t d1, std::uint32_t d2, std::uint32_t d3) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = d2;
    event.data.data32[3] = d3;
    // The window manager is the client that selects substructure redirection on the root, so these
    // masks are what make the message reach it.
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
}

// Adds the hints that are set, both as properties and as requests, which covers windows before and
// after mapping. A hint that is false leaves an existing state alone.
void X11WindowSystem::applyHints(QWindow *window, const WindowHints &hints) {
    if (!connection_ || !window) return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    std::vector<xcb_atom_t> wanted;
    if (hints.above) wanted.push_back(atom("_NET_WM_STATE_ABOVE"));
    if (hints.allWorkspaces) wanted.push_back(atom("_NET_WM_STATE_STICKY"));
    if (hints.skipTaskbarAndPager) {
        wanted.push_back(atom("_NET_WM_STATE_SKIP_TASKBAR"));
        wanted.push_back(atom("_NET_WM_STATE_SKIP_PAGER"));
    }
    const xcb_atom_t state = atom("_NET_WM_STATE");
    const xcb_atom_t desktop = atom("_NET_WM_DESKTOP");

    // A window that is not mapped yet carries its wishes as properties, which
    // the window manager reads when it maps the window.
    ReplyPtr<xcb_get_property_reply_t> current(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr));
    std::vector<xcb_atom_t> atoms;
    if (current && current->format == 32 && current->type == XCB_ATOM_ATOM) {
        const auto *data = static_cast<const xcb_atom_t *>(xcb_get_property_value(current.get()));
        // The length is in bytes: 12 bytes are three atoms.
        atoms.assign(data, data + xcb_get_property_value_length(current.get()) / 4);
    }
    // The property is replaced as a whole below, so states already on the window are kept and the
    // wanted ones join them without duplicates.
    for (xcb_atom_t a : wanted) {
        if (std::find(atoms.begin(), atoms.end(), a) == atoms.end()) atoms.push_back(a);
    }
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    if (hints.allWorkspaces) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32,
                            1, &kAllDesktops);
    }
    // A mapped window belongs to the window manager, which only takes requests.
    for (std::size_t i = 0; i < wanted.size(); i += 2) {
        sendRootMessage(id, state, kStateAdd, wanted[i], i + 1 < wanted.size() ? wanted[i + 1] : 0,
                        kSourceApplication);
    }
    if (hints.allWorkspaces) sendRootMessage(id, desktop, kAllDesktops, kSourceApplication, 0, 0);
    xcb_flush(connection_);
}

// Click-through works by giving the window an empty input shape, so the pointer hits whatever lies
// below while the window is still drawn. Without XFixes, Qt's window flag takes over and the
// property keeps the value for ignoresMouseEvents().
void X11WindowSystem::setIgnoresMouseEvents(QWindow *window, bool ignores) {
    if (!window) return;
    if (!connection_ || !xfixes_) {
        window->setProperty(kIgnoresMouseProperty, ignores);
        window->setFlag(Qt::WindowTransparentForInput, ignores);
        return;
    }
    const auto id = static_cast<xcb_window_t>(window->winId());
    if (ignores) {
        const xcb_xfixes_region_t region = xcb_generate_id(connection_);
        // A region of zero rectangles is empty, which is different from passing no region at all.
        xcb_xfixes_create_region(connection_, region, 0, nullptr);
        xcb_xfixes_set_window_shape_region(connection_, id, XCB_SHAPE_SK_INPUT, 0, 0, region);
        // The server has taken over the shape by now, as it handles requests in order, so the
        // region is no longer needed.
        xcb_xfixes_destroy_region(connection_, region);
    } else {
        // No region resets the input shape to the whole window.
        xcb_xfixes_set_window_shape_region(connection_, id, XCB_SHAPE_SK_INPUT, 0, 0, XCB_NONE);
    }
    xcb_flush(connection_);
}

// Reads the state back from the server rather than from a member. An untouched window has one
// input rectangle and gives false, an empty shape has none and gives true; a failed request counts
// as false.
bool X11WindowSystem::ignoresMouseEvents(QWindow *window) const {
    if (!window) return false;
    if (!connection_ || !xfixes_) return window->property(kIgnoresMouseProperty).toBool();
    const auto id = static_cast<xcb_window_t>(window->winId());
    ReplyPtr<xcb_shape_get_rectangles_reply_t> reply(xcb_shape_get_rectangles_reply(
        connection_, xcb_shape_get_rectangles(connection_, id, XCB_SHAPE_SK_INPUT), nullptr));
    return reply && reply->rectangles_len == 0;
}

// Returns 0 when no window is active or the property cannot be read. Without X11 it knows only the
// windows of this process.
quintptr X11WindowSystem::activeWindow() const {
    if (!connection_) {
        const QWindow *focus = QGuiApplication::focusWindow();
        return focus ? focus->winId() : 0;
    }
    ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    // The length is in bytes, so anything under 4 does not hold a window id.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return 0;
    return *static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
}

void X11WindowSystem::activateWindow(quintptr id) {
    if (!id) return;
    if (!connection_) {
        for (QWindow *window : QGuiApplication::allWindows()) {
            // winId() would create a native window for one that has none yet, so the handle is
            // checked first.
            if (window->handle() && window->winId() == id) window->requestActivate();
        }
        return;
    }
    sendRootMessage(static_cast<xcb_window_t>(id), atom("_NET_ACTIVE_WINDOW"), kSourcePager,
                    XCB_CURRENT_TIME, XCB_NONE, 0);
    xcb_flush(connection_);
}

// Takes one observer: once a callback is set, later calls are ignored.
void X11WindowSystem::observeWorkspaceChanges(std::function<void()> changed) {
    if (!connection_ || workspaceChanged_) return;
    workspaceChanged_ = std::move(changed);
    // Our client's event mask on the root window is shared with Qt's own
    // selections; add to it rather than replace it.
    ReplyPtr<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, root_), nullptr));
    // Setting the mask replaces this client's whole selection on the root, hence the read first.
    // Dropping Qt's bits would cut off events it relies on.
    const std::uint32_t mask =
        (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
    // Fills the atom cache now, so that the event filter does not have to wait for the server
    // while it handles an event.
    atom("_NET_CURRENT_DESKTOP");
    // filtering_ is shared with observeDestruction(), so the filter is installed once however many
    // observers there are.
    if (!std::exchange(filtering_, true)) qGuiApp->installNativeEventFilter(this);
}

// Callbacks are kept by window id; a second call for the same window replaces the first.
void X11WindowSystem::observeDestruction(QWindow *window, std::function<void()> destroyed) {
    if (!connection_ || !window) return;
    // Qt selects structure events on its own windows, so the notice comes to us.
    destroyed_[static_cast<xcb_window_t>(window->winId())] = std::move(destroyed);
    if (!std::exchange(filtering_, true)) qGuiApp->installNativeEventFilter(this);
}

// Only watches: it returns false on all paths, so Qt still handles the events itself.
bool X11WindowSystem::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7F) == XCB_DESTROY_NOTIFY) {
        const auto *notify = static_cast<const xcb_destroy_notify_event_t *>(message);
        const auto watched = destroyed_.find(notify->window);
        if (watched != destroyed_.end()) {
            // The callback is moved out and its entry erased before it runs. It therefore fires
            // once, and it may call observeDestruction() itself without disturbing the map entry
            // in use.
            const std::function<void()> destroyed = std::move(watched->second);
            destroyed_.erase(watched);
            if (destroyed) destroyed();
        }
        return false;
    }
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
    const auto *notify = static_cast<const xcb_property_notify_event_t *>(message);
    // Other properties of the root change too, so the atom decides. The callback can be empty when
    // only observeDestruction() installed the filter.
    if (notify->window == root_ && notify->atom == atom("_NET_CURRENT_DESKTOP") &&
        workspaceChanged_) {
        workspaceChanged_();
    }
    return false;
}

}  // namespace host
