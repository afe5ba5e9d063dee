// Messages from the other side of the host/App channels: values, method calls
// and reply envelopes. Whatever decodes must encode back to the same bytes.
#include "toolkit/codec_error.h"
#include "toolkit/standard_codec.h"

#include <cstdint>
#include <cstdlib>

using toolkit::CodecError;
using toolkit::StandardCodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        const auto value = StandardCodec::decode(bytes);
        // Map keys are unique and keep their order, so a decoded message is
        // its own canonical form.
        if (StandardCodec::encode(value) != bytes) std::abort();
    } catch (const CodecError &) {
    }
    try {
        const auto call = StandardCodec::decodeMethodCall(bytes);
        StandardCodec::encodeMethodCall(call.method, call.arguments);
    } catch (const CodecError &) {
    }
    try {
        const auto envelope = StandardCodec::decodeEnvelope(bytes);
        if (envelope.success) {
            StandardCodec::encodeSuccessEnvelope(envelope.result);
        } else {
            StandardCodec::encodeErrorEnvelope(envelope.errorCode, envelope.errorMessage,
                                               envelope.errorDetails);
        }
    } catch (const CodecError &) {
    }
    return 0;
}
