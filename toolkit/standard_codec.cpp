/*
 * Turns Value trees into tagged bytes and back, and frames them as method calls and reply
 * envelopes. Each public function drives one local Writer or Reader part by part, and decoding
 * must follow the order of encoding because the parts carry no names. Both classes recurse through
 * value() under the same size and depth limits. A broken rule throws CodecError, and the partial
 * result is dropped with the local objects.
 */
#include "standard_codec.h"

#include <QStringDecoder>
#include <QtEndian>

#include <cstring>
#include <string>

namespace toolkit {

namespace {

// The byte that starts each encoded value. Writer and Reader must agree on these numbers, and so
// must both ends of a channel.
enum Tag : quint8 {
    kNull = 0x00,
    kFalse = 0x01,
    kTrue = 0x02,
    kInt = 0x03,
    kFloat = 0x04,
    kString = 0x05,
    kBytes = 0x06,
    kList = 0x07,
    kMap = 0x08,
};

constexpr quint8 kEnvelopeSuccess = 0x00;
constexpr quint8 kEnvelopeError = 0x01;

// Appends to one buffer; byte() and raw() check the total size before they add anything, so the
// buffer never exceeds the message limit.
class Writer {
public:
    void byte(quint8 b) {
        grow(1);
        out_.append(static_cast<char>(b));
    }

    // Writes 7 bits per byte, lowest first, with the high bit set while more follow. 300 becomes
    // AC 02: its low 7 bits are 44, or 2C, plus 80, and the remaining 2 fits the last byte. The
    // do-while makes 0 a single 00 byte.
    void size(qsizetype n) {
        if (n > StandardCodec::kMaxMessageBytes) fail("size exceeds the message limit");
        auto v = static_cast<quint32>(n);
        do {
            quint8 b = v & 0x7f;
            v >>= 7;
            if (v) b |= 0x80;
            byte(b);
        } while (v);
    }

    void raw(const char *data, qsizetype n) {
        grow(n);
        out_.append(data, n);
    }

    void utf8(const QString &text) {
        const QByteArray bytes = text.toUtf8();
        size(bytes.size());
        raw(bytes.constData(), bytes.size());
    }

    void value(const Value &v, int depth) {
        switch (v.type()) {
            case Value::Type::Null:
                byte(kNull);
                return;
            case Value::Type::Bool:
                byte(v.toBool() ? kTrue : kFalse);
                return;
            // Integers take 8 bytes whatever their value: 1 is written as 03 01 and seven zero
            // bytes.
            case Value::Type::Int: {
                byte(kInt);
                char le[8];
                qToLittleEndian<qint64>(v.toInt(), le);
                raw(le, 8);
                return;
            }
            case Value::Type::Double: {
                byte(kFloat);
                const double d = v.toDouble();
                quint64 bits;
                // Copies the bit pattern, so the value survives exactly, without the undefined
                // behaviour of reading a double through an integer pointer.
                std::memcpy(&bits, &d, sizeof bits);
                char le[8];
                qToLittleEndian<quint64>(bits, le);
                raw(le, 8);
                return;
            }
            case Value::Type::String:
                byte(kString);
                utf8(v.toString());
                return;
            case Value::Type::Bytes: {
                byte(kBytes);
                const QByteArray bytes = v.toBytes();
                size(bytes.size());
                raw(bytes.constData(), bytes.size());
                return;
            }
            case Value::Type::List:
                // Depth counts the containers around this one. With a limit of 2, [[1]] would pass
                // and [[[]]] would fail, even though the innermost list is empty.
                if (depth >= StandardCodec::kMaxDepth) fail("nesting exceeds the depth limit");
                byte(kList);
                size(static_cast<qsizetype>(v.toList().size()));
                for (const Value &item : v.toList()) value(item, depth + 1);
                return;
            case Value::Type::Map:
                if (depth >= StandardCodec::kMaxDepth) fail("nesting exceeds the depth limit");
                byte(kMap);
                size(v.toMap().size());
                for (const auto &[key, item] : v.toMap()) {
                    // Keys are always strings, so they carry no tag, just a size and the text.
                    utf8(key);
                    value(item, depth + 1);
                }
                return;
        }
    }

