/*
 * Drives the session endpoints of a test server and checks states, metered seconds and HTTP status
 * codes. A test signs in a user, creates a draft or starts a session, moves the test clock with
 * advance() and then reads the outcome through usage(), which expectUsage() compares. The balance
 * belongs to the user while consumed seconds belong to a session, so sessions of one user drain
 * the same balance. Requests count as client activity, so the place of a usage() or balance() call
 * between two advances can change what is charged.
 */
#include "server_fixture.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace servertest {
namespace {

using namespace std::chrono_literals;

class SessionsTest : public ServerTest {
protected:
    // The reply is returned unchecked, so a caller can test either the usage fields or just the
    // status, such as the 404 for a deleted draft.
    HttpResult usage(const SignedIn &user, const QString &sessionId) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("sessionId"), sessionId);
        return get(QStringLiteral("/api/billing/session?") + query.toString(QUrl::FullyEncoded),
                   user.accessToken);
    }

    // Accepts any reply that carries the three fields at its top level, which includes the pause
    // and start replies as well as usage() itself. A mismatch prints the whole body and lets the
    // test go on.
    static void expectUsage(const HttpResult &reply, const char *status, qint64 balance,
                            qint64 consumed) {
        EXPECT_EQ(reply.json.value(QStringLiteral("status")).toString(),
                  QString::fromLatin1(status))
            << reply.body.constData();
        // The default of -1 makes a missing or non-numeric field fail even where 0 is expected, as
        // for an exhausted balance.
        EXPECT_EQ(reply.json.value(QStringLiteral("balanceSeconds")).toInteger(-1), balance)
            << reply.body.constData();
        EXPECT_EQ(reply.json.value(QStringLiteral("sessionConsumedSeconds")).toInteger(-1),
                  consumed)
            << reply.body.constData();
    }
};

TEST_F(SessionsTest, DraftIdsHaveTheAgreedShape) {
    const auto user = signIn(QStringLiteral("shape@example.com"));
    const QRegularExpression shape(QStringLiteral("^sess_[A-Za-z0-9_-]{24}$"));
    const auto a = createDraft(user);
    const auto b = createDraft(user);
    EXPECT_TRUE(shape.match(a).hasMatch()) << qPrintable(a);
    EXPECT_NE(a, b);
    // A draft is not metered: the full grant of 60 minutes, 3600 s, is still there.
    expectUsage(usage(user, a), "draft", 3600, 0);
}

TEST_F(SessionsTest, UsageIsMeteredInWholeSecondsUntilExhausted) {
    // One free minute gives a balance of 60 s, small enough to use up here. The restart comes
    // before the sign-in because a new account receives its grant from the configuration then in
    // force.
    restartServer([](server::ServerConfig &config) { config.freeMinutes = 1; });
    const auto user = signIn(QStringLiteral("meter@example.com"));
    const auto id = startSession(user);

    // Of 1500 ms only one whole second is charged, 60 - 1 = 59, and 500 ms stay pending.
    advance(1500ms);
    expectUsage(usage(user, id), "active", 59, 1);
    advance(500ms);  // the half second carried over completes a second
    expectUsage(usage(user, id), "active", 58, 2);

    const auto paused =
        post(QStringLiteral("/api/session/pause"), {{"sessionId", id}}, user.accessToken);
    EXPECT_EQ(paused.status, 200);
    expectUsage(paused, "paused", 58, 2);
    // The pause reply repeats the usage in a nested object, which has to agree with the top-level
    // fields.
    EXPECT_EQ(paused.json.value(QStringLiteral("usage"))
                  .toObject()
                  .value(QStringLiteral("balanceSeconds"))
                  .toInteger(),
              58);
    // Paused time is free, so 40 s later both numbers are unchanged.
    advance(40s);
    expectUsage(usage(user, id), "paused", 58, 2);

    // Starting a paused session resumes it under the same id, and its consumed total continues
    // from 2 instead of starting again at 0.
    const auto resumed =
        post(QStringLiteral("/api/session/start"), {{"sessionId", id}}, user.accessToken);
    expectUsage(resumed, "active", 58, 2);
    EXPECT_EQ(resumed.json.value(QStringLiteral("usage"))
                  .toObject()
                  .value(QStringLiteral("status"))
                  .toString(),
              QStringLiteral("active"));
    // The client keeps talking every 30 s; the balance runs out after 58 s.
    advance(30s);
    expectUsage(usage(user, id), "active", 28, 32);
    advance(30s);
    // 30 s have passed but only 28 s were left, so the charge stops at the balance: 28 - 28 = 0
    // and 32 + 28 = 60.
    expectUsage(usage(user, id), "exhausted", 0, 60);
    EXPECT_EQ(balance(user), 0);

    const auto again =
        post(QStringLiteral("/api/session/start"), {{"sessionId", id}}, user.accessToken);
    EXPECT_EQ(again.status, 402);
    expectUsage(again, "exhausted", 0, 60);
    EXPECT_FALSE(again.json.value(QStringLiteral("error")).toString().isEmpty());
    // A draft that never ran is refused as well, since it is the user's balance that is empty and
    // not that of one session.
    const auto fresh = createDraft(user);
    const auto noMinutes =
        post(QStringLiteral("/api/session/start"), {{"sessionId", fresh}}, user.accessToken);
    EXPECT_EQ(noMinutes.status, 402);
    EXPECT_EQ(noMinutes.json.value(QStringLiteral("status")).toString(),
              QStringLiteral("exhausted"));
}

