#include "speech/remote_transcriber.h"
#include "support/event_loop.h"
#include "transcription_stand_in.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace servertest {
namespace {

using namespace std::chrono_literals;
using Mode = TranscriptionStandIn::Mode;

// A second of a recognisable pattern, so the request's audio can be found.
QByteArray patternPcm() {
    // The ramp runs from -5000 to 4950 in steps of 50 and repeats after 200 samples. Bytes go low
    // first, as WAV wants: the first sample, -5000, is 0xEC78 and is stored as 78 EC. The result
    // is 32000 bytes.
    QByteArray pcm;
    for (int i = 0; i < 16000; ++i) {
        const auto sample = qint16((i % 200) * 50 - 5000);
        pcm.append(char(sample & 0xff)).append(char((sample >> 8) & 0xff));
    }
    return pcm;
}

TEST(RemoteTranscriberTest, SendsTheUtteranceAsWavWithModelAndKeyAndReadsTheText) {
    TranscriptionStandIn endpoint;
    server::RemoteTranscriber transcriber(
        {QUrl(endpoint.baseUrl()), QStringLiteral("large-v3"), "sk-stt", 3000});
    const auto pcm = patternPcm();
    // The outer optional tells whether the callback has run, the inner one whether it brought a
    // text, so a failure ends the wait at once instead of using up the 10 seconds.
    std::optional<std::optional<QString>> result;
    transcriber.transcribe(pcm, [&](std::optional<QString> text) { result = text; });
    ASSERT_TRUE(testsupport::pumpUntil([&] { return result.has_value(); }, 10s));
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result, endpoint.text);

    ASSERT_EQ(endpoint.requests.size(), 1);
    const auto &request = endpoint.requests[0];
    EXPECT_TRUE(request.head.startsWith("POST /v1/audio/transcriptions HTTP/1.1"))
        << request.head.constData();
    // The head is lowered because header names ignore case. The key is lowered with it, so the
    // expected string has to be in lower case too.
    EXPECT_TRUE(request.head.toLower().contains("authorization: bearer sk-stt"));
    EXPECT_TRUE(request.head.toLower().contains("content-type: multipart/form-data; boundary="));
    // A WAV file of exactly the utterance: 16 kHz, mono, 16 bit.
    const auto wavAt = request.body.indexOf("RIFF");
    ASSERT_GE(wavAt, 0);
    // 44 header bytes and 32000 of audio make 32044. A shorter body would give a shorter slice and
    // fail the comparisons below.
    const auto wav = request.body.mid(wavAt, 44 + pcm.size());
    EXPECT_EQ(wav.mid(8, 8), QByteArray("WAVEfmt "));
    EXPECT_EQ(wav, server::RemoteTranscriber::wav(pcm));
    EXPECT_EQ(wav.mid(24, 4), QByteArray::fromHex("803e0000"));  // 16000
    EXPECT_EQ(wav.mid(44), pcm);
    EXPECT_TRUE(request.body.contains("name=\"file\"; filename=\"utterance.wav\""));
    // The blank line before the value and the line break after it pin the whole field, so a longer
    // model name would not match.
    EXPECT_TRUE(request.body.contains("name=\"model\"\r\n\r\nlarge-v3\r\n"));
}

TEST(RemoteTranscriberTest, NoKeyNoAuthorizationHeader) {
    TranscriptionStandIn endpoint;
    server::RemoteTranscriber transcriber(
        {QUrl(endpoint.baseUrl()), QStringLiteral("m"), {}, 3000});
    bool done = false;
    transcriber.transcribe(patternPcm(), [&](std::optional<QString>) { done = true; });
    ASSERT_TRUE(testsupport::pumpUntil([&] { return done; }, 10s));
    ASSERT_EQ(endpoint.requests.size(), 1);
    EXPECT_FALSE(endpoint.requests[0].head.toLower().contains("authorization"));
}

