/*
 * Wraps events in the envelopes used for method replies and sends them while the shared flag is
 * true and the messenger exists. The public senders check isActive() first, which is why send()
 * dereferences the messenger without a test of its own. An event that cannot be encoded is logged
 * and dropped, and the stream stays open.
 */
#include "event_sink.h"

#include "standard_codec.h"

#include <QLoggingCategory>

namespace toolkit {

Q_LOGGING_CATEGORY(lcEvents, "velquor.channels.events")

EventSink::EventSink(BinaryMessenger *messenger, QString channel,
                     std::shared_ptr<const bool> active)
    : messenger_(messenger), channel_(std::move(channel)), active_(std::move(active)) {}

void EventSink::success(const Value &event) const {
    if (!isActive()) return;
    try {
        send(StandardCodec::encodeSuccessEnvelope(event));
    } catch (const CodecError &e) {
        qCWarning(lcEvents) << "event dropped on" << channel_ << ":" << e.what();
    }
}

void EventSink::error(const QString &code, const Value &message, const Value &details) const {
    if (!isActive()) return;
    try {
        send(StandardCodec::encodeErrorEnvelope(code, message, details));
    } catch (const CodecError &e) {
        qCWarning(lcEvents) << "error event dropped on" << channel_ << ":" << e.what();
    }
}

// An empty message cannot be mistaken for an event, because an envelope has at least its kind
// byte.
void EventSink::endOfStream() const {
    if (isActive()) send(QByteArray());
}

void EventSink::send(const QByteArray &message) const {
    messenger_->send(channel_, message);
}

}  // namespace toolkit
