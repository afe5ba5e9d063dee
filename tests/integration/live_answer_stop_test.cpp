// The live answer client against the real server: when the session stops
// running, the server says so and the client stops reconnecting, whether
// its socket was open at the stop or was opened after it.

#include "api/live_answer_api.h"
#include "server_fixture.h"
#include "src/services/live_session_service.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::await;
using testsupport::pumpFor;
using testsupport::pumpUntil;

namespace {

class LiveAnswerStopTest : public servertest::ServerTest {
protected:
    // The client runs on the server's virtual clock, so its reconnect delays
    // pass as the test moves time.
    QCoro::Task<void> connect(const QString &sessionId, const QString &token) {
        return live.connect(
            QUrl(origin() + QStringLiteral("/api")), [](const toolkit::ValueMap &) {},
            [this](const QString &status) { statuses << status; }, sessionId, token);
    }

    // Long past every reconnect delay, nothing tried again.
    void expectNoReconnect(const QString &sessionId) {
        statuses.clear();
        for (int step = 0; step < 12; ++step) {
            advance(10s);
            pumpFor(10ms);
        }
        EXPECT_TRUE(statuses.isEmpty()) << statuses.join(QStringLiteral(" / ")).toStdString();
        EXPECT_EQ(server().live().listeners(sessionId), 0);
        EXPECT_FALSE(live.isConnected());
    }

    LiveSessionService live{&clock_};
    QStringList statuses;
};

TEST_F(LiveAnswerStopTest, APauseEndsTheReconnectsAndAResumedSessionConnectsAgain) {
    const auto user = signIn(QStringLiteral("livestop@example.com"));
    const auto id = startSession(user);
    await(connect(id, user.accessToken));
    ASSERT_TRUE(pumpUntil([&] { return server().live().listeners(id) == 1; }));

    ASSERT_EQ(
        post(QStringLiteral("/api/session/pause"), {{"sessionId", id}}, user.accessToken).status,
        200);
    ASSERT_TRUE(pumpUntil([&] { return !live.isConnected() && live.stoppedReason(); }));
    EXPECT_EQ(live.stoppedReason(), QStringLiteral("The session was paused."));
    EXPECT_EQ(statuses.last(), QStringLiteral("Live answers stopped: The session was paused."));
    expectNoReconnect(id);

    // The app resumes the session and connects its stream again.
    ASSERT_EQ(
        post(QStringLiteral("/api/session/start"), {{"sessionId", id}}, user.accessToken).status,
        200);
    await(connect(id, user.accessToken));
    EXPECT_TRUE(live.isConnected());
    EXPECT_FALSE(live.stoppedReason().has_value());
    await(live.disconnect());
}

TEST_F(LiveAnswerStopTest, AConnectionToAnEndedSessionIsRefusedOnceAndNotRetried) {
    const auto user = signIn(QStringLiteral("liveended@example.com"));
    const auto id = startSession(user);
    ASSERT_EQ(
        post(QStringLiteral("/api/session/end"), {{"sessionId", id}}, user.accessToken).status,
        200);
    await(connect(id, user.accessToken));
    ASSERT_TRUE(pumpUntil([&] { return live.stoppedReason().has_value(); }));
    EXPECT_EQ(live.stoppedReason(), QStringLiteral("The session has ended."));
    ASSERT_TRUE(pumpUntil([&] { return !live.isConnected(); }));
    EXPECT_EQ(statuses.last(), QStringLiteral("Live answers stopped: The session has ended."));
    expectNoReconnect(id);
}

}  // namespace
