// Time per verdict of the question judge over the labelled corpus, with the
// turns before each one, as the server runs it on every interviewer turn.
#include "answering/question_judge.h"
#include "question_corpus.h"

#include <benchmark/benchmark.h>

namespace {

QList<servertest::CorpusTurn> corpusTurns() {
    QList<servertest::CorpusTurn> turns;
    for (const auto *part : {"tuning", "heldout"})
        turns << servertest::loadQuestionCorpus(QString::fromLatin1(part));
    return turns;
}

// Each turn with the turn before it that the corpus gives, if any.
void QuestionJudgePerVerdict(benchmark::State &state) {
    const auto turns = corpusTurns();
    if (turns.isEmpty()) {
        state.SkipWithError("the question corpus is missing or damaged");
        return;
    }
    qsizetype i = 0;
    for (auto _ : state) {
        const auto &turn = turns[i++ % turns.size()];
        benchmark::DoNotOptimize(server::QuestionJudge::judge(turn.text, turn.before));
    }
    state.counters["turns"] = double(turns.size());
}
BENCHMARK(QuestionJudgePerVerdict)->Unit(benchmark::kMicrosecond);

// The dearest context: every turn after a long story of the candidate's and
// two earlier turns, as the question route hands them over.
void QuestionJudgePerVerdictAfterAStory(benchmark::State &state) {
    const auto turns = corpusTurns();
    if (turns.isEmpty()) {
        state.SkipWithError("the question corpus is missing or damaged");
        return;
    }
    QString story;
    for (int i = 0; i < 40; ++i) {
        story += QStringLiteral(
            "so what happened was we had three drivers off sick and the depot was short and i "
            "rang round the agency while the manager sorted the routes ");
    }
    const server::TurnsBefore before{
        {server::Speaker::Interviewer, QStringLiteral("tell me about a hard week")},
        {server::Speaker::Candidate, QStringLiteral("sure, which job?")},
        {server::Speaker::Candidate, story}};
    qsizetype i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            server::QuestionJudge::judge(turns[i++ % turns.size()].text, before));
    }
}
BENCHMARK(QuestionJudgePerVerdictAfterAStory)->Unit(benchmark::kMicrosecond);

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