    QByteArray take() { return std::move(out_); }

private:
    // Only checks the limit; it reserves no memory.
    void grow(qsizetype n) {
        if (out_.size() + n > StandardCodec::kMaxMessageBytes) {
            fail("message exceeds " + std::to_string(StandardCodec::kMaxMessageBytes) + " bytes");
        }
    }

    [[noreturn]] static void fail(const std::string &why) {
        throw CodecError("cannot encode value: " + why);
    }

    QByteArray out_;
};

// Walks a message with a cursor that stays within the data. It keeps a reference to the bytes, so
// they must outlive the reader.
class Reader {
public:
    explicit Reader(const QByteArray &bytes) : data_(bytes) {
        if (bytes.size() > StandardCodec::kMaxMessageBytes) {
            fail("message of " + std::to_string(bytes.size()) + " bytes exceeds the limit of " +
                 std::to_string(StandardCodec::kMaxMessageBytes));
        }
    }

    quint8 byte() {
        need(1, "a tag or flag byte");
        return static_cast<quint8>(data_[pos_++]);
    }

    // Reverses Writer::size(): AC 02 gives 44 + (2 << 7) = 300. Five bytes carry at most 35 bits,
    // which fit the 64-bit accumulator, so the limit check sees the true number before it is
    // narrowed.
    qsizetype size() {
        quint64 v = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            const quint8 b = byte();
            v |= quint64(b & 0x7f) << shift;
            if (!(b & 0x80)) {
                if (v > quint64(StandardCodec::kMaxMessageBytes)) fail("size or count too large");
                return static_cast<qsizetype>(v);
            }
        }
        fail("size or count longer than 5 bytes");
    }

    // Returns a deep copy, so the result stays valid after the message is freed.
    QByteArray raw(qsizetype n, const char *what) {
        need(n, what);
        QByteArray out(data_.constData() + pos_, n);
        pos_ += n;
        return out;
    }

    QString utf8(const char *what) {
        const qsizetype n = size();
        need(n, what);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(QByteArrayView(data_.constData() + pos_, n));
        // Bad text is rejected instead of passing on with replacement characters. The cursor has
        // not moved yet, so the reported offset is where the text begins.
        if (decoder.hasError()) fail(std::string(what) + " is not valid UTF-8");
        pos_ += n;
        return text;
    }

    Value value(int depth) {
        // Kept for the unknown-tag error, because byte() moves the cursor past the tag.
        const qsizetype at = pos_;
        switch (const quint8 tag = byte()) {
            case kNull:
                return Value();
            case kFalse:
                return Value(false);
            case kTrue:
                return Value(true);
            case kInt: {
                // The endian helpers read 8 bytes without a bounds check, so this test has to come
                // first.
                need(8, "an integer");
                const auto v = qFromLittleEndian<qint64>(data_.constData() + pos_);
                pos_ += 8;
                return Value(static_cast<long long>(v));
            }
            case kFloat: {
                need(8, "a float");
                const auto bits = qFromLittleEndian<quint64>(data_.constData() + pos_);
                pos_ += 8;
                double d;
                std::memcpy(&d, &bits, sizeof d);
                return Value(d);
            }
            case kString:
                return Value(utf8("a string"));
            case kBytes: {
                const qsizetype n = size();
                return Value(raw(n, "a byte array"));
            }
            case kList: {
                if (depth >= StandardCodec::kMaxDepth) fail("nesting exceeds the depth limit");
                const qsizetype count = size();
                // Each element takes at least one byte: a count beyond what is
                // left is a lie that must not drive an allocation.
                need(count, "the elements of a list");
                ValueList list;
                list.reserve(static_cast<std::size_t>(count));
                for (qsizetype i = 0; i < count; ++i) list.push_back(value(depth + 1));
                return Value(std::move(list));
            }
            case kMap: {
                if (depth >= StandardCodec::kMaxDepth) fail("nesting exceeds the depth limit");
                const qsizetype count = size();
                // The smallest entry is two bytes, the size of an empty key and a value's tag, so
                // a count of 3 needs at least 6 bytes left.
                need(count * 2, "the entries of a map");
                ValueMap map;
                for (qsizetype i = 0; i < count; ++i) {
                    const QString key = utf8("a map key");
                    // Without this check a later entry would silently replace an earlier one.
                    if (map.contains(key)) fail("duplicate map key");
                    map.insert(key, value(depth + 1));
                }
                return Value(std::move(map));
            }
            default:
                fail("unknown tag " + std::to_string(tag) + " at offset " + std::to_string(at));
        }
    }

