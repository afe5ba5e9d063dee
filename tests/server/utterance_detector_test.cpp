#include "speech/utterance_detector.h"
#include "speech_audio.h"

#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace servertest {
namespace {

using server::UtteranceDetector;
constexpr int kFrame = UtteranceDetector::kFrameSamples;

// One utterance as the detector saw it, in milliseconds of audio: from the
// start of its lead-in to the frame that ended it (-1 when still open).
struct Span {
    qint64 startMs;
    qint64 endMs;
};

std::vector<Span> detect(const QByteArray &pcm, int endOfSpeechMs = 500) {
    UtteranceDetector detector(endOfSpeechMs);
    std::vector<Span> spans;
    std::vector<qint16> frame(kFrame);
    const qsizetype frames = pcm.size() / 2 / kFrame;
    for (qsizetype f = 0; f < frames; ++f) {
        for (int i = 0; i < kFrame; ++i)
            frame[std::size_t(i)] =
                qFromLittleEndian<qint16>(pcm.constData() + 2 * (f * kFrame + i));
        const qint64 endMs = (f + 1) * 10;
        switch (detector.push(frame.data())) {
            case UtteranceDetector::Step::Started: {
                qint64 lead = 0;
                for (const auto &kept : detector.takeLeadIn()) lead += qint64(kept.size());
                spans.push_back({endMs - lead * 1000 / UtteranceDetector::kSampleRate, -1});
                break;
            }
            case UtteranceDetector::Step::Ended:
                spans.back().endMs = endMs;
                break;
            default:
                break;
        }
    }
    return spans;
}

// Where the voice in synthesised speech is first and last heard, in ms.
std::pair<qint64, qint64> voiced(const QByteArray &speech) {
    qint64 first = -1, last = -1;
    for (qsizetype i = 0; i < speech.size() / 2; ++i) {
        if (std::abs(qFromLittleEndian<qint16>(speech.constData() + 2 * i)) > 300) {
            if (first < 0) first = i;
            last = i;
        }
    }
    return {first / 16, last / 16};
}

const char *nameOf(NoiseColour colour) {
    switch (colour) {
        case NoiseColour::White:
            return "white";
        case NoiseColour::Pink:
            return "pink";
        case NoiseColour::Brown:
            return "brown";
    }
    return "";
}

std::string describe(const std::vector<Span> &spans) {
    std::string out;
    for (const Span &span : spans)
        out += "[" + std::to_string(span.startMs) + ", " + std::to_string(span.endMs) + "] ";
    return out;
}

// Two of the interviewer's sentences with a pause between them, longer than
// the end of speech, under the steady noise of a call: two utterances, the
// first over before the second sentence begins, each from before its first
// sound, in every colour of noise and without.
TEST(UtteranceDetectorTest, HearsThePauseBetweenTwoSentencesUnderSteadyNoise) {
    const QByteArray first = synthesizeSpeech(QStringLiteral("Thanks for joining us today."));
    const QByteArray second =
        synthesizeSpeech(QStringLiteral("Can you walk me through a project you are proud of?"));
    if (first.isEmpty() || second.isEmpty()) GTEST_SKIP() << "flite or sox missing";
    constexpr int kLeadMs = 1500, kPauseMs = 900;
    const QByteArray clean =
        silencePcm(kLeadMs) + first + silencePcm(kPauseMs) + second + silencePcm(1500);
    const qint64 secondAt = kLeadMs + first.size() / 32 + kPauseMs;
    const auto [firstOn, firstOff] = voiced(first);
    const auto [secondOn, secondOff] = voiced(second);
    struct Case {
        std::optional<NoiseColour> noise;
        double snrDb;
        bool call;      // and then through a call's codec
        bool dropouts;  // and then with the call's audio missing now and then
    };
    for (const Case &c :
         {Case{std::nullopt, 0, false, false}, Case{NoiseColour::White, 20, false, false},
          Case{NoiseColour::Pink, 20, false, false}, Case{NoiseColour::Brown, 20, false, false},
          Case{NoiseColour::Pink, 15, false, false}, Case{NoiseColour::Pink, 20, true, false},
          Case{NoiseColour::Brown, 20, true, false}, Case{NoiseColour::Pink, 20, true, true}}) {
        QByteArray audio = c.noise ? withNoise(clean, first + second, *c.noise, c.snrDb) : clean;
        if (c.call) {
            audio = throughCall(audio);
            if (audio.isEmpty()) GTEST_SKIP() << "sox, opusenc or opusdec missing";
        }
        if (c.dropouts) {
            // 30 ms of exact zeros every 700 ms, as a lost packet or a
            // player's new stream leaves: no quieter than that is the noise.
            for (qsizetype at = 350 * 32; at + 30 * 32 <= audio.size(); at += 700 * 32)
                std::fill(audio.begin() + at, audio.begin() + at + 30 * 32, '\0');
        }
        const auto spans = detect(audio);
        SCOPED_TRACE(std::string(c.noise ? nameOf(*c.noise) : "no") + " noise at " +
                     std::to_string(int(c.snrDb)) + " dB" + (c.call ? " through a call" : "") +
                     (c.dropouts ? " with dropouts" : "") + ": " + describe(spans));
        ASSERT_EQ(spans.size(), 2u);
        EXPECT_LE(spans[0].startMs, kLeadMs + firstOn - 150) << "the first sentence's lead-in";
        EXPECT_GE(spans[0].endMs, kLeadMs + firstOff) << "the first sentence cut short";
        EXPECT_LE(spans[0].endMs, secondAt + secondOn) << "the first ran into the second";
        EXPECT_LE(spans[1].startMs, secondAt + secondOn - 150) << "the second sentence's lead-in";
        EXPECT_GE(spans[1].startMs, spans[0].endMs);
        EXPECT_GE(spans[1].endMs, secondAt + secondOff) << "the second sentence cut short";
    }
}

// A long sentence under noise louder than its quiet syllables stays one
// utterance, however long the floor has had to rise into it.
TEST(UtteranceDetectorTest, ALongSentenceUnderNoiseStaysOneUtterance) {
    const QByteArray sentence = synthesizeSpeech(
        QStringLiteral("Tell me about the largest system you have designed, how many people "
                       "used it every day, what went wrong in its first year, and what you "
                       "would change about it if you could build it again from the start."));
    if (sentence.isEmpty()) GTEST_SKIP() << "flite or sox missing";
    const QByteArray clean = silencePcm(2000) + sentence + silencePcm(1500);
    for (const NoiseColour colour : {NoiseColour::White, NoiseColour::Pink, NoiseColour::Brown}) {
        const auto spans = detect(withNoise(clean, sentence, colour, 20));
        SCOPED_TRACE(std::string(nameOf(colour)) + ": " + describe(spans));
        ASSERT_EQ(spans.size(), 1u);
        EXPECT_GE(spans[0].endMs, 2000 + voiced(sentence).second);
    }
}

}  // namespace
}  // namespace servertest
