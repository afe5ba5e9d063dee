#include "capture_event_outlet.h"

#include "host/platform/off_main_thread.h"

#include "protocol/desktop_audio_protocol.h"

#include "toolkit/event_channel.h"

#include <QPointer>

namespace host {

namespace wire = protocol::desktop_audio;

void CaptureEventOutlet::attach(toolkit::BinaryMessenger *messenger) {
    QPointer<CaptureEventOutlet> self(this);
    toolkit::EventChannel events(messenger, wire::name(wire::kEventChannel));
    toolkit::EventChannel::StreamHandler handler;
    handler.onListen =
        [self](const toolkit::Value &,
               toolkit::EventSink eventSink) -> std::optional<toolkit::PlatformException> {
        // The sink changes hands in a later turn of the main queue, like every
        // other main-thread state change caused by a channel message.
        if (self) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, eventSink] {
                    if (self) self->sink_ = eventSink;
                },
                Qt::QueuedConnection);
        }
        return std::nullopt;
    };
    handler.onCancel = [self](const toolkit::Value &) -> std::optional<toolkit::PlatformException> {
        if (self) {
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self) self->sink_.reset();
                },
                Qt::QueuedConnection);
        }
        return std::nullopt;
    };
    events.setStreamHandler(std::move(handler));
}

void CaptureEventOutlet::emit(toolkit::ValueMap event) {
    hold(std::move(event));
    send();
}

// A run's audio pieces and levels come in bursts (the sound server hands both
// streams over together): one trip to the main thread carries a burst instead
// of one trip, and one wake-up, per event. Each trip sets off a chain of turns
// of the main loop (the channel, the streams, the speech sockets), and the
// microphone's piece used to follow the meeting's a moment too late for its
// trip.
void CaptureEventOutlet::hold(toolkit::ValueMap event) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(event));
}

void CaptureEventOutlet::send() {
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty() || onTheirWay_) return;
        onTheirWay_ = true;
    }
    postTo(this, [this] { deliver(); });
}

void CaptureEventOutlet::deliver() {
    std::vector<toolkit::ValueMap> events;
    {
        std::lock_guard lock(mutex_);
        events.swap(waiting_);
        onTheirWay_ = false;
    }
    for (const toolkit::ValueMap &event : events) {
        if (sink_) sink_->success(toolkit::Value(event));
    }
}

}  // namespace host
