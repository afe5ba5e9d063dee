/*
 * Carries method calls as one encoded request and one reply. invokeMethod() suspends until the
 * reply arrives and turns it into a value or an exception; setMethodCallHandler() decodes requests
 * and hands the handler a MethodResult to answer with.
 */
#include "method_channel.h"

#include "callback_awaiter.h"
#include "missing_plugin_exception.h"
#include "platform_exception.h"
#include "standard_codec.h"

namespace toolkit {

MethodChannel::MethodChannel(BinaryMessenger *messenger, QString name)
    : messenger_(messenger), name_(std::move(name)) {}

QCoro::Task<Value> MethodChannel::invokeMethod(QString method, Value arguments) const {
    const QByteArray call = StandardCodec::encodeMethodCall(method, arguments);
    // Copied to locals because nothing after the suspension may read this: the MethodChannel can
    // be destroyed while its call is pending.
    const QPointer<BinaryMessenger> messenger = messenger_;
    const QString channel = name_;
    if (!messenger) throw MissingPluginException(method, channel);
    const QByteArray reply =
        co_await CallbackAwaiter<QByteArray>([&](std::function<void(QByteArray)> done) {
            messenger->send(channel, call,
                            [done = std::move(done)](const QByteArray &bytes) { done(bytes); });
        });
    // Tested before decoding, since decodeEnvelope() would report an empty reply as malformed
    // rather than as a missing implementation.
    if (reply.isEmpty()) throw MissingPluginException(method, channel);
    StandardCodec::Envelope envelope = StandardCodec::decodeEnvelope(reply);
    if (!envelope.success) {
        throw PlatformException(envelope.errorCode, envelope.errorMessage, envelope.errorDetails);
    }
    co_return std::move(envelope.result);
}

void MethodChannel::setMethodCallHandler(Handler handler) const {
    if (!messenger_) return;
    if (!handler) {
        messenger_->setMessageHandler(name_, {});
        return;
    }
    messenger_->setMessageHandler(
        name_, [handler = std::move(handler)](const QByteArray &message, BinaryReply reply) {
            // Takes over the reply before decoding, so a malformed call can be answered through it
            // too.
            MethodResult result(std::move(reply));
            StandardCodec::MethodCall call;
            try {
                call = StandardCodec::decodeMethodCall(message);
            } catch (const CodecError &e) {
                result.error(QStringLiteral("MALFORMED_CALL"), QString::fromUtf8(e.what()));
                return;
            }
            handler(call.method, call.arguments, result);
        });
}

}  // namespace toolkit
