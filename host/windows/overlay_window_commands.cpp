/*
 * Binds the overlay's channel methods to the window side for the lifetime of one object. Show and
 * hide are queued on the window side's event loop, while the other commands run inside the channel
 * call itself. A resize dispatched in the same turn as a show therefore runs before it.
 */
#include "overlay_window_commands.h"

#include "protocol/desktop_audio_protocol.h"

#include <QPointer>

namespace host {

using toolkit::MethodResult;
using toolkit::Value;
namespace method = protocol::desktop_audio::method;

namespace {

// The destructor removes exactly these names, so a method registered in the constructor must be
// listed here too, or its handler would outlive this object.
constexpr const char *kCommands[] = {method::kShowOverlay, method::kHideOverlay,
                                     method::kSetClickThrough, method::kResizeOverlay,
                                     method::kSetOverlayKeyboardFocus};

// Showing and hiding wait for a later turn of the main loop, after the
// channel call that asked for them has returned.
template <typename Command>
CaptureMethodDispatcher::Handler later(DesktopWindowSide &side, Command command) {
    // The window side may be destroyed before the call arrives or while the command waits in the
    // queue, so the weak pointer is checked at both points.
    QPointer<DesktopWindowSide> target(&side);
    return [target, command](const Value &, MethodResult result) {
        if (!target) return;
        QMetaObject::invokeMethod(
            target.data(),
            [target, command, result] {
                if (target) command(*target, result);
            },
            Qt::QueuedConnection);
    };
}

}  // namespace

OverlayWindowCommands::OverlayWindowCommands(CaptureMethodDispatcher &methods,
                                             DesktopWindowSide &side)
    : methods_(methods) {
    methods_.handle(method::kShowOverlay,
                    later(side, [](DesktopWindowSide &window, const MethodResult &result) {
                        window.showOverlay(result);
                    }));
    methods_.handle(method::kHideOverlay,
                    later(side, [](DesktopWindowSide &window, const MethodResult &result) {
                        window.hideOverlay(result);
                    }));
    // This handler and the two below hold a plain reference, so side must outlive this object,
    // whose destructor unregisters them.
    methods_.handle(method::kSetClickThrough, [&side](const Value &arguments, MethodResult result) {
        side.setClickThrough(arguments, result);
    });
    methods_.handle(method::kSetOverlayKeyboardFocus,
                    [&side](const Value &arguments, MethodResult result) {
                        side.setOverlayKeyboardFocus(arguments, result);
                    });
    methods_.handle(method::kResizeOverlay, [&side](const Value &arguments, MethodResult result) {
        side.resizeOverlay(arguments, result);
    });
}

OverlayWindowCommands::~OverlayWindowCommands() {
    for (const char *command : kCommands) methods_.remove(command);
}

}  // namespace host