    // Called after the last expected part, so a message with trailing bytes is refused as a whole.
    void end() const {
        if (pos_ != data_.size()) {
            fail(std::to_string(data_.size() - pos_) + " unexpected bytes after the value");
        }
    }

    [[noreturn]] void fail(const std::string &why) const {
        throw CodecError("malformed message at offset " + std::to_string(pos_) + ": " + why);
    }

private:
    // Compares with the bytes left instead of adding n to the cursor, a sum that could overflow.
    void need(qsizetype n, const char *what) const {
        if (n < 0 || n > data_.size() - pos_) fail(std::string("truncated ") + what);
    }

    const QByteArray &data_;
    qsizetype pos_ = 0;
};

}  // namespace

QByteArray StandardCodec::encode(const Value &value) {
    Writer w;
    w.value(value, 0);
    return w.take();
}

Value StandardCodec::decode(const QByteArray &bytes) {
    Reader r(bytes);
    Value v = r.value(0);
    r.end();
    return v;
}

// Two values back to back, with no count or separator. "listen" with null arguments is 9 bytes: 05
// 06, the six letters, then 00.
QByteArray StandardCodec::encodeMethodCall(const QString &method, const Value &arguments) {
    Writer w;
    w.value(Value(method), 0);
    w.value(arguments, 0);
    return w.take();
}

StandardCodec::MethodCall StandardCodec::decodeMethodCall(const QByteArray &bytes) {
    Reader r(bytes);
    const Value method = r.value(0);
    if (!method.isString()) r.fail("a method call must start with the method name");
    Value arguments = r.value(0);
    r.end();
    return {method.toString(), std::move(arguments)};
}

// The kind byte comes before the value, so even a null result is two bytes, 00 00, and differs
// from the empty "not implemented" reply.
QByteArray StandardCodec::encodeSuccessEnvelope(const Value &result) {
    Writer w;
    w.byte(kEnvelopeSuccess);
    w.value(result, 0);
    return w.take();
}

QByteArray StandardCodec::encodeErrorEnvelope(const QString &code, const Value &message,
                                              const Value &details) {
    Writer w;
    w.byte(kEnvelopeError);
    w.value(Value(code), 0);
    w.value(message, 0);
    w.value(details, 0);
    return w.take();
}

// An error must hold code, message and details in that order, with nulls written out. Details may
// be of any type, while the code must be a string and the message a string or null. Empty input
// throws at the first byte, so callers test for an empty reply beforehand.
StandardCodec::Envelope StandardCodec::decodeEnvelope(const QByteArray &bytes) {
    Reader r(bytes);
    Envelope envelope;
    switch (r.byte()) {
        case kEnvelopeSuccess:
            envelope.result = r.value(0);
            break;
        case kEnvelopeError: {
            const Value code = r.value(0);
            if (!code.isString()) r.fail("an error code must be a string");
            envelope.success = false;
            envelope.errorCode = code.toString();
            envelope.errorMessage = r.value(0);
            if (!envelope.errorMessage.isNull() && !envelope.errorMessage.isString()) {
                r.fail("an error message must be a string or null");
            }
            envelope.errorDetails = r.value(0);
            break;
        }
        default:
            r.fail("unknown reply kind");
    }
    r.end();
    return envelope;
}

}  // namespace toolkit
