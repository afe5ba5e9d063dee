#include "answering/question_judge.h"

#include <gtest/gtest.h>

namespace servertest {
namespace {

struct JudgeCase {
    const char *text;
    bool isQuestion;
    bool shouldAnswer;
};

class QuestionJudgeTable : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(QuestionJudgeTable, Judges) {
    const auto &c = GetParam();
    const auto verdict = server::QuestionJudge::judge(QString::fromUtf8(c.text));
    EXPECT_EQ(verdict.isQuestion, c.isQuestion) << c.text << " — " << qPrintable(verdict.reason);
    EXPECT_EQ(verdict.shouldAnswer, c.shouldAnswer)
        << c.text << " — " << qPrintable(verdict.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuestionJudgeTable,
    ::testing::Values(
        // Requests, with and without a question mark, as speech recognition gives them.
        JudgeCase{"tell me about a project you led and the biggest challenge you faced", true,
                  true},
        JudgeCase{"So, walk me through your resume", true, true},
        JudgeCase{"Describe a time you disagreed with your manager.", true, true},
        JudgeCase{"explain how a hash map works", true, true},
        JudgeCase{"how would you design a rate limiter", true, true},
        JudgeCase{"okay um give me an example of a conflict on your team", true, true},
        JudgeCase{"Thank you. Now tell me about your experience with Kubernetes", true, true},
        // Interrogatives and question marks.
        JudgeCase{"What is your greatest strength?", true, true},
        JudgeCase{"why do you want to work here", true, true},
        JudgeCase{"Have you ever worked with distributed systems", true, true},
        JudgeCase{"Your biggest weakness?", true, true},
        JudgeCase{"how are you going to scale this service", true, true},
        // Meeting chatter and small talk, even as questions.
        JudgeCase{"Can you hear me?", true, false}, JudgeCase{"can you see my screen", true, false},
        JudgeCase{"Thank you", false, false}, JudgeCase{"thanks so much", false, false},
        JudgeCase{"Let me share my screen", false, false},
        JudgeCase{"How are you doing today?", true, false},
        JudgeCase{"you're on mute", false, false},
        JudgeCase{"Good morning, nice to meet you", false, false},
        JudgeCase{"give me a second", false, false},
        // Statements and fragments.
        JudgeCase{"We use Python and Go on our team.", false, false},
        JudgeCase{"Great, that makes sense.", false, false}, JudgeCase{"Why?", true, false},
        JudgeCase{"", false, false}, JudgeCase{"   ", false, false}));

TEST(QuestionJudge, CleansTheQuestion) {
    EXPECT_EQ(
        server::QuestionJudge::judge(QStringLiteral("so okay, what is   your strength")).question,
        QStringLiteral("What is your strength?"));
    EXPECT_EQ(server::QuestionJudge::judge(QStringLiteral("walk me through your resume")).question,
              QStringLiteral("Walk me through your resume."));
    EXPECT_EQ(server::QuestionJudge::judge(QStringLiteral("Why this company?")).question,
              QStringLiteral("Why this company?"));
}

TEST(QuestionJudge, FingerprintIgnoresCaseAndPunctuation) {
    EXPECT_EQ(server::QuestionJudge::fingerprint(QStringLiteral("What's  your STRENGTH?")),
              server::QuestionJudge::fingerprint(QStringLiteral("whats your strength")));
}

}  // namespace
}  // namespace servertest
