#pragma once

#include "codec_error.h"
#include "value.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace toolkit {

// The byte layout of every message on the named channels.
//
// value   := tag payload
//   tag 0x00  null            no payload
//   tag 0x01  false           no payload
//   tag 0x02  true            no payload
//   tag 0x03  integer         8 bytes, signed two's complement, little-endian
//   tag 0x04  float           8 bytes, IEEE 754 binary64, little-endian
//   tag 0x05  string          size, then size bytes of well-formed UTF-8
//   tag 0x06  bytes           size, then size raw bytes
//   tag 0x07  list            count, then count values
//   tag 0x08  map             count, then count entries; entry := size, size
//                             bytes of UTF-8 key, value. Keys are unique.
// size, count := unsigned LEB128, at most 5 bytes, at most kMaxMessageBytes.
//
// A message is exactly one value with nothing after it, at most
// kMaxMessageBytes long, nested at most kMaxDepth lists and maps deep.
//
// Method calls and replies are built from values:
//   call    := value(string method) value(arguments)
//   reply   := 0x00 value(result)                              success
//            | 0x01 value(string code) value(string or null message)
//                   value(details)                              error
// An empty reply (no bytes at all) means that no handler took the call:
// "not implemented".
// Events on an event channel are success or error replies; an empty event
// message ends the stream.
class StandardCodec {
public:
    static constexpr qsizetype kMaxMessageBytes = 64 * 1024 * 1024;
    static constexpr int kMaxDepth = 64;

    struct MethodCall {
        QString method;
        Value arguments;
    };

    struct Envelope {
        bool success = true;
        Value result;        // on success
        QString errorCode;   // on error
        Value errorMessage;  // string or null, on error
        Value errorDetails;  // on error
    };

    // Each encoder throws CodecError when the result would exceed
    // kMaxMessageBytes or kMaxDepth; each decoder throws CodecError for
    // truncated, oversized, over-deep or otherwise malformed input.
    static QByteArray encode(const Value &value);
    static Value decode(const QByteArray &bytes);

    static QByteArray encodeMethodCall(const QString &method, const Value &arguments);
    static MethodCall decodeMethodCall(const QByteArray &bytes);

    static QByteArray encodeSuccessEnvelope(const Value &result);
    static QByteArray encodeErrorEnvelope(const QString &code, const Value &message,
                                          const Value &details);
    static Envelope decodeEnvelope(const QByteArray &bytes);
};

}  // namespace toolkit
