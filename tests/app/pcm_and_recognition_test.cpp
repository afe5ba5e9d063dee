/*
 * Checks the parts of the speech path that work on plain values: cutting PCM bytes into 3200-byte
 * frames, measuring a block's level, turning service messages into events or errors, building the
 * socket address and spacing reconnects. Rows of the case tables are named through SCOPED_TRACE,
 * so a failure inside a loop shows its row. Only the frame chunker carries state from call to
 * call.
 */
#include "src/services/app_error.h"
#include "src/services/desktop_interview_service.h"
#include "src/services/pcm16_frame_chunker.h"
#include "src/services/speech_recognition_event.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Writes every value as two little-endian bytes whatever the host's byte order, so {16384} becomes
// the bytes 00 40.
QByteArray samples(std::initializer_list<qint16> values) {
    QByteArray out(static_cast<qsizetype>(values.size()) * 2, '\0');
    qsizetype i = 0;
    for (qint16 v : values) qToLittleEndian<qint16>(v, out.data() + 2 * i++);
    return out;
}

}  // namespace

TEST(Pcm16FrameChunker, FramesDoNotDependOnBlockBoundaries) {
    struct Case {
        const char *name;
        std::vector<int> blocks;
        // Frames returned by that one add call, not a running total. The three lists share one
        // index, so they need the same length.
        std::vector<int> framesAfterEach;
        std::vector<int> pendingAfterEach;
    };
    // Bytes carry over between blocks: 5000 gives one frame and leaves 1800, and 1400 more make
    // exactly 3200, so a second frame comes out and nothing is left.
    const std::vector<Case> cases = {
        {"5000 then 1400", {5000, 1400}, {1, 1}, {1800, 0}},
        {"one byte", {1}, {0}, {1}},
        {"empty block changes nothing", {7, 0}, {0, 0}, {7, 7}},
        {"exact frame", {3200}, {1}, {0}},
        {"three frames at once", {9601}, {3}, {1}},
        {"bytes completing a frame", {3199, 1, 3199}, {0, 1, 0}, {3199, 0, 3199}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new chunker for each case, because leftover bytes would shift the next case's counts.
        Pcm16FrameChunker chunker;
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            const auto frames = chunker.add(QByteArray(c.blocks[i], 'x'));
            EXPECT_EQ(frames.size(), c.framesAfterEach[i]);
            for (const auto &f : frames) EXPECT_EQ(f.size(), 3200);
            EXPECT_EQ(chunker.pending().size(), c.pendingAfterEach[i]);
        }
    }

    // The content of a stream comes out unchanged whatever the block sizes.
    QByteArray stream(3200 * 4 + 17, '\0');
    // The pattern repeats every 256 bytes and a frame is 12.5 repeats long, so neighbouring frames
    // differ and swapping them would show.
    for (int i = 0; i < stream.size(); ++i) stream[i] = static_cast<char>(i * 7);
    Pcm16FrameChunker chunker;
    QByteArray rebuilt;
    // Block sizes run 1, 4, 13, 40, 121, 364, 1093, 3280, 4842, from far below a frame to above
    // it. The added 1 keeps the step from reaching zero, and mid shortens the last block to what
    // is left.
    for (int at = 0, step = 1; at < stream.size(); at += step, step = step * 3 % 4999 + 1) {
        for (const auto &f : chunker.add(stream.mid(at, step))) rebuilt += f;
    }
    // 12817 bytes make four frames and 17 pending bytes, so the tail has to be added before
    // comparing.
    EXPECT_EQ(rebuilt + chunker.pending(), stream);
}

