/*
 * Runs both ends of an event stream. listen() installs the event handler, records its token as the
 * channel's owner through EventSubscription and then sends the "listen" call. setStreamHandler()
 * answers "listen" and "cancel" as ordinary method calls and shares one flag with the sink of the
 * current listen, so clearing the flag silences that sink at once. The installed handlers capture
 * shared state and never this, so an EventChannel may be destroyed while its stream runs.
 */
#include "event_channel.h"

#include "method_channel.h"
#include "standard_codec.h"

#include <QLoggingCategory>

#include <atomic>

namespace toolkit {

Q_LOGGING_CATEGORY(lcEventChannel, "velquor.channels.events")

namespace {

// Starts at 1 because EventSubscription::detach() reads a missing owner property as 0, which must
// match no listen.
quint64 nextListenToken() {
    static std::atomic<quint64> next{1};
    return next++;
}

}  // namespace

EventChannel::EventChannel(BinaryMessenger *messenger, QString name)
    : messenger_(messenger), name_(std::move(name)) {}

std::unique_ptr<EventSubscription> EventChannel::listen(Listener listener,
                                                        const Value &arguments) const {
    const quint64 token = nextListenToken();
    // With no messenger the subscription is inert: no callback ever runs and its cancel() finishes
    // without sending.
    if (!messenger_) return std::make_unique<EventSubscription>(nullptr, name_, token);

    // Shared because both the event handler and the "listen" reply callback use it after this
    // function has returned.
    auto shared = std::make_shared<Listener>(std::move(listener));
    // Installed before "listen" is sent, so events the host emits while it is still inside
    // onListen find a handler.
    messenger_->setMessageHandler(name_, [shared](const QByteArray &message, BinaryReply) {
        if (message.isEmpty()) {
            if (shared->onDone) shared->onDone();
            return;
        }
        StandardCodec::Envelope envelope;
        try {
            envelope = StandardCodec::decodeEnvelope(message);
        } catch (const CodecError &e) {
            qCWarning(lcEventChannel) << "undecodable event ignored:" << e.what();
            return;
        }
        if (envelope.success) {
            if (shared->onEvent) shared->onEvent(envelope.result);
        } else if (shared->onError) {
            shared->onError(PlatformException(envelope.errorCode, envelope.errorMessage,
                                              envelope.errorDetails));
        }
    });
    // The constructor stores the token on the messenger, so from here on an older subscription
    // fails the check in detach() and cannot remove this handler.
    auto subscription = std::make_unique<EventSubscription>(messenger_.data(), name_, token);

    const QString channel = name_;
    messenger_->send(
        channel, StandardCodec::encodeMethodCall(QStringLiteral("listen"), arguments),
        [shared, channel](const QByteArray &reply) {
            if (reply.isEmpty()) {
                qCWarning(lcEventChannel) << "no stream handler on" << channel;
                return;
            }
            try {
                const auto envelope = StandardCodec::decodeEnvelope(reply);
                // A refused listen reaches onError, the same callback that reports error events
                // later in the stream.
                if (!envelope.success && shared->onError) {
                    shared->onError(PlatformException(envelope.errorCode, envelope.errorMessage,
                                                      envelope.errorDetails));
                }
            } catch (const CodecError &e) {
                qCWarning(lcEventChannel) << "undecodable listen reply:" << e.what();
            }
        });
    return subscription;
}

void EventChannel::setStreamHandler(StreamHandler handler) const {
    MethodChannel methods(messenger_.data(), name_);
    if (!handler.onListen) {
        methods.setMethodCallHandler({});
        return;
    }
    // The flag of the current listen; replaced on every listen and cleared on
    // cancel, so stale sinks go quiet.
    auto current = std::make_shared<std::shared_ptr<bool>>();
    auto shared = std::make_shared<StreamHandler>(std::move(handler));
    // A weak pointer: once the messenger is gone, a sink built from it is inactive instead of
    // dangling.
    QPointer<BinaryMessenger> messenger = messenger_;
    const QString name = name_;
    methods.setMethodCallHandler([current, shared, messenger, name](const QString &method,
                                                                    const Value &arguments,
                                                                    MethodResult result) {
        // Clears the flag before calling onCancel, so anything the host sends through the old sink
        // during its cleanup is already dropped. The reset releases only this reference; the sink
        // keeps its own and reads false.
        const auto stopCurrent = [&]() -> std::optional<PlatformException> {
            if (!*current) return std::nullopt;
            **current = false;
            current->reset();
            return shared->onCancel ? shared->onCancel(arguments) : std::nullopt;
        };
        if (method == QLatin1String("listen")) {
            // A repeated listen without a cancel first ends the running stream; an error from its
            // onCancel is discarded, as the reply belongs to the new listen.
            stopCurrent();
            // Must be true before onListen runs, or events sent from inside it would be dropped.
            auto active = std::make_shared<bool>(true);
            *current = active;
            const auto error =
                shared->onListen(arguments, EventSink(messenger.data(), name, active));
            if (error) {
                **current = false;
                current->reset();
                result.error(error->code(), error->messageValue(), error->details());
            } else {
                result.success();
            }
        } else if (method == QLatin1String("cancel")) {
            if (!*current) {
                result.error(QStringLiteral("error"), QStringLiteral("No active stream to cancel"));
                return;
            }
            const auto error = stopCurrent();
            if (error) {
                result.error(error->code(), error->messageValue(), error->details());
            } else {
                result.success();
            }
        } else {
            result.notImplemented();
        }
    });
}

}  // namespace toolkit
