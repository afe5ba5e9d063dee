/*
 * Pins down the binary format of the channel messages from both directions. Valid values must
 * survive encoding and decoding with type, order and bytes intact, while malformed, oversized or
 * too deeply nested data must end in a CodecError. Hand-written byte strings cover individual
 * rejections, then truncation and seeded random input cover what nobody thought to list. The last
 * tests build method calls and envelopes on top of the plain values and check the text form of
 * Value.
 */
#include "toolkit/standard_codec.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QStringList>

#include <cmath>
#include <limits>

using toolkit::CodecError;
using toolkit::StandardCodec;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

namespace {

// Wraps a string in the given number of one-element lists: depth 0 is the bare leaf, depth 2 is
// [[leaf]]. The tests use it to sit exactly on the depth limit and one step past it.
Value nested(int depth) {
    Value v = QStringLiteral("leaf");
    for (int i = 0; i < depth; ++i) v = ValueList{v};
    return v;
}

// The name is put into the failure trace, since the values themselves may be huge or unprintable.
struct RoundTripCase {
    const char *name;
    Value value;
};

std::vector<RoundTripCase> roundTripCases() {
    QByteArray large(1 << 20, '\0');
    // The pattern repeats after 251 bytes, which does not divide any power of two, so a block that
    // is lost or copied twice at a buffer boundary would show as a mismatch.
    for (int i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i % 251);
    ValueList longList;
    // Alternates the two number types: the list starts 0.0, 1, 1.0, 3, 2.0. A decoder that settled
    // on one type for the whole list would fail here.
    for (int i = 0; i < 10000; ++i) longList.push_back(i % 2 ? Value(i) : Value(i * 0.5));
    ValueMap wideMap;
    for (int i = 0; i < 500; ++i) wideMap.insert(QStringLiteral("key%1").arg(i), i);
    return {
        {"null", Value()},
        {"false", false},
        {"true", true},
        {"zero", 0},
        {"int64 min", std::numeric_limits<qint64>::min()},
        {"int64 max", std::numeric_limits<qint64>::max()},
        {"uint32 max", std::numeric_limits<quint32>::max()},
        {"negative", -42},
        {"float", 12.5},
        {"negative zero", -0.0},
        {"nan", std::numeric_limits<double>::quiet_NaN()},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"denormal", std::numeric_limits<double>::denorm_min()},
        {"empty string", QString()},
        {"ascii", QStringLiteral("Capturing audio from Zoom and microphone")},
        {"unicode", QStringLiteral("System audio detected — transcribing… 日本語 😀")},
        {"nul inside string", QString(QChar(0)) + QStringLiteral("x")},
        {"empty bytes", QByteArray()},
        {"audio chunk", QByteArray(3200, '\x7f')},
        {"one MiB of bytes", large},
        {"empty list", ValueList{}},
        {"mixed list", ValueList{Value(), true, 1, 2.0, QStringLiteral("s"), QByteArray("b")}},
        {"long list", longList},
        {"empty map", ValueMap{}},
        {"event map", ValueMap{{QStringLiteral("type"), QStringLiteral("audio")},
                               {QStringLiteral("channel"), QStringLiteral("candidate")},
                               {QStringLiteral("data"), QByteArray("\x01\x02\x03\x04", 4)}}},
        {"wide map", wideMap},
        {"map in list in map",
         ValueMap{{QStringLiteral("sources"),
                   ValueList{ValueMap{{QStringLiteral("name"), QStringLiteral("Zoom")}},
                             ValueMap{{QString(), Value()}}}}}},
        {"deepest allowed nesting", nested(StandardCodec::kMaxDepth)},
    };
}

}  // namespace

TEST(StandardCodec, RoundTripsEveryValueExactly) {
    for (const auto &c : roundTripCases()) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = StandardCodec::encode(c.value);
        const Value back = StandardCodec::decode(bytes);
        // The NaN case relies on an equality of Value that accepts NaN against NaN, which the
        // built-in comparison of doubles does not.
        EXPECT_EQ(back, c.value);
        // Checked separately so that an integer returning as a double, or the reverse, is noticed
        // even where the two compare equal.
        EXPECT_EQ(back.type(), c.value.type());
        // Encoding is deterministic, so the bytes round-trip too.
        EXPECT_EQ(StandardCodec::encode(back), bytes);
    }
}

TEST(StandardCodec, KeepsMapEntryOrder) {
    // The keys are deliberately unsorted: a container that sorts would return a, m, z, and a
    // hashed one would return an arbitrary order.
    const ValueMap map{
        {QStringLiteral("z"), 1}, {QStringLiteral("a"), 2}, {QStringLiteral("m"), 3}};
    const Value back = StandardCodec::decode(StandardCodec::encode(map));
    QStringList keys;
    for (const auto &entry : back.toMap()) keys << entry.first;
    EXPECT_EQ(keys, (QStringList{"z", "a", "m"}));
}

