/*
 * Checks the desktop sign-in over HTTP, from the first request to the end of the tokens' life. The
 * flow has three steps: startSignIn() sends a PKCE challenge and receives a request id and a
 * browser link, approve() posts the form behind that link, and exchange() trades the verifier for
 * an access and a refresh token. Tests that only need a signed-in user take the fixture's signIn()
 * instead. Expiry is reached by moving the test clock, and some tests restart the server or look
 * into its store to see what was kept.
 */
#include "server_fixture.h"

#include "secure_random.h"
#include "storage/sqlite_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUrl>

namespace servertest {
namespace {

using namespace std::chrono_literals;

// Keeps the three steps of a sign-in apart, so that a test can stop between them, repeat one or
// pass it wrong input.
class SignInTest : public ServerTest {
protected:
    // What the desktop client holds between start and exchange. The verifier inside pkce stays
    // with the client until exchange() sends it.
    struct Started {
        PkcePair pkce;
        QString requestId;
        QString browserUrl;
    };

    // Sends only the challenge, never the verifier. The checks are EXPECT because a fatal ASSERT
    // cannot be used in a function that returns a value; after a failed start the id and the link
    // are empty.
    Started startSignIn() {
        Started started{makePkce(), {}, {}};
        const auto reply = post(QStringLiteral("/api/auth/desktop/start"),
                                {{"codeChallenge", started.pkce.challenge}, {"platform", "macos"}});
        EXPECT_EQ(reply.status, 200) << reply.body.constData();
        EXPECT_EQ(reply.json.value(QStringLiteral("ok")), QJsonValue(true));
        started.requestId = reply.json.value(QStringLiteral("requestId")).toString();
        started.browserUrl = reply.json.value(QStringLiteral("browserUrl")).toString();
        return started;
    }

    // Takes the verifier separately from the request, so a test can present one that does not
    // belong to it. No access token is sent, since this call is the one that hands it out.
    HttpResult exchange(const Started &started, const QString &verifier) {
        return post(QStringLiteral("/api/auth/desktop/exchange"),
                    {{"requestId", started.requestId}, {"codeVerifier", verifier}});
    }

    // Plays the user's part in the browser. The form is URL-encoded: %40 stands for @ and + for a
    // space. The capitals in the default email are there for the test that expects it back in
    // lower case.
    HttpResult approve(const Started &started,
                       const QByteArray &form = "email=Ann%40Example.com&displayName=Ann+Lee") {
        return browser("POST", started.browserUrl, form);
    }
};

TEST_F(SignInTest, PendingUntilTheBrowserApprovesThenASessionOnce) {
    const auto started = startSignIn();
    EXPECT_EQ(started.browserUrl, origin() + QStringLiteral("/signin/") + started.requestId);

    // Polling twice shows that asking early does not use up the request. The whole object is
    // compared, so a pending reply may contain nothing besides the state.
    for (int poll = 0; poll < 2; ++poll) {
        const auto pending = exchange(started, started.pkce.verifier);
        EXPECT_EQ(pending.status, 202);
        EXPECT_EQ(pending.json, QJsonObject({{"state", "pending"}}));
    }

    const auto page = browser("GET", started.browserUrl);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.contentType.startsWith("text/html"));
    // Which app asked, and when, so that a forwarded link stands out.
    const auto startedAt = QDateTime::fromMSecsSinceEpoch(clock_.nowMs(), Qt::UTC)
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // "macOS" comes from the platform "macos" that startSignIn() sent. The clock has not moved
    // since then, so the current test time is also the time of the request, shown in UTC to the
    // minute.
    EXPECT_TRUE(page.body.contains("on macOS asked to sign in at " + startedAt.toUtf8()))
        << page.body.constData();
    EXPECT_TRUE(page.body.contains("name=\"email\""));
    EXPECT_TRUE(page.body.contains("name=\"displayName\""));
    EXPECT_TRUE(page.body.contains("method=\"post\""));

