// Benchmarks of the reference server's live path (not timed tests):
// speech-to-text real-time factor, the question judge per call and the
// composer's time to its first delta.
#include "answering/answer_composer.h"
#include "answering/question_judge.h"
#include "resume_fixture.h"
#include "speech/speech_decoder.h"
#include "speech_audio.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

namespace {

void SpeechRealTimeFactor(benchmark::State &state) {
    const auto speech = servertest::synthesizeSpeech(QStringLiteral(
        "Tell me about a project you led and the biggest challenge you faced. Walk me through "
        "how you would design a data pipeline for billing events."));
    if (speech.isEmpty() || !server::SpeechDecoder::modelAvailable()) {
        state.SkipWithError("flite, sox or the speech model is missing");
        return;
    }
    const auto audio = servertest::silencePcm(300) + speech + servertest::silencePcm(1500);
    const double audioSeconds = double(audio.size()) / 32000.0;
    server::SpeechDecoder decoder;
    // The argument: how far decoding trails the speaker, which narrows the
    // search (search_level).
    decoder.setLagMs(int(state.range(0)));
    double decodeSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (qsizetype offset = 0; offset < audio.size(); offset += 3200) {
            benchmark::DoNotOptimize(decoder.process(audio.mid(offset, 3200)));
        }
        decodeSeconds += double(timer.nsecsElapsed()) / 1e9;
    }
    state.counters["real_time_factor"] =
        decodeSeconds / (audioSeconds * double(state.iterations()));
    state.counters["search_level"] = decoder.searchLevel();
}
BENCHMARK(SpeechRealTimeFactor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Arg(0)
    ->Arg(1500)
    ->Arg(6000);

// Starting one stream's decoder (models, dictionary, the session's words),
// without (0) and with (1) the interview model: streams start one at a time,
// so this is what each one waits per stream starting before it.
void SpeechDecoderStart(benchmark::State &state) {
    if (!server::SpeechDecoder::modelAvailable()) {
        state.SkipWithError("the speech model is missing");
        return;
    }
    server::SpeechDecoder::Options options;
    options.interviewModel = state.range(0) != 0;
    for (auto _ : state) {
        server::SpeechDecoder decoder(options);
        benchmark::DoNotOptimize(decoder.audioMs());
    }
}
BENCHMARK(SpeechDecoderStart)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(0)->Arg(1);

// What the end of an utterance costs on top of real time: the work done in
// the one frame that yields the final result (closing the utterance, the
// lattice posteriors behind its confidence), which the listener waits for.
void SpeechFinalResultWork(benchmark::State &state) {
    const auto speech = servertest::synthesizeSpeech(
        QStringLiteral("Tell me about a project you led and the biggest challenge you faced."));
    if (speech.isEmpty() || !server::SpeechDecoder::modelAvailable()) {
        state.SkipWithError("flite, sox or the speech model is missing");
        return;
    }
    // Nothing below flushes the decoder, so a final result has to come out of these frames,
    // trailing silence included.
    const auto audio = servertest::silencePcm(300) + speech + servertest::silencePcm(1500);
    server::SpeechDecoder decoder;
    double finalSeconds = 0, worstFrameSeconds = 0;
    for (auto _ : state) {
        for (qsizetype offset = 0; offset < audio.size(); offset += 3200) {
            QElapsedTimer timer;
            timer.start();
            const auto messages = decoder.process(audio.mid(offset, 3200));
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            worstFrameSeconds = std::max(worstFrameSeconds, seconds);
            for (const auto &message : messages) {
                // The whole frame's time is charged to the final message it returned.
                if (message.value(QStringLiteral("is_final")).toBool()) finalSeconds += seconds;
            }
        }
    }
    // A sum per pass: 0.036 s over 3 passes gives 12 ms. The worst frame below is a maximum over
    // all passes, so it is not divided.
    state.counters["final_frame_ms"] = finalSeconds * 1000 / double(state.iterations());
    state.counters["worst_frame_ms"] = worstFrameSeconds * 1000;
}
BENCHMARK(SpeechFinalResultWork)->Unit(benchmark::kMillisecond)->Iterations(3);

void QuestionJudgePerCall(benchmark::State &state) {
    const QStringList texts{
        QStringLiteral("so tell me about a project you led and the biggest challenge you faced"),
        QStringLiteral("can you hear me okay"),
        QStringLiteral("How would you design a rate limiter?"),
        QStringLiteral("We use Python and Go on our team."),
    };
    // Cycles through the four texts, so the reported time is a mean over their mix rather than the
    // cost of one.
    qsizetype i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(server::QuestionJudge::judge(texts[i++ % texts.size()]));
    }
}
BENCHMARK(QuestionJudgePerCall)->Unit(benchmark::kMicrosecond);

void ComposerTimeToFirstDelta(benchmark::State &state) {
    // Built once, outside the loop, so preparing the profile and references is not timed.
    server::AnswerRequest request;
    request.question = QStringLiteral("Tell me about a time you improved a data pipeline.");
    request.profile = servertest::sampleProfile();
    request.references = {{QStringLiteral("resume"), servertest::sampleResumeText()},
                          {QStringLiteral("job.txt"), servertest::sampleReferenceText()}};
    for (auto _ : state) {
        // The composer streams only after composing, so composing is the
        // time to the first delta.
        const auto answer = server::AnswerComposer::compose(request);
        // Taking the first delta requires the answer to yield at least one.
        benchmark::DoNotOptimize(server::AnswerComposer::deltas(answer).first());
    }
}
BENCHMARK(ComposerTimeToFirstDelta)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    // Takes the library's own flags out of argv, so it has to come before the benchmarks are run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