TEST(StandardCodec, HostIntegerWidthsArriveAsIntegers) {
    // 4000000000 does not fit a signed 32-bit integer, whose maximum is 2147483647, so a narrowing
    // step on the way would turn it negative.
    EXPECT_EQ(StandardCodec::decode(StandardCodec::encode(Value(quint32(4000000000u)))).toInt(),
              4000000000LL);
    EXPECT_EQ(StandardCodec::decode(StandardCodec::encode(Value(qint32(-7)))).toInt(), -7);
    EXPECT_TRUE(StandardCodec::decode(StandardCodec::encode(Value(0.25f))).isDouble());
}

TEST(StandardCodec, RejectsMalformedInput) {
    const QByteArray validString = StandardCodec::encode(QStringLiteral("abc"));
    struct Case {
        const char *name;
        QByteArray bytes;
        // A fragment expected in the exception text. It makes sure that the input fails for the
        // intended cause and not because some earlier check tripped over it.
        const char *reason;
    };
    // Lengths are given explicitly because several inputs contain zero bytes, where a plain C
    // string would end. Some literals are split because a hex escape takes in every hex digit that
    // follows, so "\x05" directly followed by "ab" would be read as a single escape. The last case
    // expands each list tag into a tag plus a count of one, giving kMaxDepth + 1 nested lists
    // around a final zero byte.
    const std::vector<Case> cases = {
        {"empty input", QByteArray(), "truncated"},
        {"unknown tag", QByteArray("\x09", 1), "unknown tag"},
        {"truncated integer", QByteArray("\x03\x01\x02", 3), "truncated"},
        {"truncated float", QByteArray("\x04\x00", 2), "truncated"},
        {"string longer than input",
         QByteArray("\x05\x05"
                    "ab",
                    4),
         "truncated"},
        {"invalid UTF-8", QByteArray("\x05\x02\xc3\x28", 4), "UTF-8"},
        {"lone surrogate in UTF-8", QByteArray("\x05\x03\xed\xa0\x80", 5), "UTF-8"},
        {"trailing bytes", validString + '\0', "unexpected bytes"},
        {"size varint too long", QByteArray("\x06\xff\xff\xff\xff\xff\x01", 7), "longer than 5"},
        {"size above the limit", QByteArray("\x06\xff\xff\xff\xff\x0f", 6), "too large"},
        {"list count beyond input", QByteArray("\x07\xff\xff\x03\x00", 5), "truncated"},
        {"map count beyond input",
         QByteArray("\x08\x10\x01"
                    "a\x00",
                    5),
         "truncated"},
        {"duplicate map key",
         QByteArray("\x08\x02\x01"
                    "a\x00\x01"
                    "a\x01",
                    8),
         "duplicate"},
        {"map key not UTF-8", QByteArray("\x08\x01\x01\xff\x00", 5), "UTF-8"},
        {"too deep",
         QByteArray(StandardCodec::kMaxDepth + 1, '\x07').replace('\x07', "\x07\x01") + '\0',
         "depth"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            StandardCodec::decode(c.bytes);
            // Reached when decode() returns normally; the loop carries on, so one run reports all
            // the accepted inputs.
            ADD_FAILURE() << "accepted malformed input";
        } catch (const CodecError &e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(StandardCodec, RejectsEveryTruncationOfAValidMessage) {
    // Mixes strings, numbers, bytes and a nested list, so that the cuts below fall inside many
    // kinds of element as well as between them.
    const Value value = ValueMap{
        {QStringLiteral("type"), QStringLiteral("diagnostic")},
        {QStringLiteral("frameCount"), 2048},
        {QStringLiteral("level"), 0.5},
        {QStringLiteral("list"), ValueList{true, Value(), QByteArray("xy")}},
    };
    const QByteArray bytes = StandardCodec::encode(value);
    // Runs from the empty prefix to one byte short of the end. The complete message is left out,
    // as it is valid.
    for (qsizetype n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_THROW(StandardCodec::decode(bytes.left(n)), CodecError);
    }
}

TEST(StandardCodec, RefusesOversizedMessages) {
    const QByteArray huge(StandardCodec::kMaxMessageBytes + 1, '\0');
    EXPECT_THROW(StandardCodec::decode(huge), CodecError);
    // The payload alone is one byte over the limit, before the encoder has added anything of its
    // own.
    EXPECT_THROW(StandardCodec::encode(Value(huge)), CodecError);
    // One level deeper than the nesting that the round-trip test accepts, so the limit is held
    // from both sides.
    EXPECT_THROW(StandardCodec::encode(nested(StandardCodec::kMaxDepth + 1)), CodecError);
}

TEST(StandardCodec, RandomInputNeverCrashes) {
    // Mutations of a valid message, then pure noise: decoding either succeeds
    // or throws CodecError; the sanitizers catch any out-of-bounds read.
    QRandomGenerator random(20261216);
    // A message with a map, a string, raw bytes and a list, so that a changed byte can hit a tag,
    // a size or plain content.
    const QByteArray seed = StandardCodec::encode(
        ValueMap{{QStringLiteral("type"), QStringLiteral("audio")},
                 {QStringLiteral("data"), QByteArray(64, 'a')},
                 {QStringLiteral("n"), ValueList{1, 2.5, QStringLiteral("x")}}});
    // Every fourth round, 5000 of the 20000, uses noise; the other 15000 start again from the
    // unmodified seed message. The generator has a fixed seed, so a failing round can be repeated.
    for (int i = 0; i < 20000; ++i) {
        QByteArray bytes = seed;
        if (i % 4 == 0) {
            // The length is 0 to 63, so the empty input occurs too.
            bytes = QByteArray(int(random.bounded(64)), '\0');
            for (auto &b : bytes) b = static_cast<char>(random.bounded(256));
        } else {
            // Overwrites one to three bytes, as the upper bound is exclusive. A position may be
            // picked twice or receive its old value, so some rounds leave a valid message.
            for (int m = 0, n = int(random.bounded(1, 4)); m < n; ++m) {
                bytes[int(random.bounded(bytes.size()))] = static_cast<char>(random.bounded(256));
            }
        }
        try {
            // The result is dropped, because either outcome is acceptable; an exception of another
            // type would escape and fail the test.
            StandardCodec::decode(bytes);
        } catch (const CodecError &) {
        }
    }
}

TEST(StandardCodec, MethodCallsAndEnvelopes) {
    const QByteArray call = StandardCodec::encodeMethodCall(
        QStringLiteral("resizeOverlay"),
        ValueMap{{QStringLiteral("dx"), 12.5}, {QStringLiteral("dy"), -3.0}});
    const auto decoded = StandardCodec::decodeMethodCall(call);
    EXPECT_EQ(decoded.method, QStringLiteral("resizeOverlay"));
    EXPECT_EQ(decoded.arguments["dy"], Value(-3.0));

    // A success that carries null is still a success, which sets a method without a result apart
    // from one that failed.
    const auto ok = StandardCodec::decodeEnvelope(StandardCodec::encodeSuccessEnvelope(Value()));
    EXPECT_TRUE(ok.success);
    EXPECT_TRUE(ok.result.isNull());

    const auto error = StandardCodec::decodeEnvelope(StandardCodec::encodeErrorEnvelope(
        QStringLiteral("INVALID_RESIZE"),
        QStringLiteral("The overlay resize movement was invalid."), QStringLiteral("details")));
    EXPECT_FALSE(error.success);
    EXPECT_EQ(error.errorCode, QStringLiteral("INVALID_RESIZE"));
    EXPECT_EQ(error.errorMessage.toString(),
              QStringLiteral("The overlay resize movement was invalid."));
    EXPECT_EQ(error.errorDetails.toString(), QStringLiteral("details"));

    // An empty list is a valid value but not a method call, so decoding as a plain value would
    // accept what is refused here.
    EXPECT_THROW(StandardCodec::decodeMethodCall(StandardCodec::encode(ValueList{})), CodecError);
    EXPECT_THROW(StandardCodec::decodeEnvelope(QByteArray("\x02\x00", 2)), CodecError);
    EXPECT_THROW(StandardCodec::decodeEnvelope(QByteArray("\x01\x00\x00\x00", 4)), CodecError);
}

// Whole doubles keep their ".0", so 3.0 and 3 stay distinguishable in text. Strings appear without
// quotes, even inside lists and maps, and bytes are written as a list of numbers.
TEST(Value, DescribeGivesTheStringForm) {
    const std::vector<std::pair<Value, QString>> cases = {
        {Value(), "null"},
        {true, "true"},
        {42, "42"},
        {12.5, "12.5"},
        {3.0, "3.0"},
        {-3.0, "-3.0"},
        {QStringLiteral("text"), "text"},
        {QByteArray("\x01\x02", 2), "[1, 2]"},
        {ValueList{1, QStringLiteral("a")}, "[1, a]"},
        {ValueMap{{QStringLiteral("a"), 1}, {QStringLiteral("b"), false}}, "{a: 1, b: false}"},
    };
    for (const auto &[value, text] : cases) EXPECT_EQ(value.describe(), text);
}