TEST(PcmRms, EdgeCases) {
    struct Case {
        const char *name;
        QByteArray block;
        double rms;
    };
    // Samples are scaled by 32768, so -32768 gives exactly 1.0 and 16384 gives 0.5. A last byte
    // without its pair is left out, and a block with no whole sample gives 0 instead of a division
    // by zero.
    const std::vector<Case> cases = {
        {"empty", QByteArray(), 0.0},
        {"one byte", QByteArray(1, '\x7f'), 0.0},
        {"silence", samples({0, 0, 0, 0}), 0.0},
        {"full-scale negative with a trailing odd byte", samples({-32768}) + '\x05', 1.0},
        {"half scale", samples({16384, -16384}), 0.5},
        {"mixed", samples({32767, 0}), std::sqrt((32767.0 / 32768) * (32767.0 / 32768) / 2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(DesktopInterviewService::_pcmRms(c.block), c.rms, 1e-12);
    }
}

TEST(SpeechRecognitionEvent, ReadsRecognitionMessages) {
    struct Case {
        const char *name;
        QByteArray message;
        bool binary;
        bool yields;
        QString transcript;
        bool isFinal, speechFinal, utteranceEnd;
        std::optional<double> confidence;
        std::optional<double> start = std::nullopt;
    };
    // A JSON object yields an event even when parts are missing or of the wrong type: the
    // transcript is then empty, flags are false, and confidence and start are absent. Valid JSON
    // that is not an object yields no event and no error.
    const std::vector<Case> cases = {
        {"result",
         R"({"type":"Results","channel":{"alternatives":[{"transcript":"  tell me about  ","confidence":0.91}]},"is_final":true,"speech_final":false})",
         false, true, "tell me about", true, false, false, 0.91},
        {"confidence above one clamps",
         R"({"channel":{"alternatives":[{"transcript":"x","confidence":1.7}]}})", false, true, "x",
         false, false, false, 1.0},
        {"negative confidence clamps",
         R"({"channel":{"alternatives":[{"transcript":"x","confidence":-2}]}})", false, true, "x",
         false, false, false, 0.0},
        {"confidence as text is absent",
         R"({"channel":{"alternatives":[{"transcript":"x","confidence":"0.9"}]}})", false, true,
         "x", false, false, false, std::nullopt},
        {"no channel", R"({"is_final":true})", false, true, "", true, false, false, std::nullopt},
        {"empty alternatives", R"({"channel":{"alternatives":[]}})", false, true, "", false, false,
         false, std::nullopt},
        {"first alternative not an object", R"({"channel":{"alternatives":["hi"]}})", false, true,
         "", false, false, false, std::nullopt},
        {"flags must be JSON true", R"({"is_final":"true","speech_final":1})", false, true, "",
         false, false, false, std::nullopt},
        {"utterance end", R"({"type":"UtteranceEnd"})", false, true, "", false, false, true,
         std::nullopt},
        {"binary UTF-8 JSON", R"({"channel":{"alternatives":[{"transcript":"naïve"}]}})", true,
         true, QStringLiteral("naïve"), false, false, false, std::nullopt},
        {"not an object", "[1,2]", false, false, "", false, false, false, std::nullopt},
        {"where the speech began",
         R"({"channel":{"alternatives":[{"transcript":"x"}]},"start":12.25,"duration":1.5})", false,
         true, "x", false, false, false, std::nullopt, 12.25},
        {"start as text is absent",
         R"({"channel":{"alternatives":[{"transcript":"x"}]},"start":"12.25"})", false, true, "x",
         false, false, false, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto event = SpeechRecognitionEvent::fromMessage(c.message, c.binary);
        ASSERT_EQ(event.has_value(), c.yields);
        if (!event) continue;
        EXPECT_EQ(event->transcript, c.transcript);
        EXPECT_EQ(event->isFinal, c.isFinal);
        EXPECT_EQ(event->speechFinal, c.speechFinal);
        EXPECT_EQ(event->utteranceEnd, c.utteranceEnd);
        // Comparing optionals keeps an absent confidence apart from one clamped to 0.0.
        EXPECT_EQ(event->confidence, c.confidence);
        EXPECT_EQ(event->start, c.start);
    }
}

TEST(SpeechRecognitionEvent, ErrorsCarryTheServiceText) {
    struct Case {
        const char *name;
        QByteArray message;
        bool binary;
        AppError::Kind kind;
        QString text;
    };
    // The text is taken from description, then message, then a fixed phrase. In the last row the
    // byte c3 opens a two-byte UTF-8 sequence that 28 cannot continue, so the message fails as
    // Format.
    const std::vector<Case> cases = {
        {"description preferred", R"({"type":"Error","description":"bad audio","message":"other"})",
         false, AppError::Kind::State, "Bad state: bad audio"},
        {"message as fallback", R"({"type":"Error","message":"quota"})", false,
         AppError::Kind::State, "Bad state: quota"},
        {"bare error", R"({"type":"Error"})", false, AppError::Kind::State,
         "Bad state: Speech service error"},
        {"not JSON", "not json", false, AppError::Kind::Format, {}},
        {"malformed UTF-8 bytes",
         QByteArray("{\"a\":\"\xc3\x28\"}"),
         true,
         AppError::Kind::Format,
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            SpeechRecognitionEvent::fromMessage(c.message, c.binary);
            // Reached only when nothing was thrown; without it a message that parsed by mistake
            // would pass unnoticed.
            ADD_FAILURE() << "expected an error";
        } catch (const AppError &e) {
            EXPECT_EQ(e.kind(), c.kind);
            if (!c.text.isEmpty()) {
                EXPECT_EQ(e.toString(), c.text);
            }
        }
    }
}

TEST(SpeechAddress, DerivesFromTheApiBase) {
    // The scheme follows the base, https to wss and http to ws, and the base's trailing slash does
    // not double the one before companion.
    EXPECT_EQ(
        DesktopInterviewService::speechUri(QUrl("https://velquor.app/api/"), "sess_1",
                                           "interviewer", "en-US")
            .toString(),
        "wss://velquor.app/api/companion/stt?sessionId=sess_1&speaker=interviewer&language=en-US");
    // Compared fully encoded, because an ampersand left bare inside the session id would start a
    // new query item.
    EXPECT_EQ(DesktopInterviewService::speechUri(QUrl("http://127.0.0.1:8787/api"), "a b&c",
                                                 "candidate", "en-IN")
                  .toString(QUrl::FullyEncoded),
              "ws://127.0.0.1:8787/api/companion/"
              "stt?sessionId=a%20b%26c&speaker=candidate&language=en-IN");
}

TEST(SpeechReconnect, DelaysDoubleUpTo32Seconds) {
    const std::vector<int> expected = {1, 2, 4, 8, 16, 32, 32, 32};
    for (int attempts = 0; attempts < static_cast<int>(expected.size()); ++attempts) {
        // Attempt 0 waits 1000 ms and attempt 5 waits 32000 ms; attempts 6 and 7 stay at that
        // value.
        EXPECT_EQ(DesktopInterviewService::speechReconnectDelay(attempts).count(),
                  expected[attempts] * 1000);
    }
}
