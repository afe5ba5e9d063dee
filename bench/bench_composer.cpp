// The composer's time per answer late in an interview, when it keeps clear
// of every earlier answer, on the longest fixture resume of every trade.
#include "answering/answer_composer.h"
#include "answering/resume_profile.h"
#include "resume_fixture.h"

#include <QDir>

#include <benchmark/benchmark.h>

namespace {

const QStringList &interview() {
    static const QStringList questions{
        QStringLiteral("Tell me about yourself."),
        QStringLiteral("How do you handle conflict with a colleague?"),
        QStringLiteral("Tell me about a time you worked under pressure."),
        QStringLiteral("Tell me about a difficult situation with a customer."),
        QStringLiteral("Tell me about a time you failed."),
        QStringLiteral("What is your biggest weakness?"),
        QStringLiteral("Where do you see yourself in five years?"),
        QStringLiteral("Why do you want this job?"),
        QStringLiteral("Why are you leaving your current job?"),
        QStringLiteral("What are your salary expectations and notice period?"),
        QStringLiteral("Would you be willing to travel when needed?"),
        QStringLiteral("Have you used Excel?"),
        QStringLiteral("Do you have any questions for us?"),
    };
    return questions;
}

QString longestResume() {
    QString longest;
    for (const auto &folder : {QString(), QStringLiteral("trades/")}) {
        const auto files = QDir(servertest::resumeFixtureDir() + u'/' + folder)
                               .entryList({QStringLiteral("*.txt")}, QDir::Files);
        for (const auto &file : files) {
            const auto text = servertest::readResumeFixture(folder + file);
            if (text.size() > longest.size()) longest = text;
        }
    }
    return longest;
}

// One answer of each question, each with the whole session so far (up to
// the request's limit) as the answers to keep clear of.
void ComposerTimePerAnswer(benchmark::State &state) {
    const auto resume = longestResume();
    server::AnswerRequest request;
    request.profile = server::resume_profile::extract(resume);
    request.references = {{QStringLiteral("resume"), resume}};
    request.passages = std::make_shared<const QList<server::ReferencePassage>>(
        server::AnswerComposer::passagesOf(request.references));
    QList<server::PastTurn> session;
    while (session.size() < server::AnswerRequest::kRecentTurns) {
        for (const auto &question : interview()) {
            request.question = question;
            request.recentTurns = session;
            session.append({question, server::AnswerComposer::compose(request)});
        }
    }
    request.recentTurns = session.mid(session.size() - server::AnswerRequest::kRecentTurns);
    for (auto _ : state) {
        for (const auto &question : interview()) {
            request.question = question;
            benchmark::DoNotOptimize(server::AnswerComposer::compose(request));
        }
    }
    state.counters["resume_chars"] = double(resume.size());
    state.counters["per_answer"] =
        benchmark::Counter(double(state.iterations()) * double(interview().size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ComposerTimePerAnswer)->Unit(benchmark::kMillisecond);

}  // namespace
