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
        // Sizes may arrive in a longer LEB128 form than the encoder writes,
        // so the check is that what the encoder writes reads back to itself.
        const auto encoded = StandardCodec::encode(StandardCodec::decode(bytes));
        if (StandardCodec::encode(StandardCodec::decode(encoded)) != encoded) std::abort();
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
