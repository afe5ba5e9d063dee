/*
 * Looks each call's method name up in a table of handlers and runs the handler found, or answers
 * not-implemented. handle() and remove() may change the table after attach() too, because it is
 * read anew at each call.
 */
#include "capture_method_dispatcher.h"

#include "protocol/desktop_audio_protocol.h"

#include "toolkit/method_channel.h"

namespace host {

namespace wire = protocol::desktop_audio;

void CaptureMethodDispatcher::handle(const char *method, Handler handler) {
    (*table_)[wire::name(method)] = std::move(handler);
}

void CaptureMethodDispatcher::remove(const char *method) {
    table_->erase(wire::name(method));
}

void CaptureMethodDispatcher::attach(toolkit::BinaryMessenger *messenger) {
    const std::weak_ptr<Table> weakTable = table_;
    toolkit::MethodChannel methods(messenger, wire::name(wire::kMethodChannel));
    methods.setMethodCallHandler([this, weakTable](const QString &method,
                                                   const toolkit::Value &arguments,
                                                   toolkit::MethodResult result) {
        // The table goes when this object does, so an expired pointer means the captured this is
        // dangling too; nothing may touch it before this test.
        if (weakTable.expired()) return;
        dispatch(method, arguments, std::move(result));
    });
}

void CaptureMethodDispatcher::dispatch(const QString &method, const toolkit::Value &arguments,
                                       toolkit::MethodResult result) const {
    const auto entry = table_->find(method);
    if (entry == table_->end()) {
        result.notImplemented();
        return;
    }
    // A copy: the handler may replace itself.
    const Handler handler = entry->second;
    handler(arguments, std::move(result));
}

}  // namespace host