TEST_F(SessionsTest, AQuietClientIsPausedAndStopsPaying) {
    const auto user = signIn(QStringLiteral("quiet@example.com"));
    const auto id = startSession(user);
    advance(50s);
    // This request at 50 s is also the last sign of life before the quiet stretch. The session
    // therefore runs until 50 + 60 = 110 s, which is the amount charged below.
    EXPECT_EQ(balance(user), 3550);
    // No request for 5 minutes: the periodic settling pauses the session at
    // the moment it went quiet, 60 s after the last request.
    advance(5min);
    expectUsage(usage(user, id), "paused", 3600 - 110, 110);
    advance(10min);
    EXPECT_EQ(balance(user), 3600 - 110);

    // A client that talks at least once a minute keeps its session running.
    expectUsage(post(QStringLiteral("/api/session/start"), {{"sessionId", id}}, user.accessToken),
                "active", 3490, 110);
    // Each gap of 55 s is below the 60 s limit, and the balance request in each round starts the
    // wait anew. Four rounds cost 220 s: 3490 - 220 = 3270 left and 110 + 220 = 330 consumed.
    for (int i = 0; i < 4; ++i) {
        advance(55s);
        EXPECT_EQ(balance(user), 3490 - 55 * (i + 1));
    }
    expectUsage(usage(user, id), "active", 3270, 330);
}

TEST_F(SessionsTest, AnOpenLiveSocketKeepsASessionRunning) {
    const auto user = signIn(QStringLiteral("socket@example.com"));
    const auto id = startSession(user);
    // The metering is told of the socket directly, without a real connection. The 3 minutes that
    // follow hold no request, yet all 180 s are charged because the socket counts as presence.
    server().metering().socketOpened(id);
    advance(3min);
    expectUsage(usage(user, id), "active", 3600 - 180, 180);
    // Closing the socket starts the usual 60 s wait at the current test time. Of the next 2
    // minutes only the first is charged, 180 + 60 = 240.
    server().metering().socketClosed(id, clock_.nowMs());
    advance(2min);
    expectUsage(usage(user, id), "paused", 3600 - 240, 240);
}

TEST_F(SessionsTest, OnlyOneSessionOfAUserRunsAtATime) {
    const auto user = signIn(QStringLiteral("one@example.com"));
    const auto first = startSession(user);
    advance(10s);
    // Starting the second session pauses the first one after 10 s. Both replies then show the
    // shared balance, 3600 - 10 - 10 = 3580, next to 10 s consumed by each session.
    const auto second = startSession(user);
    advance(10s);
    expectUsage(usage(user, first), "paused", 3580, 10);
    expectUsage(usage(user, second), "active", 3580, 10);
}

