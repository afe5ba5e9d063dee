// Time per verdict of the question judge's rules over the labelled corpus,
// as the server runs them on every interviewer turn.
#include "answering/question_judge.h"
#include "question_corpus.h"

#include <benchmark/benchmark.h>

namespace {

QStringList corpusTexts() {
    QStringList texts;
    for (const auto *part : {"tuning", "heldout"}) {
        for (const auto &turn : servertest::loadQuestionCorpus(QString::fromLatin1(part))) {
            texts << turn.text;
        }
    }
    return texts;
}

void QuestionJudgePerVerdict(benchmark::State &state) {
    const auto texts = corpusTexts();
    if (texts.isEmpty()) {
        state.SkipWithError("the question corpus is missing or damaged");
        return;
    }
    qsizetype i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(server::QuestionJudge::judge(texts[i++ % texts.size()]));
    }
    state.counters["turns"] = double(texts.size());
}
BENCHMARK(QuestionJudgePerVerdict)->Unit(benchmark::kMicrosecond);

// The longest turns: a preamble and the question after it.
void QuestionJudgeLongTurn(benchmark::State &state) {
    const QString text = QStringLiteral(
        "okay great thanks for that so um we've got a lot of data coming in from mobile clients "
        "and our team is moving to kubernetes next quarter and honestly it's been a bit of a "
        "journey so i'm curious how you would handle the backpressure when the queue backs up");
    for (auto _ : state) benchmark::DoNotOptimize(server::QuestionJudge::judge(text));
}
BENCHMARK(QuestionJudgeLongTurn)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
