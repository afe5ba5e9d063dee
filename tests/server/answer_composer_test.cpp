#include "answering/answer_composer.h"
#include "resume_fixture.h"

#include <gtest/gtest.h>

namespace servertest {
namespace {

int words(const QString &text) {
    return int(text.split(u' ', Qt::SkipEmptyParts).size());
}

server::AnswerRequest request(const QString &question) {
    server::AnswerRequest r;
    r.question = question;
    r.profile = sampleProfile();
    r.references = {{QStringLiteral("resume"), sampleResumeText()},
                    {QStringLiteral("job.txt"), sampleReferenceText()}};
    return r;
}

TEST(AnswerComposer, AnswersAreFirstPersonGroundedAndBounded) {
    const char *questions[] = {
        "Tell me about yourself.",
        "Tell me about a time you faced a difficult deadline.",
        "How would you design a data pipeline for billing events?",
        "Why do you want this role?",
        "What is your experience with Kubernetes?",
        "Describe your favourite book.",
    };
    for (const char *q : questions) {
        const auto answer = server::AnswerComposer::compose(request(QString::fromUtf8(q)));
        SCOPED_TRACE(q);
        EXPECT_GE(words(answer), server::AnswerComposer::kMinWords) << qPrintable(answer);
        EXPECT_LE(words(answer), server::AnswerComposer::kMaxWords) << qPrintable(answer);
        EXPECT_TRUE(answer.contains(QStringLiteral("I "))) << qPrintable(answer);
        // Names that appear nowhere in the profile or references never appear.
        for (const char *foreign : {"Google", "Amazon", "Microsoft", "PhD", "Director"}) {
            EXPECT_FALSE(answer.contains(QLatin1String(foreign))) << qPrintable(answer);
        }
    }
}

TEST(AnswerComposer, RetrievesTheMatchingExperience) {
    const auto pipeline = server::AnswerComposer::compose(
        request(QStringLiteral("Tell me about a time you improved a data pipeline.")));
    EXPECT_TRUE(pipeline.contains(QStringLiteral("Northwind Analytics"))) << qPrintable(pipeline);
    EXPECT_TRUE(pipeline.contains(QStringLiteral("80%"))) << qPrintable(pipeline);  // the result

    const auto mobile = server::AnswerComposer::compose(
        request(QStringLiteral("Describe a challenge on the mobile checkout app you shipped.")));
    EXPECT_TRUE(mobile.contains(QStringLiteral("Bluebird Retail"))) << qPrintable(mobile);
}

TEST(AnswerComposer, IsDeterministicAndStreamsPrefixesEndingInTheAnswer) {
    const auto r = request(QStringLiteral("Walk me through your resume."));
    const auto a = server::AnswerComposer::compose(r);
    EXPECT_EQ(a, server::AnswerComposer::compose(r));
    const auto deltas = server::AnswerComposer::deltas(a);
    ASSERT_GE(deltas.size(), 2);
    for (qsizetype i = 1; i < deltas.size(); ++i) {
        EXPECT_TRUE(deltas[i].startsWith(deltas[i - 1]));
    }
    EXPECT_EQ(deltas.last(), a);
}

TEST(AnswerComposer, EmptyProfileStillAnswersWithoutInventingNames) {
    server::AnswerRequest r;
    r.question = QStringLiteral("Tell me about a project you led.");
    const auto answer = server::AnswerComposer::compose(r);
    EXPECT_GE(words(answer), server::AnswerComposer::kMinWords) << qPrintable(answer);
    EXPECT_FALSE(answer.contains(QStringLiteral(" at "))) << qPrintable(answer);
}

}  // namespace
}  // namespace servertest