    EXPECT_EQ(approve(started).status, 200);
    const auto session = exchange(started, started.pkce.verifier);
    // Fatal, because everything below reads the user and the tokens from this reply.
    ASSERT_EQ(session.status, 200) << session.body.constData();
    EXPECT_EQ(session.json.value(QStringLiteral("ok")), QJsonValue(true));
    const auto user = session.json.value(QStringLiteral("user")).toObject();
    EXPECT_TRUE(user.value(QStringLiteral("id")).toString().startsWith(QStringLiteral("usr_")));
    // The email is normalised to lower case, while the display name keeps its capitals.
    EXPECT_EQ(user.value(QStringLiteral("email")).toString(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(user.value(QStringLiteral("displayName")).toString(), QStringLiteral("Ann Lee"));
    const auto access = session.json.value(QStringLiteral("accessToken")).toString();
    const auto refresh = session.json.value(QStringLiteral("refreshToken")).toString();
    EXPECT_EQ(access.size(), 43);
    EXPECT_EQ(refresh.size(), 43);
    EXPECT_NE(access, refresh);
    const auto expires = QDateTime::fromString(
        session.json.value(QStringLiteral("accessTokenExpiresAt")).toString(), Qt::ISODateWithMs);
    EXPECT_TRUE(expires.isValid());
    // Measured against the test clock, which the server uses too, and not against the real time.
    EXPECT_GT(expires.toMSecsSinceEpoch(), clock_.nowMs());

    // The new account starts with the free grant and the token works.
    EXPECT_EQ(balance({QString(), QString(), access, refresh}), 60 * 60);

    // A replayed exchange gets nothing, and neither does the browser link.
    const auto replay = exchange(started, started.pkce.verifier);
    // A request can be exchanged once. The second attempt gets 409 although the verifier is right,
    // and the browser link answers 410 from then on.
    EXPECT_EQ(replay.status, 409);
    EXPECT_FALSE(replay.json.contains(QStringLiteral("accessToken")));
    EXPECT_EQ(replay.json.value(QStringLiteral("ok")), QJsonValue(false));
    EXPECT_EQ(browser("GET", started.browserUrl).status, 410);
}

TEST_F(SignInTest, AWrongVerifierIsRefusedAndDoesNotSpendTheRequest) {
    const auto started = startSignIn();
    ASSERT_EQ(approve(started).status, 200);
    const auto other = makePkce();
    // A well-formed verifier from another pair, one that is too short and an empty one are all
    // answered alike with 400.
    for (const auto &verifier : {other.verifier, QStringLiteral("short"), QString()}) {
        const auto refused = exchange(started, verifier);
        EXPECT_EQ(refused.status, 400) << qPrintable(verifier);
        EXPECT_FALSE(refused.json.value(QStringLiteral("error")).toString().isEmpty());
        EXPECT_FALSE(refused.json.contains(QStringLiteral("accessToken")));
    }
    // The right verifier still works after three refusals, so a wrong guess cannot block the real
    // client.
    EXPECT_EQ(exchange(started, started.pkce.verifier).status, 200);
}

TEST_F(SignInTest, ARequestExpiresAfterFiveMinutes) {
    const auto approvedInTime = startSignIn();
    const auto neverApproved = startSignIn();
    // At 4:59 the request can still be approved; 2 s later, at 5:01, it is over. Approval does not
    // extend the time, which runs from the start of the request to the exchange.
    advance(4min + 59s);
    ASSERT_EQ(approve(approvedInTime).status, 200);
    advance(2s);
    const auto late = exchange(approvedInTime, approvedInTime.pkce.verifier);
    EXPECT_EQ(late.status, 410);
    EXPECT_EQ(late.json.value(QStringLiteral("error")).toString(),
              QStringLiteral("Sign-in expired. Please try again."));
    // A request that was never approved ends in the same way: polling changes from 202 to 410, and
    // the page can be neither opened nor posted.
    EXPECT_EQ(exchange(neverApproved, neverApproved.pkce.verifier).status, 410);
    EXPECT_EQ(browser("GET", neverApproved.browserUrl).status, 410);
    EXPECT_EQ(approve(neverApproved).status, 410);
}

TEST_F(SignInTest, StartAndApprovalCheckTheirInput) {
    struct Case {
        const char *name;
        QJsonObject body;
    };
    // A valid challenge, so that the last case can fail only because of its platform.
    const auto challenge = makePkce().challenge;
    // The challenge is missing, of the wrong form or of the wrong JSON type in the first three
    // cases, each next to a platform that is accepted.
    const Case cases[] = {
        {"no challenge", {{"platform", "linux"}}},
        {"plain challenge", {{"codeChallenge", "not-a-challenge"}, {"platform", "linux"}}},
        {"numeric challenge", {{"codeChallenge", 42}, {"platform", "linux"}}},
        {"unknown platform", {{"codeChallenge", challenge}, {"platform", "windows"}}},
    };
    for (const auto &c : cases) {
        const auto reply = post(QStringLiteral("/api/auth/desktop/start"), c.body);
        EXPECT_EQ(reply.status, 400) << c.name;
        EXPECT_EQ(reply.json.value(QStringLiteral("ok")), QJsonValue(false)) << c.name;
    }
    const auto started = startSignIn();
    // Both refusals come before the good form on purpose: the same request has to survive them and
    // be approved afterwards.
    EXPECT_EQ(approve(started, "email=not-an-email&displayName=Ann").status, 400);
    EXPECT_EQ(approve(started, "email=a%40b.io&displayName=").status, 400);
    // The page escapes what it shows; a refused form leaves the request usable.
    EXPECT_EQ(approve(started, "email=a%40b.io&displayName=%3Cb%3EAnn%3C%2Fb%3E").status, 200);
    // The name is kept as it was typed: %3Cb%3E decodes to <b>, and the JSON reply returns the
    // markup unchanged. Escaping belongs to the HTML page, not to the stored value.
    const auto session = exchange(started, started.pkce.verifier);
    EXPECT_EQ(session.json.value(QStringLiteral("user"))
                  .toObject()
                  .value(QStringLiteral("displayName"))
                  .toString(),
              QStringLiteral("<b>Ann</b>"));
    // An id the server does not know gives 404, which a client can tell from 409 for a used
    // request and 410 for an expired one.
    EXPECT_EQ(post(QStringLiteral("/api/auth/desktop/exchange"),
                   {{"requestId", "unknown"}, {"codeVerifier", started.pkce.verifier}})
                  .status,
              404);
}

TEST_F(SignInTest, RefreshRotatesTheRefreshToken) {
    const auto user = signIn(QStringLiteral("rota@example.com"));
    // The refresh token in the body is the only credential here, so a client can refresh after its
    // access token has expired.
    const auto refreshed =
        post(QStringLiteral("/api/auth/refresh"), {{"refreshToken", user.refreshToken}});
    ASSERT_EQ(refreshed.status, 200) << refreshed.body.constData();
    const auto newRefresh = refreshed.json.value(QStringLiteral("refreshToken")).toString();
    const auto newAccess = refreshed.json.value(QStringLiteral("accessToken")).toString();
    EXPECT_NE(newRefresh, user.refreshToken);
    EXPECT_EQ(refreshed.json.value(QStringLiteral("user"))
                  .toObject()
                  .value(QStringLiteral("email"))
                  .toString(),
              user.email);

    EXPECT_EQ(get(QStringLiteral("/api/billing/wallet"), newAccess).status, 200);

    const auto unknown = post(QStringLiteral("/api/auth/refresh"), {{"refreshToken", "made-up"}});
    EXPECT_EQ(unknown.status, 401);
    EXPECT_EQ(unknown.json.value(QStringLiteral("ok")), QJsonValue(false));

    // Refresh tokens expire after 30 days; access tokens after an hour.
    jump(61min);
    // 61 minutes is just past the hour of the access token, while the refresh token of the same
    // pair would still be valid.
    EXPECT_EQ(get(QStringLiteral("/api/billing/wallet"), newAccess).status, 401);
    // Comes on top of the 61 minutes, so the refresh token is now a little older than its 30 days.
    jump(std::chrono::hours(24 * 30));
    EXPECT_EQ(post(QStringLiteral("/api/auth/refresh"), {{"refreshToken", newRefresh}}).status,
              401);
}

TEST_F(SignInTest, LogoutRevokesTheAccessTokenAndItsRefreshToken) {
    const auto user = signIn(QStringLiteral("out@example.com"));
    // A second user who stays signed in, to show that a logout reaches no further than its own
    // sign-in.
    const auto other = signIn(QStringLiteral("stays@example.com"));
    const auto out =
        send("POST", QStringLiteral("/api/auth/logout"), QByteArray("{}"), user.accessToken);
    EXPECT_EQ(out.status, 200);
    const auto after = get(QStringLiteral("/api/billing/wallet"), user.accessToken);
    EXPECT_EQ(after.status, 401);
    EXPECT_TRUE(after.json.value(QStringLiteral("error"))
                    .toString()
                    .contains(QStringLiteral("Session authorization is required")));
    // Only the access token was sent with the logout, yet the refresh token issued with it is
    // refused too. Otherwise a client could return with a new pair.
    EXPECT_EQ(
        post(QStringLiteral("/api/auth/refresh"), {{"refreshToken", user.refreshToken}}).status,
        401);
    EXPECT_EQ(get(QStringLiteral("/api/billing/wallet"), other.accessToken).status, 200);
}

TEST_F(SignInTest, TokensAreStoredOnlyAsHashes) {
    const auto user = signIn(QStringLiteral("hash@example.com"));
    auto &store = server().store();
    // The store looks tokens up by their SHA-256 hash. Passing the raw token to the same lookup
    // finds nothing, which shows that the column does not hold it.
    EXPECT_TRUE(
        store.tokenByAccessHash(server::secure_random::sha256(user.accessToken)).has_value());
    EXPECT_FALSE(store.tokenByAccessHash(user.accessToken.toUtf8()).has_value());
    // The raw database file never contains a token.
    restartServer([](server::ServerConfig &) {});
    // The restarted server works on the same data directory, so this file contains the sign-in
    // made before the restart.
    QFile database(QDir(dataDir_->path()).filePath(QStringLiteral("velquor.sqlite3")));
    ASSERT_TRUE(database.open(QIODevice::ReadOnly));
    const auto bytes = database.readAll();
    EXPECT_FALSE(bytes.contains(user.accessToken.toUtf8()));
    EXPECT_FALSE(bytes.contains(user.refreshToken.toUtf8()));
    // ... and the sign-in survives the restart.
    EXPECT_EQ(get(QStringLiteral("/api/billing/wallet"), user.accessToken).status, 200);
}

// Without --dev-stand-ins nobody can sign in or pay through the stand-ins:
// both pages say that no provider is configured, and posting them changes
// nothing.
TEST_F(SignInTest, WithoutStandInsTheBrowserPagesAreClosed) {
    const auto buyer = signIn(QStringLiteral("buyer@example.com"));
    const auto checkoutPath = QUrl(post(QStringLiteral("/api/billing/checkout-session"),
                                        {{"minutes", 30}}, buyer.accessToken)
                                       .json.value(QStringLiteral("checkoutUrl"))
                                       .toString())
                                  .path();
    restartServer([](server::ServerConfig &config) { config.devStandIns = false; });
    const auto checkout = origin() + checkoutPath;

    // Starting a sign-in is still possible without a provider; it is the browser step that is
    // closed.
    const auto started = startSignIn();
    // Both pages are opened and posted, because a closed page that still accepted a form would let
    // a sign-in or a payment through.
    const struct {
        QByteArray method;
        QString url;
        QByteArray form;
        const char *title;
    } pages[] = {
        {"GET", started.browserUrl, {}, "No identity provider configured"},
        {"POST", started.browserUrl, "email=victim%40example.com&displayName=X",
         "No identity provider configured"},
        {"GET", checkout, {}, "No payment provider configured"},
        {"POST", checkout, {}, "No payment provider configured"},
    };
    for (const auto &page : pages) {
        const auto reply = browser(page.method, page.url, page.form);
        EXPECT_EQ(reply.status, 503) << page.method.constData() << qPrintable(page.url);
        EXPECT_TRUE(reply.body.contains(page.title)) << reply.body.constData();
    }
    // The posted form approved nothing, so the request is still pending. The checkout added
    // nothing either: 30 paid minutes would have made 3600 + 1800 = 5400.
    EXPECT_EQ(exchange(started, started.pkce.verifier).status, 202);
    EXPECT_EQ(balance(buyer), 3600);
}

TEST_F(SignInTest, ARotatedRefreshTokenPresentedAgainEndsItsWholeFamily) {
    const auto user = signIn(QStringLiteral("family@example.com"));
    // The same account signs in a second time, which begins a separate token family.
    const auto elsewhere = signIn(QStringLiteral("family@example.com"));
    const auto refresh = [this](const QString &token) {
        return post(QStringLiteral("/api/auth/refresh"), {{"refreshToken", token}});
    };
    const auto rotated = refresh(user.refreshToken);
    ASSERT_EQ(rotated.status, 200);
    // Shows that the new access token works before the replay, so the 401 further down has to come
    // from the replay.
    EXPECT_EQ(get(QStringLiteral("/api/billing/wallet"),
                  rotated.json.value(QStringLiteral("accessToken")).toString())
                  .status,
              200);
    const auto newRefresh = rotated.json.value(QStringLiteral("refreshToken")).toString();
    const auto newAccess = rotated.json.value(QStringLiteral("accessToken")).toString();

    // The old token again: someone else holds a copy.
    const auto replayed = refresh(user.refreshToken);
    // The first use of this token replaced it with newRefresh. Presenting it again is refused and
    // also ends the tokens that came from it.
    EXPECT_EQ(replayed.status, 401);
    EXPECT_EQ(replayed.json.value(QStringLiteral("ok")), QJsonValue(false));
    EXPECT_FALSE(replayed.json.value(QStringLiteral("error")).toString().isEmpty());
    // Every token of that family is gone, the newest included ...
    EXPECT_EQ(refresh(newRefresh).status, 401);
    EXPECT_EQ(get(QStringLiteral("/api/billing/wallet"), newAccess).status, 401);
    // ... while the same user's other sign-in is its own family and stays.
    EXPECT_EQ(get(QStringLiteral("/api/billing/wallet"), elsewhere.accessToken).status, 200);
    EXPECT_EQ(refresh(elsewhere.refreshToken).status, 200);
}

TEST_F(SignInTest, RefreshingDoesNotOutliveTheFamilysAbsoluteLifetime) {
    const auto user = signIn(QStringLiteral("forever@example.com"));
    auto token = user.refreshToken;
    // Refreshed every 29 days, each refresh within its 30-day window ...
    for (int i = 0; i < 3; ++i) {
        // Three rounds of 29 days make 87 days, and no single token comes near its own 30-day
        // limit.
        jump(std::chrono::hours(24 * 29));
        const auto refreshed = post(QStringLiteral("/api/auth/refresh"), {{"refreshToken", token}});
        ASSERT_EQ(refreshed.status, 200) << i;
        // The next round has to use the new token; repeating the old one would end the family for
        // a different reason.
        token = refreshed.json.value(QStringLiteral("refreshToken")).toString();
    }
    // ... the sign-in still ends 90 days after it began.
    jump(std::chrono::hours(24 * 3) + 1min);
    // 87 days plus 3 days and a minute is just over 90. The last token is only 3 days old, so its
    // own window cannot be what refuses it.
    EXPECT_EQ(post(QStringLiteral("/api/auth/refresh"), {{"refreshToken", token}}).status, 401);
}

}  // namespace
}  // namespace servertest
