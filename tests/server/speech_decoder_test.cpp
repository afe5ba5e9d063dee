#include "speech/speech_decoder.h"
#include "speech_audio.h"

#include <QJsonArray>
#include <QtEndian>

#include <cstdlib>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace servertest {
namespace {

// The two lists run in parallel: atMs[i] belongs to messages[i].
struct Timeline {
    QList<QJsonObject> messages;
    QList<qint64> atMs;  // audio time at which each message was produced
};

// Pieces of 3200 bytes are 100 ms of audio, so noted times move in steps of that size. finish() is
// not called, hence the audio needs enough silence at its end for the final message to appear.
Timeline decode(server::SpeechDecoder &decoder, const QByteArray &pcm) {
    Timeline timeline;
    for (qsizetype offset = 0; offset < pcm.size(); offset += 3200) {
        for (const auto &message : decoder.process(pcm.mid(offset, 3200))) {
            timeline.messages.append(message);
            timeline.atMs.append(decoder.audioMs());
        }
    }
    return timeline;
}

class SpeechDecoderTest : public ::testing::Test {
protected:
    // A skip in SetUp() also keeps the test body from running, so no decoder is created without a
    // model.
    void SetUp() override {
        if (!server::SpeechDecoder::modelAvailable()) GTEST_SKIP() << "pocketsphinx-en-us missing";
    }
};

TEST_F(SpeechDecoderTest, SpokenQuestionGivesInterimsThenFinalThenUtteranceEnd) {
    const auto speech = synthesizeSpeech(
        QStringLiteral("Tell me about a project you led and the biggest challenge you faced."));
    if (speech.isEmpty()) GTEST_SKIP() << "flite or sox missing";
    server::SpeechDecoder decoder;
    const auto timeline = decode(decoder, silencePcm(500) + speech + silencePcm(2000));
    // Where the speech ends within the audio: 96000 bytes of speech are 3000 ms, which after 500
    // ms of silence puts the end at 3500.
    const qint64 speechEndMs = 500 + speech.size() / 32;

    int interims = 0;
    int finals = 0;
    // Lies far enough back that the first interim passes the spacing check at whatever time it
    // comes.
    qint64 lastInterimMs = -1000;
    qsizetype finalIndex = -1;
    qsizetype utteranceEndIndex = -1;
    for (qsizetype i = 0; i < timeline.messages.size(); ++i) {
        const auto &message = timeline.messages[i];
        if (message.value(QStringLiteral("type")).toString() == QStringLiteral("UtteranceEnd")) {
            utteranceEndIndex = i;
            continue;
        }
        const bool isFinal = message.value(QStringLiteral("is_final")).toBool();
        EXPECT_EQ(message.value(QStringLiteral("speech_final")).toBool(), isFinal);
        if (isFinal) {
            ++finals;
            finalIndex = i;
        } else {
            ++interims;
            EXPECT_GE(timeline.atMs[i] - lastInterimMs, 300) << "interims too close";
            lastInterimMs = timeline.atMs[i];
        }
    }
    EXPECT_GE(interims, 2);
    // Fatal, because without a final message finalIndex is still -1 and cannot be used as an
    // index.
    ASSERT_EQ(finals, 1);
    const auto &finalResult = timeline.messages[finalIndex];
    const auto text = transcriptOf(finalResult);
    for (const char *word : {"tell", "about", "project", "challenge"}) {
        EXPECT_TRUE(text.contains(QLatin1String(word))) << qPrintable(text);
    }
    const auto confidence = finalResult.value(QStringLiteral("channel"))
                                .toObject()
                                .value(QStringLiteral("alternatives"))
                                .toArray()
                                .at(0)
                                .toObject()
                                .value(QStringLiteral("confidence"));
    ASSERT_TRUE(confidence.isDouble());
    EXPECT_GE(confidence.toDouble(), 0.0);
    EXPECT_LE(confidence.toDouble(), 1.0);
    // End of speech is declared after about half a second of silence, the
    // utterance end after about a second.
    EXPECT_GE(timeline.atMs[finalIndex] - speechEndMs, 300);
    // The bounds are wide because times come in 100 ms steps and the synthesized speech may itself
    // end in some silence.
    EXPECT_LE(timeline.atMs[finalIndex] - speechEndMs, 1000);
    // Also fails when there was no utterance end at all, as the index is then -1.
    ASSERT_GT(utteranceEndIndex, finalIndex);
    EXPECT_GE(timeline.atMs[utteranceEndIndex] - speechEndMs, 800);
    EXPECT_LE(timeline.atMs[utteranceEndIndex] - speechEndMs, 1600);
}

// A call often delivers exact zeros for a long time (the interviewer muted,
// nobody talking yet) before the first question.
TEST_F(SpeechDecoderTest, AQuestionAfterALongQuietStretchIsRecognised) {
    const auto speech = synthesizeSpeech(
        QStringLiteral("Tell me about a project you led and the biggest challenge you faced."));
    if (speech.isEmpty()) GTEST_SKIP() << "flite or sox missing";
    // A new decoder for each length, so that no run profits from what an earlier one has heard.
    // 30000 ms are 300 pieces of zeros before the first word.
    for (const int quietMs : {2500, 6000, 30000}) {
        server::SpeechDecoder decoder;
        const auto timeline = decode(decoder, silencePcm(quietMs) + speech + silencePcm(2000));
        QStringList finals;
        for (const auto &message : timeline.messages) {
            if (message.value(QStringLiteral("is_final")).toBool()) finals << transcriptOf(message);
        }
        // Exactly one final message: the quiet stretch may neither swallow the question nor yield
        // a result of its own.
        ASSERT_EQ(finals.size(), 1) << quietMs << " ms: " << qPrintable(finals.join(" | "));
        for (const char *word : {"tell", "about", "project", "challenge"}) {
            EXPECT_TRUE(finals[0].contains(QLatin1String(word)))
                << quietMs << " ms: " << qPrintable(finals[0]);
        }
    }
}

// Two of the interviewer's sentences with a pause between them, through a
// noisy call: two final results, neither running into the other sentence.
TEST_F(SpeechDecoderTest, TwoSentencesThroughANoisyCallGiveTwoResults) {
    const auto first = synthesizeSpeech(QStringLiteral("Thanks for joining us today."));
    const auto second =
        synthesizeSpeech(QStringLiteral("Can you walk me through a project you are proud of?"));
    if (first.isEmpty() || second.isEmpty()) GTEST_SKIP() << "flite or sox missing";
    const auto call = throughCall(
        withNoise(silencePcm(1500) + first + silencePcm(900) + second + silencePcm(1500),
                  first + second, NoiseColour::Brown, 20));
    if (call.isEmpty()) GTEST_SKIP() << "sox, opusenc or opusdec missing";
    server::SpeechDecoder decoder;
    QList<QJsonObject> finals;
    for (const auto &message : decode(decoder, call).messages) {
        if (message.value(QStringLiteral("is_final")).toBool()) finals << message;
    }
    QStringList texts;
    for (const auto &message : finals) texts << transcriptOf(message);
    ASSERT_EQ(finals.size(), 2) << qPrintable(texts.join(QStringLiteral(" | ")));
    // Where each result lies in the audio (recognising words through this
    // channel is another matter): the first ends before the second sentence
    // starts, and the second starts after the first sentence ended.
    const double secondStarts = (1500 + 900 + first.size() / 32) / 1000.0;
    const double firstEnds = (1500 + first.size() / 32) / 1000.0;
    const auto seconds = [](const QJsonObject &m, const char *key) {
        return m.value(QLatin1String(key)).toDouble();
    };
    EXPECT_LE(seconds(finals[0], "start") + seconds(finals[0], "duration"), secondStarts + 0.6)
        << "the first result ran into the second sentence";
    EXPECT_GE(seconds(finals[1], "start"), firstEnds - 0.1)
        << "the second result began inside the first sentence";
    qsizetype voice = 0;  // the second sentence's first sound, past flite's own silence
    while (voice < second.size() / 2 &&
           std::abs(qFromLittleEndian<qint16>(second.constData() + 2 * voice)) < 300)
        ++voice;
    EXPECT_LE(seconds(finals[1], "start"), secondStarts + double(voice) / 16000 - 0.15)
        << "the second sentence's lead-in";
}

TEST_F(SpeechDecoderTest, SilenceAloneProducesNothing) {
    server::SpeechDecoder decoder;
    EXPECT_TRUE(decode(decoder, silencePcm(3000)).messages.isEmpty());
    // finish() has nothing held back to deliver after pure silence.
    EXPECT_TRUE(decoder.finish().isEmpty());
}

TEST_F(SpeechDecoderTest, OddByteSplitsDoNotChangeTheSamples) {
    const auto speech = synthesizeSpeech(QStringLiteral("Describe your last role."));
    if (speech.isEmpty()) GTEST_SKIP() << "flite or sox missing";
    const auto audio = speech + silencePcm(1500);
    server::SpeechDecoder whole;
    server::SpeechDecoder split;
    const auto expected = decode(whole, audio).messages;
    QList<QJsonObject> actual;
    // With an odd size of 3201 bytes every second piece begins in the middle of a 16-bit sample.
    // The decoder has to keep the odd byte for the next call; dropping it would shift all later
    // samples by a byte.
    for (qsizetype offset = 0; offset < audio.size(); offset += 3201) {
        actual += split.process(audio.mid(offset, 3201));
    }
    ASSERT_FALSE(expected.isEmpty());
    // An utterance end has no transcript, so when it comes last the message before it is compared.
    EXPECT_EQ(transcriptOf(expected.last().value(QStringLiteral("type")).toString() ==
                                   QStringLiteral("UtteranceEnd")
                               ? expected[expected.size() - 2]
                               : expected.last()),
              transcriptOf(actual.last().value(QStringLiteral("type")).toString() ==
                                   QStringLiteral("UtteranceEnd")
                               ? actual[actual.size() - 2]
                               : actual.last()));
}

// Each speech socket starts its decoder on its own thread, and a dozen
// clients joining at once start a dozen decoders at the same moment. The
// speech library's log destination is one process-wide file handle that each
// start used to replace and close, so simultaneous starts closed it under each
// other (the sanitizers see the leaked or doubly closed stream; a run of
// twelve sockets once hung with no recognition at all).
TEST_F(SpeechDecoderTest, DecodersStartedTogetherOnManyThreadsKeepTheLibraryWhole) {
    // Made before any thread starts, since a skip with unjoined threads around would terminate the
    // program.
    const auto speech = synthesizeSpeech(QStringLiteral("Walk me through a difficult decision."));
    if (speech.isEmpty()) GTEST_SKIP() << "flite or sox missing";
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::atomic<int> silentOnes = 0;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread owns its decoder and shares just the atomic counter with the others. Silence
        // yields no messages, so a healthy run counts all 8 threads.
        threads.emplace_back([&] {
            server::SpeechDecoder decoder;
            if (decode(decoder, silencePcm(200)).messages.isEmpty()) ++silentOnes;
        });
    }
    // Joining first makes the count complete before it is read.
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(silentOnes.load(), kThreads);
    // A decoder created after the rush still has to recognise speech, which shows that the
    // simultaneous starts left the library usable.
    server::SpeechDecoder decoder;
    QString text;
    for (const auto &message :
         decode(decoder, silencePcm(300) + speech + silencePcm(1500)).messages) {
        if (message.value(QStringLiteral("is_final")).toBool()) text = transcriptOf(message);
    }
    EXPECT_TRUE(text.contains(QStringLiteral("decision"))) << qPrintable(text);
}