TEST_F(SessionsTest, LifecycleRules) {
    const auto user = signIn(QStringLiteral("life@example.com"));
    const auto draft = createDraft(user);
    // A draft has never run, so there is nothing to pause and the request conflicts with its
    // state.
    EXPECT_EQ(
        post(QStringLiteral("/api/session/pause"), {{"sessionId", draft}}, user.accessToken).status,
        409);
    EXPECT_EQ(
        del(QStringLiteral("/api/session/draft"), {{"sessionId", draft}}, user.accessToken).status,
        200);
    EXPECT_EQ(usage(user, draft).status, 404);

    const auto started = startSession(user);
    EXPECT_EQ(post(QStringLiteral("/api/session/pause"), {{"sessionId", started}}, user.accessToken)
                  .status,
              200);
    // Only a draft can be deleted. A session that was started stays, even while it is paused.
    const auto refused =
        del(QStringLiteral("/api/session/draft"), {{"sessionId", started}}, user.accessToken);
    EXPECT_EQ(refused.status, 409);
    EXPECT_FALSE(refused.json.value(QStringLiteral("error")).toString().isEmpty());

    const auto profile =
        put(QStringLiteral("/api/session/profile"),
            {{"sessionId", started}, {"profile", QJsonObject{{"headline", "Engineer"}}}},
            user.accessToken);
    EXPECT_EQ(profile.status, 200);
    // The profile has to be a JSON object; a plain string is malformed input, hence 400 and not
    // 409.
    EXPECT_EQ(put(QStringLiteral("/api/session/profile"),
                  {{"sessionId", started}, {"profile", "text"}}, user.accessToken)
                  .status,
              400);
    // A large profile within the limit arrives in many pieces and is accepted;
    // the connection stays usable afterwards.
    const QJsonObject large{{"summary", QString(60 * 1024, u'x')}};
    EXPECT_EQ(put(QStringLiteral("/api/session/profile"),
                  {{"sessionId", started}, {"profile", large}}, user.accessToken)
                  .status,
              200);
    // The profile is stored as compact JSON: {"summary":""} takes 14 bytes around the 60 * 1024
    // characters, 61454 in total.
    EXPECT_EQ(server().store().sessionById(started)->profileJson.size(), 60 * 1024 + 14);
    // The test clock has not moved since the session started, so nothing was charged.
    EXPECT_EQ(balance(user), 3600);
    const QJsonObject tooLarge{{"summary", QString(70 * 1024, u'x')}};
    EXPECT_EQ(put(QStringLiteral("/api/session/profile"),
                  {{"sessionId", started}, {"profile", tooLarge}}, user.accessToken)
                  .status,
              413);

    advance(5s);
    const auto ended =
        post(QStringLiteral("/api/session/end"), {{"sessionId", started}}, user.accessToken);
    EXPECT_EQ(ended.status, 200);
    EXPECT_EQ(ended.json.value(QStringLiteral("status")).toString(), QStringLiteral("ended"));
    // Ending twice succeeds both times, so a client may repeat the request. The state is final,
    // though: starting the session or changing its profile afterwards gives 409.
    EXPECT_EQ(
        post(QStringLiteral("/api/session/end"), {{"sessionId", started}}, user.accessToken).status,
        200);
    EXPECT_EQ(post(QStringLiteral("/api/session/start"), {{"sessionId", started}}, user.accessToken)
                  .status,
              409);
    EXPECT_EQ(put(QStringLiteral("/api/session/profile"),
                  {{"sessionId", started}, {"profile", QJsonObject{}}}, user.accessToken)
                  .status,
              409);
}

TEST_F(SessionsTest, TurnsAreRecordedOncePerTurnId) {
    const auto user = signIn(QStringLiteral("turns@example.com"));
    const auto id = startSession(user);
    const QJsonObject turn{{"sessionId", id},
                           {"turnId", "t-1"},
                           {"speaker", "candidate"},
                           {"text", "I led the migration."}};
    const auto first = post(QStringLiteral("/api/session/turn"), turn, user.accessToken);
    EXPECT_EQ(first.status, 200);
    // Comparing with a QJsonValue also fails when the field is absent, which toBool() would report
    // as false.
    EXPECT_EQ(first.json.value(QStringLiteral("duplicate")), QJsonValue(false));
    const auto repeated = post(QStringLiteral("/api/session/turn"), turn, user.accessToken);
    EXPECT_EQ(repeated.status, 200);
    // A repeat is answered with 200 and only flagged, so a client that resends a turn sees no
    // error, and the store still holds one row.
    EXPECT_EQ(repeated.json.value(QStringLiteral("duplicate")), QJsonValue(true));
    EXPECT_EQ(server().store().turnsOfSession(id).size(), 1);

    struct Case {
        const char *name;
        QJsonObject body;
    };
    // Each body breaks a single rule and is valid otherwise, so the 400 can be traced to the rule
    // that the case names.
    const Case bad[] = {
        {"unknown speaker",
         {{"sessionId", id}, {"turnId", "t-2"}, {"speaker", "moderator"}, {"text", "x"}}},
        {"empty text",
         {{"sessionId", id}, {"turnId", "t-2"}, {"speaker", "candidate"}, {"text", ""}}},
        {"text too long",
         {{"sessionId", id},
          {"turnId", "t-2"},
          {"speaker", "candidate"},
          {"text", QString(8001, u'a')}}},
        {"numeric turn id",
         {{"sessionId", id}, {"turnId", 2}, {"speaker", "candidate"}, {"text", "x"}}},
    };
    for (const auto &c : bad) {
        const auto reply = post(QStringLiteral("/api/session/turn"), c.body, user.accessToken);
        EXPECT_EQ(reply.status, 400) << c.name;
        EXPECT_FALSE(reply.json.value(QStringLiteral("error")).toString().isEmpty()) << c.name;
    }
    // This turn is well formed; it is refused with 409 because a draft does not record turns.
    const auto draft = createDraft(user);
    EXPECT_EQ(
        post(QStringLiteral("/api/session/turn"),
             {{"sessionId", draft}, {"turnId", "t-3"}, {"speaker", "candidate"}, {"text", "x"}},
             user.accessToken)
            .status,
        409);
}

}  // namespace
}  // namespace servertest
