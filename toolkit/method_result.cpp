/*
 * Encodes the host's answer and passes it to the shared one-shot reply. Encoding finishes before
 * send() is called, so a CodecError leaves the reply unused and a simpler error can still go out.
 */
#include "method_result.h"

#include "standard_codec.h"

#include <QLoggingCategory>

namespace toolkit {

Q_LOGGING_CATEGORY(lcChannels, "velquor.channels")

void MethodResult::success(const Value &result) const {
    try {
        reply_.send(StandardCodec::encodeSuccessEnvelope(result));
    } catch (const CodecError &e) {
        qCWarning(lcChannels) << "reply could not be encoded:" << e.what();
        reply_.send(StandardCodec::encodeErrorEnvelope(QStringLiteral("ENCODING_FAILED"),
                                                       QString::fromUtf8(e.what()), {}));
    }
}

// The first attempt includes the details; only a failed encoding falls back to null details.
void MethodResult::error(const QString &code, const Value &message, const Value &details) const {
    try {
        reply_.send(StandardCodec::encodeErrorEnvelope(code, message, details));
    } catch (const CodecError &) {
        // Details too large or too deep to encode: the code and message still go out.
        reply_.send(StandardCodec::encodeErrorEnvelope(code, message, {}));
    }
}

// MethodChannel::invokeMethod() turns these empty bytes into a MissingPluginException.
void MethodResult::notImplemented() const {
    reply_.send(QByteArray());
}

}  // namespace toolkit