// Every way the service can let the utterance down ends in no text, once,
// and in no audio left behind in memory or on disk.
TEST(RemoteTranscriberTest, FailureStallEmptyAndForeignRedirectGiveNoTextAndKeepNoAudio) {
    struct Case {
        const char *name;
        Mode mode;
    };
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // Qt takes its temporary directory from this variable on Unix, so a file left there by the
    // transcriber would show up in the emptiness check below.
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    for (const auto &c :
         {Case{"answer", Mode::Answer}, Case{"server error", Mode::Fail},
          Case{"dropped connection", Mode::Drop}, Case{"stall", Mode::Stall},
          Case{"empty text", Mode::Empty}, Case{"redirect elsewhere", Mode::Redirect}}) {
        TranscriptionStandIn endpoint;
        TranscriptionStandIn elsewhere;
        endpoint.mode = c.mode;
        endpoint.redirectTo =
            (elsewhere.baseUrl() + QStringLiteral("/audio/transcriptions")).toUtf8();
        server::RemoteTranscriber transcriber(
            {QUrl(endpoint.baseUrl()), QStringLiteral("m"), "sk-stt", 400});
        int calls = 0;
        std::optional<QString> text;
        transcriber.transcribe(patternPcm(), [&](std::optional<QString> got) {
            ++calls;
            text = got;
        });
        // Read before the event loop runs again, so the whole utterance, 16000 samples of two
        // bytes, must still be counted.
        EXPECT_EQ(transcriber.heldAudioBytes(), 32000) << c.name;
        ASSERT_TRUE(testsupport::pumpUntil([&] { return calls > 0; }, 10s)) << c.name;
        EXPECT_EQ(text.has_value(), c.mode == Mode::Answer) << c.name;
        EXPECT_TRUE(testsupport::pumpUntil([&] { return transcriber.heldAudioBytes() == 0; }, 5s))
            << c.name;
        EXPECT_TRUE(elsewhere.requests.isEmpty()) << c.name;
        EXPECT_TRUE(QDir(temp.path()).isEmpty()) << c.name;
        // Nothing more after the one outcome (a late reply after a time-out).
        testsupport::pumpFor(100ms);
        EXPECT_EQ(calls, 1) << c.name;
    }
    qunsetenv("TMPDIR");
}

TEST(RemoteTranscriberTest, CancelFreesTheAudioAndCallsNothing) {
    TranscriptionStandIn endpoint;
    endpoint.mode = Mode::Hold;
    server::RemoteTranscriber transcriber(
        {QUrl(endpoint.baseUrl()), QStringLiteral("m"), {}, 3000});
    bool called = false;
    transcriber.transcribe(patternPcm(), [&](std::optional<QString>) { called = true; });
    // Waiting for the request to arrive makes the cancel hit one that is under way, not one still
    // unsent.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !endpoint.requests.isEmpty(); }, 10s));
    transcriber.cancelAll();
    // No pumping comes before this check: the audio has to be gone by the time cancelAll returns.
    EXPECT_EQ(transcriber.heldAudioBytes(), 0);
    endpoint.answer(0, QStringLiteral("too late"));
    testsupport::pumpFor(100ms);
    EXPECT_FALSE(called);
}

TEST(RemoteTranscriberTest, BaseAddressGetsTheTranscriptionsPath) {
    using server::RemoteTranscriber;
    // A trailing slash on the base must not be doubled, and an address that already has the full
    // path must come back unchanged.
    EXPECT_EQ(
        RemoteTranscriber::transcriptionsUrl(QUrl(QStringLiteral("http://127.0.0.1:8080/v1/"))),
        QUrl(QStringLiteral("http://127.0.0.1:8080/v1/audio/transcriptions")));
    EXPECT_EQ(RemoteTranscriber::transcriptionsUrl(
                  QUrl(QStringLiteral("https://stt.example/v1/audio/transcriptions"))),
              QUrl(QStringLiteral("https://stt.example/v1/audio/transcriptions")));
}

}  // namespace
}  // namespace servertest
