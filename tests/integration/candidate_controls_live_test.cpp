// The candidate's controls across the whole product: the App's engine and
// readers against the real server in the test process.
#include "live_engine.h"
#include "server_fixture.h"
#include "src/services/app_error.h"
#include "src/services/interview_review_reader.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::await;
using testsupport::pumpUntil;

namespace {

class CandidateControlsLiveTest : public servertest::ServerTest {};

}  // namespace

// A typed question is answered with the resume line it drew on, a dismissed
// one leaves the review, and the review the App reads back after the session
// holds what the candidate kept, as the server stored it.
TEST_F(CandidateControlsLiveTest, TypedAndDismissedQuestionsReachTheReviewAsTheAppReadsIt) {
    const servertest::SignedIn user = signIn(QStringLiteral("controls-live@example.com"));
    const QString sessionId = createResumeDraft(user);
    livetest::LiveEngine live(origin());
    auto &engine = live.engine;
    const BackendClient &backend = live.backend;
    QStringList errors, answers;
    std::vector<InterviewAnswerQueue::ShownAnswer> shown;
    engine.onError = [&](const std::exception_ptr &e) { errors << AppError::describe(e); };
    engine.onAnswer = [&](const QString &q, const QString &a) {
        answers << q + " => " + a;
        shown.push_back(engine.shownAnswer());
    };

    await(engine.start(QString(), sessionId, user.accessToken, QStringLiteral("en-US")));
    ASSERT_TRUE(engine.isActive());
    EXPECT_FALSE(engine.answerNow()) << "the interviewer has said nothing";

    ASSERT_TRUE(
        engine.askTyped(QStringLiteral("Tell me about a time you improved a data pipeline.")));
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 1; }, 30s))
        << errors.join(" | ").toStdString();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].typed);
    ASSERT_FALSE(shown[0].sources.isEmpty());
    EXPECT_TRUE(shown[0].sources[0].startsWith(QStringLiteral("From your resume: ")))
        << shown[0].sources[0].toStdString();

    advance(16s);  // not a repeat
    ASSERT_TRUE(engine.askTyped(QStringLiteral("Why do you want this role?")));
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 2; }, 30s))
        << errors.join(" | ").toStdString();
    ASSERT_TRUE(engine.dismissAnswer());
    ASSERT_TRUE(pumpUntil(
        [&] { return server().store().correctionsOfUser(user.userId).size() == 1; }, 10s));

    await(engine.stop());
    const auto review = interview_review::read(await(backend.fetchLatestSession(user.accessToken)));
    ASSERT_TRUE(review);
    EXPECT_EQ(review->sessionId, sessionId);
    EXPECT_TRUE(review->startedAt.isValid());
    ASSERT_EQ(review->exchanges.size(), 1);
    EXPECT_TRUE(review->exchanges[0].typed);
    EXPECT_EQ(review->exchanges[0].sources, shown[0].sources);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(" | ").toStdString();
}