QString finalText(const Timeline &timeline) {
    QStringList finals;
    for (const auto &message : timeline.messages) {
        if (message.value(QStringLiteral("is_final")).toBool()) finals << transcriptOf(message);
    }
    return finals.join(u' ');
}

// A name from the session's resume that no dictionary holds is heard once the
// session adds it, and not before.
TEST_F(SpeechDecoderTest, SessionWordsTheDictionaryLacksAreHeard) {
    const auto speech =
        synthesizeSpeech(QStringLiteral("Tell me about your two years at Zentrovia."));
    if (speech.isEmpty()) GTEST_SKIP() << "flite or sox missing";
    const auto pcm = silencePcm(500) + speech + silencePcm(1500);

    server::SpeechDecoder plain;
    EXPECT_FALSE(finalText(decode(plain, pcm)).contains(QStringLiteral("zentrovia")));

    server::SpeechDecoder::Options options;
    options.sessionTerms = {QStringLiteral("zentrovia"), QStringLiteral("terraform"),
                            QStringLiteral("about")};
    server::SpeechDecoder session(options);
    // "terraform" is the interview model's already and "about" everyone's.
    EXPECT_EQ(session.addedSessionWords(), 1);
    const auto text = finalText(decode(session, pcm));
    EXPECT_TRUE(text.contains(QStringLiteral("zentrovia"))) << qPrintable(text);
}

// Behind the speaker, the next utterance is searched narrowly and still
// heard; caught up again, the one after it is searched fully.
TEST_F(SpeechDecoderTest, ADecoderBehindTheSpeakerNarrowsItsNextUtterance) {
    const auto speech =
        synthesizeSpeech(QStringLiteral("Why are you interested in this position?"));
    if (speech.isEmpty()) GTEST_SKIP() << "flite or sox missing";
    const auto pcm = silencePcm(500) + speech + silencePcm(1500);
    server::SpeechDecoder decoder;
    EXPECT_EQ(decoder.searchLevel(), 0);
    decoder.setLagMs(8000);
    const auto narrow = finalText(decode(decoder, pcm));
    EXPECT_EQ(decoder.searchLevel(), 2);
    EXPECT_TRUE(narrow.contains(QStringLiteral("interested"))) << qPrintable(narrow);
    decoder.setLagMs(0);
    const auto full = finalText(decode(decoder, pcm));
    EXPECT_EQ(decoder.searchLevel(), 0);
    EXPECT_TRUE(full.contains(QStringLiteral("interested in this position"))) << qPrintable(full);
}

}  // namespace
}  // namespace servertest
