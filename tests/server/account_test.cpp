/*
 * Drives the account side of the HTTP API through a test server: purchases, referrals, consent,
 * data export, deletion and feedback. Each test signs in its own users, calls the endpoints with
 * their access tokens, and checks the replies and, in places, the rows in the server's store. Time
 * is moved with jump and advance, so expiry and metering need no real waiting. The order of calls
 * inside a test matters, because wallets, consents and sessions carry over from step to step.
 * Balances are in seconds and build on the 3600 that a new wallet is expected to hold.
 */
#include "resume_fixture.h"
#include "server_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

namespace servertest {
namespace {

using namespace std::chrono_literals;

// Adds the purchase and referral calls that several tests share; signing in, requests, the clock
// and the store come from ServerTest.
class AccountTest : public ServerTest {
protected:
    // Opens a checkout for the user and returns the address of its page without paying, so a test
    // can view, pay or let it expire.
    QString checkoutUrl(const SignedIn &user, int minutes) {
        const auto reply = post(QStringLiteral("/api/billing/checkout-session"),
                                {{"minutes", minutes}}, user.accessToken);
        // An ASSERT cannot be used in a function that returns a value. After a failure the helper
        // carries on and returns what the reply holds, an empty string if there is no checkoutUrl.
        EXPECT_EQ(reply.status, 200) << reply.body.constData();
        return reply.json.value(QStringLiteral("checkoutUrl")).toString();
    }

    // Each call opens a new checkout and pays it at once by posting to its page, which takes no
    // access token. A pack adds minutes * 60 seconds to the wallet, so 10 minutes add 600.
    void buy(const SignedIn &user, int minutes) {
        EXPECT_EQ(browser("POST", checkoutUrl(user, minutes)).status, 200);
    }

    // The status is not checked here: a reply without a code gives an empty string, which then
    // shows up in the caller's own checks.
    QString referralCode(const SignedIn &user) {
        return get(QStringLiteral("/api/referrals/me"), user.accessToken)
            .json.value(QStringLiteral("code"))
            .toString();
    }
};

// Takes one link through its whole life: viewed, paid, and posted again. The balance is read after
// each step, so a credit at the wrong moment is noticed.
TEST_F(AccountTest, CheckoutCreditsItsPackExactlyOnce) {
    const auto user = signIn(QStringLiteral("buyer@example.com"));
    const auto url = checkoutUrl(user, 30);
    EXPECT_TRUE(url.startsWith(origin() + QStringLiteral("/checkout/"))) << qPrintable(url);

    // Viewing the page must not count as paying, so the wallet still holds 3600 after the GET.
    const auto page = browser("GET", url);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("30 minutes"));
    EXPECT_TRUE(page.body.contains(">Pay<"));
    EXPECT_EQ(balance(user), 3600);

    // 30 minutes are 1800 seconds, which brings the wallet from 3600 to 5400.
    const auto paid = browser("POST", url);
    EXPECT_EQ(paid.status, 200);
    EXPECT_TRUE(paid.body.contains("30 minutes were added"));
    EXPECT_EQ(balance(user), 3600 + 1800);

    // A link that was already paid answers 409 and leaves the wallet at 5400. An id the server
    // does not know answers 404, so the two cases stay distinct.
    EXPECT_EQ(browser("POST", url).status, 409);
    EXPECT_EQ(balance(user), 3600 + 1800);
    EXPECT_EQ(browser("POST", origin() + QStringLiteral("/checkout/cs_unknown")).status, 404);

    // The pack size must be a whole, positive JSON number. The text "30", zero, a fraction and a
    // missing field are each refused, with no attempt to convert or round them.
    for (const auto &bad : {QJsonObject{{"minutes", "30"}}, QJsonObject{{"minutes", 0}},
                            QJsonObject{{"minutes", 2.5}}, QJsonObject{}}) {
        EXPECT_EQ(
            post(QStringLiteral("/api/billing/checkout-session"), bad, user.accessToken).status,
            400)
            << QJsonDocument(bad).toJson().constData();
    }
}

// An unpaid link lapses with the clock. It then answers 404 like an unknown id, not 409 like a
// paid one.
TEST_F(AccountTest, ACheckoutLinkExpiresAfterADay) {
    const auto user = signIn(QStringLiteral("late@example.com"));
    const auto url = checkoutUrl(user, 30);
    // The extra second puts the clock clearly past the limit, so the test does not depend on
    // whether exactly 24 hours still counts.
    jump(std::chrono::hours(24) + 1s);
    EXPECT_EQ(browser("POST", url).status, 404);
    // The access token has expired by now too; look at the stored wallet.
    EXPECT_EQ(server().store().userById(user.userId)->balanceSeconds, 3600);
}

// Follows one referral from claim to reward. The third user exists only to supply another valid
// code.
TEST_F(AccountTest, ReferralRules) {
    const auto referrer =
        signIn(QStringLiteral("referrer@example.com"), QStringLiteral("Rita Referrer"));
    // The display name matters: the referrer's history below must show the first name "Fred" and
    // not the full name.
    const auto friendUser =
        signIn(QStringLiteral("friend@example.com"), QStringLiteral("Fred Friend"));
    const auto third = signIn(QStringLiteral("third@example.com"));
    const auto code = referralCode(referrer);
    EXPECT_EQ(code.size(), 8);

    // Returns the whole reply, so callers can look at the error text as well as the status.
    const auto claim = [&](const SignedIn &user, const QString &text) {
        return post(QStringLiteral("/api/referrals/claim"), {{"code", text}}, user.accessToken);
    };
    EXPECT_EQ(claim(referrer, code).status, 400);  // one's own code
    EXPECT_EQ(claim(friendUser, QStringLiteral("NOSUCHCD")).status, 404);
    // Codes get typed by hand, so surrounding spaces and lower case must still match.
    const auto applied =
        claim(friendUser, QStringLiteral(" ") + code.toLower() + QStringLiteral(" "));
    EXPECT_EQ(applied.status, 200) << applied.body.constData();
    // This code is valid and belongs to someone else, so the 409 can only come from the claim
    // already made. A user is referred once.
    const auto second = claim(friendUser, referralCode(third));
    EXPECT_EQ(second.status, 409);
    EXPECT_FALSE(second.json.value(QStringLiteral("error")).toString().isEmpty());

    // The default of -1 keeps a missing field from passing as a count of zero.
    auto info = get(QStringLiteral("/api/referrals/me"), referrer.accessToken).json;
    EXPECT_EQ(info.value(QStringLiteral("rewardedReferrals")).toInt(-1), 0);
    auto history = info.value(QStringLiteral("history")).toArray();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].toObject().value(QStringLiteral("name")).toString(),
              QStringLiteral("Fred"));
    // The claim alone earns nothing. The entry stays Pending, without a rewardedAt, until the
    // friend buys a large enough pack.
    EXPECT_EQ(history[0].toObject().value(QStringLiteral("status")).toString(),
              QStringLiteral("Pending"));
    EXPECT_FALSE(history[0].toObject().contains(QStringLiteral("rewardedAt")));

    buy(friendUser, 10);  // too small a pack earns nothing
    EXPECT_EQ(balance(referrer), 3600);
    // The first 30-minute pack earns the referrer 1800 seconds, from 3600 to 5400.
    buy(friendUser, 30);
    EXPECT_EQ(balance(referrer), 3600 + 1800);
    buy(friendUser, 60);  // only the first qualifying purchase counts
    EXPECT_EQ(balance(referrer), 3600 + 1800);
    // The friend has only what was bought: 3600 at the start, then 600, 1800 and 3600 for the
    // three packs, 9600 in all. The claim gives the friend no bonus of its own.
    EXPECT_EQ(balance(friendUser), 3600 + 600 + 1800 + 3600);

    // The first reply was a snapshot, so the state is fetched again. The pending entry must have
    // changed in place: the history still has one row, now with a reward time.
    info = get(QStringLiteral("/api/referrals/me"), referrer.accessToken).json;
    EXPECT_EQ(info.value(QStringLiteral("rewardedReferrals")).toInt(-1), 1);
    history = info.value(QStringLiteral("history")).toArray();
    ASSERT_EQ(history.size(), 1) << QJsonDocument(info).toJson().constData();
    EXPECT_EQ(history[0].toObject().value(QStringLiteral("status")).toString(),
              QStringLiteral("Rewarded"))
        << QJsonDocument(info).toJson().constData();
    EXPECT_TRUE(history[0].toObject().value(QStringLiteral("rewardedAt")).isString());
}

// Consent is all or nothing: the version must be the current one and the acceptances must be real
// booleans set to true.
TEST_F(AccountTest, ConsentToTheCurrentPoliciesOnly) {
    const auto user = signInWithoutConsent(QStringLiteral("consent@example.com"));
    auto status = get(QStringLiteral("/api/privacy/status"), user.accessToken);
    EXPECT_EQ(status.status, 200);
    // Comparing with QJsonValue(false) is stricter than toBool(), which would also read a missing
    // field as false.
    EXPECT_EQ(status.json.value(QStringLiteral("current")), QJsonValue(false));

    // Each bad body is a copy of kConsent with a single change, so a refusal can be traced to that
    // change.
    auto olderVersion = kConsent;
    olderVersion.insert(QStringLiteral("policyVersion"), QStringLiteral("2025-01-01"));
    auto declinedVoice = kConsent;
    declinedVoice.insert(QStringLiteral("voiceAccepted"), false);
    auto missingAi = kConsent;
    missingAi.remove(QStringLiteral("aiAccepted"));
    auto textFlag = kConsent;
    // The text "true" is not the boolean true and must not be converted to it.
    textFlag.insert(QStringLiteral("termsAccepted"), QStringLiteral("true"));
    for (const auto &bad : {olderVersion, declinedVoice, missingAi, textFlag}) {
        const auto reply = post(QStringLiteral("/api/privacy/consent"), bad, user.accessToken);
        EXPECT_EQ(reply.status, 400) << QJsonDocument(bad).toJson().constData();
        EXPECT_FALSE(reply.json.value(QStringLiteral("error")).toString().isEmpty());
    }
    // After four refusals the status is still false, so no part of a rejected body was recorded as
    // consent.
    EXPECT_EQ(get(QStringLiteral("/api/privacy/status"), user.accessToken)
                  .json.value(QStringLiteral("current")),
              QJsonValue(false));

    EXPECT_EQ(post(QStringLiteral("/api/privacy/consent"), kConsent, user.accessToken).status, 200);
    // The same request with the unchanged kConsent turns the status over at once.
    status = get(QStringLiteral("/api/privacy/status"), user.accessToken);
    EXPECT_EQ(status.json.value(QStringLiteral("current")), QJsonValue(true));
}

// Nothing of a user's documents or questions is processed before they
// accepted the current policies: uploads, session starts and questions are
// refused with the usual error body until then, and served once they did.
TEST_F(AccountTest, UploadsSessionStartsAndQuestionsWaitForConsent) {
    // This user never accepts anything until the middle of the test, so the same requests can be
    // tried on both sides of that moment.
    const auto user = signInWithoutConsent(QStringLiteral("unconsented@example.com"));
    // An acceptance of an earlier version does not count.
    server().store().insertConsent(
        {user.userId, QStringLiteral("2025-01-01"), true, true, true, true, clock_.nowMs()});
    // Both sessions exist before the requests are made, so a refusal cannot be blamed on a missing
    // session.
    const auto draft = createResumeDraft(user);
    // Started without consent, as an earlier build of the server allowed.
    const auto active = createResumeDraft(user);
    server().metering().start(*server().store().sessionById(active));

    // The multipart body is built by hand. Its "--b" markers must match the boundary=b that the
    // upload call sends in its content type, or the server cannot find the file part.
    const QByteArray form =
        "--b\r\nContent-Disposition: form-data; name=\"resume\"; filename=\"cv.docx\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        makeDocx(sampleResumeText().split(u'\n')) + "\r\n--b--\r\n";
    // The question first: starting the draft pauses the other session.
    const struct {
        const char *what;
        // The requests are kept as callables because they run twice. They capture locals by
        // reference, so they must not outlive this test.
        std::function<HttpResult()> call;
    } cases[] = {
        {"question",
         [&] {
             return post(QStringLiteral("/api/question"),
                         {{"sessionId", active},
                          {"turnId", "t1"},
                          {"text", "Tell me about a time you improved a data pipeline."}},
                         user.accessToken);
         }},
        {"upload",
         [&] {
             return send("POST", QStringLiteral("/api/resume"), form, user.accessToken,
                         "multipart/form-data; boundary=b");
         }},
        {"session start",
         [&] {
             return post(QStringLiteral("/api/session/start"), {{"sessionId", draft}},
                         user.accessToken);
         }},
    };
    // Clients tell this refusal from other 403 replies by its code, so the code is checked as well
    // as the readable error text.
    for (const auto &c : cases) {
        const auto refused = c.call();
        EXPECT_EQ(refused.status, 403) << c.what << " " << refused.body.constData();
        EXPECT_EQ(refused.json.value(QStringLiteral("ok")), QJsonValue(false)) << c.what;
        EXPECT_EQ(refused.json.value(QStringLiteral("code")).toString(),
                  QStringLiteral("consent_required"))
            << c.what;
        EXPECT_FALSE(refused.json.value(QStringLiteral("error")).toString().isEmpty()) << c.what;
    }
    // A refusal must leave no trace: the upload added no third session, the draft was not started
    // and no answer was stored.
    EXPECT_EQ(server().store().sessionsOfUser(user.userId).size(), 2);
    EXPECT_EQ(server().store().sessionById(draft)->status, server::SessionStatus::Draft);
    EXPECT_TRUE(server().store().answersOfSession(active).isEmpty());

    // The second round means nothing unless consent was recorded, so the test stops here if it was
    // not.
    ASSERT_EQ(post(QStringLiteral("/api/privacy/consent"), kConsent, user.accessToken).status, 200);
    // Identical requests now succeed, which shows that consent was the only thing holding them
    // back.
    for (const auto &c : cases) {
        const auto served = c.call();
        EXPECT_EQ(served.status, 200) << c.what << " " << served.body.constData();
    }
}

// Creates one record of each kind for the user, then looks for each in the export. A second user
// supplies data that must stay out.
TEST_F(AccountTest, ExportHoldsEverythingAboutTheUserAndNoSecrets) {
    // Signing in without consent and then posting it here accounts for the single consent record
    // expected below.
    const auto user =
        signInWithoutConsent(QStringLiteral("export@example.com"), QStringLiteral("Eve Export"));
    const auto other = signIn(QStringLiteral("other@example.com"));
    ASSERT_EQ(post(QStringLiteral("/api/privacy/consent"), kConsent, user.accessToken).status, 200);
    const auto id = startSession(user);
    ASSERT_EQ(post(QStringLiteral("/api/session/turn"),
                   {{"sessionId", id},
                    {"turnId", "t1"},
                    {"speaker", "candidate"},
                    {"text", "My answer text"}},
                   user.accessToken)
                  .status,
              200);
    // A null sessionId is accepted, so feedback can stand apart from a session and is exported at
    // the top level.
    ASSERT_EQ(post(QStringLiteral("/api/feedback/ai"),
                   {{"sessionId", QJsonValue()},
                    {"category", "inaccurate"},
                    {"comment", "wrong year"},
                    {"question", "When?"},
                    {"answer", "In 1999"}},
                   user.accessToken)
                  .status,
              200);
    // The document and the answer are written straight to the store, so their exact text is known
    // without running an upload or a question.
    server().store().insertDocument({id, 0, QStringLiteral("resume"), QStringLiteral("cv.docx"),
                                     QStringLiteral("Eve Export, engineer")});
    server().store().insertAnswer({id, QStringLiteral("t2"), QStringLiteral("Why us?"),
                                   QStringLiteral("I like your product."), QStringLiteral("why us"),
                                   clock_.nowMs()});
    buy(user, 30);
    startSession(other);

    const auto exported = get(QStringLiteral("/api/privacy/export"), user.accessToken);
    ASSERT_EQ(exported.status, 200);
    const auto &json = exported.json;
    EXPECT_EQ(
        json.value(QStringLiteral("user")).toObject().value(QStringLiteral("email")).toString(),
        user.email);
    EXPECT_EQ(json.value(QStringLiteral("user"))
                  .toObject()
                  .value(QStringLiteral("displayName"))
                  .toString(),
              QStringLiteral("Eve Export"));
    const auto sessions = json.value(QStringLiteral("sessions")).toArray();
    // One session, though the other user has started one too: the export is limited to its owner.
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions[0].toObject().value(QStringLiteral("id")).toString(), id);
    EXPECT_EQ(sessions[0]
                  .toObject()
                  .value(QStringLiteral("profile"))
                  .toObject()
                  .value(QStringLiteral("role"))
                  .toString(),
              QStringLiteral("Engineer"));
    EXPECT_EQ(sessions[0]
                  .toObject()
                  .value(QStringLiteral("turns"))
                  .toArray()
                  .at(0)
                  .toObject()
                  .value(QStringLiteral("text"))
                  .toString(),
              QStringLiteral("My answer text"));
    // What the server keeps for answering is the user's too.
    const auto session = sessions[0].toObject();
    const auto answer = session.value(QStringLiteral("answers")).toArray().at(0).toObject();
    EXPECT_EQ(answer.value(QStringLiteral("question")).toString(), QStringLiteral("Why us?"));
    EXPECT_EQ(answer.value(QStringLiteral("answer")).toString(),
              QStringLiteral("I like your product."));
    const auto document = session.value(QStringLiteral("documents")).toArray().at(0).toObject();
    EXPECT_EQ(document.value(QStringLiteral("name")).toString(), QStringLiteral("cv.docx"));
    EXPECT_EQ(document.value(QStringLiteral("text")).toString(),
              QStringLiteral("Eve Export, engineer"));
    EXPECT_EQ(json.value(QStringLiteral("feedback"))
                  .toArray()
                  .at(0)
                  .toObject()
                  .value(QStringLiteral("comment"))
                  .toString(),
              QStringLiteral("wrong year"));
    // One consent and one purchase, matching the single post and the single buy above.
    EXPECT_EQ(json.value(QStringLiteral("consents")).toArray().size(), 1);
    EXPECT_EQ(json.value(QStringLiteral("purchases")).toArray().size(), 1);
    // The pack brings the wallet to 5400. The clock does not move while the session is open, so no
    // session time is taken off.
    EXPECT_EQ(json.value(QStringLiteral("wallet"))
                  .toObject()
                  .value(QStringLiteral("balanceSeconds"))
                  .toInteger(),
              3600 + 1800);
    EXPECT_EQ(
        json.value(QStringLiteral("referrals")).toObject().value(QStringLiteral("code")).toString(),
        referralCode(user));
    // The raw body is searched instead of named fields, so a token or the other user's address is
    // caught wherever it might appear.
    EXPECT_FALSE(exported.body.contains(user.accessToken.toUtf8()));
    EXPECT_FALSE(exported.body.contains(user.refreshToken.toUtf8()));
    EXPECT_FALSE(exported.body.contains(other.email.toUtf8()));
}

// Clearing interview data removes sessions and feedback but neither the account nor the wallet.
// The session is left running on purpose, to see that its metering ends too.
TEST_F(AccountTest, DeletingInterviewDataKeepsTheAccountAndWallet) {
    const auto user = signIn(QStringLiteral("clear@example.com"));
    const auto id = startSession(user);
    advance(20s);
    // An empty comment is accepted, so feedback may consist of the category and the quoted
    // exchange.
    ASSERT_EQ(post(QStringLiteral("/api/feedback/ai"),
                   {{"sessionId", id},
                    {"category", "other"},
                    {"comment", ""},
                    {"question", "q"},
                    {"answer", "a"}},
                   user.accessToken)
                  .status,
              200);
    // The confirmation word is case-sensitive: "clear" is refused like a missing field, and the
    // session below is still there.
    EXPECT_EQ(post(QStringLiteral("/api/privacy/delete-interview-data"),
                   {{"confirmation", "clear"}}, user.accessToken)
                  .status,
              400);
    EXPECT_EQ(
        post(QStringLiteral("/api/privacy/delete-interview-data"), {}, user.accessToken).status,
        400);
    EXPECT_EQ(server().store().sessionsOfUser(user.userId).size(), 1);

    EXPECT_EQ(post(QStringLiteral("/api/privacy/delete-interview-data"),
                   {{"confirmation", "CLEAR"}}, user.accessToken)
                  .status,
              200);
    // The export doubles as the check that the data is gone, and the same token still works for
    // it.
    const auto exported = get(QStringLiteral("/api/privacy/export"), user.accessToken).json;
    EXPECT_TRUE(exported.value(QStringLiteral("sessions")).toArray().isEmpty());
    EXPECT_TRUE(exported.value(QStringLiteral("feedback")).toArray().isEmpty());
    EXPECT_EQ(get(QStringLiteral("/api/billing/session?sessionId=") + id, user.accessToken).status,
              404);
    // The 20 seconds used before the deletion stay paid for; nothing runs on.
    EXPECT_EQ(balance(user), 3580);
    // If the deleted session were still metered, this minute would bring the balance down to 3520.
    advance(1min);
    EXPECT_EQ(balance(user), 3580);
}

// Deleting the account ends both tokens and removes the user and the sessions, while the purchase
// record stays without its owner.
TEST_F(AccountTest, DeletingTheAccountRemovesItAndKeepsAnonymousPurchases) {
    const auto user = signIn(QStringLiteral("gone@example.com"));
    const auto url = checkoutUrl(user, 30);
    ASSERT_EQ(browser("POST", url).status, 200);
    // The id is the last part of the link and is kept now, because the purchase can no longer be
    // found through the user afterwards.
    const auto checkoutId = url.section(u'/', -1);
    startSession(user);

    // As with interview data, the confirmation is case-sensitive. The wallet request that follows
    // shows that the refused attempt left the token working.
    EXPECT_EQ(
        del(QStringLiteral("/api/account"), {{"confirmation", "delete"}}, user.accessToken).status,
        400);
    EXPECT_EQ(get(QStringLiteral("/api/billing/wallet"), user.accessToken).status, 200);
    const auto deleted =
        del(QStringLiteral("/api/account"), {{"confirmation", "DELETE"}}, user.accessToken);
    EXPECT_EQ(deleted.status, 200) << deleted.body.constData();

    // The access token stops at once and does not wait for its expiry; the refresh token cannot
    // bring the login back.
    EXPECT_EQ(get(QStringLiteral("/api/billing/wallet"), user.accessToken).status, 401);
    EXPECT_EQ(
        post(QStringLiteral("/api/auth/refresh"), {{"refreshToken", user.refreshToken}}).status,
        401);
    auto &store = server().store();
    EXPECT_FALSE(store.userById(user.userId).has_value());
    EXPECT_TRUE(store.sessionsOfUser(user.userId).isEmpty());
    // The empty userId cuts the link to the person, while the minutes and the time of payment stay
    // on record. The ASSERT guards the dereferences that follow.
    const auto purchase = store.checkoutById(checkoutId);
    ASSERT_TRUE(purchase.has_value());
    EXPECT_TRUE(purchase->userId.isEmpty());
    EXPECT_EQ(purchase->minutes, 30);
    EXPECT_TRUE(purchase->paidAtMs.has_value());

    // Signing in again with the same address makes a new, separate account.
    const auto again = signIn(QStringLiteral("gone@example.com"));
    // The new account starts at 3600 and not at the 5400 the old one had after its purchase, so
    // nothing was carried over by address.
    EXPECT_NE(again.userId, user.userId);
    EXPECT_EQ(balance(again), 3600);
}

// Sends one accepted body and then variants of it, each wrong in one field.
TEST_F(AccountTest, FeedbackChecksCategoryAndLengths) {
    const auto user = signIn(QStringLiteral("fb@example.com"));
    // This body must pass first; otherwise the refusals below could come from some other field.
    const QJsonObject good{{"sessionId", QJsonValue()},
                           {"category", "unsafe"},
                           {"comment", "c"},
                           {"question", "q"},
                           {"answer", "a"}};
    EXPECT_EQ(post(QStringLiteral("/api/feedback/ai"), good, user.accessToken).status, 200);
    struct Case {
        const char *name;
        QString key;
        QJsonValue value;
    };
    // 2001 and 4001 characters are over the limits for a comment and a question. The number 5
    // stands in fields that must hold text; a sessionId may be null but not a number.
    const Case cases[] = {
        {"unknown category", QStringLiteral("category"), QStringLiteral("rude")},
        {"comment too long", QStringLiteral("comment"), QString(2001, u'c')},
        {"question too long", QStringLiteral("question"), QString(4001, u'q')},
        {"answer not text", QStringLiteral("answer"), 5},
        {"session id not text", QStringLiteral("sessionId"), 5},
    };
    for (const auto &c : cases) {
        // Each case starts from a fresh copy, and insert replaces the existing key, so faults do
        // not add up.
        auto body = good;
        body.insert(c.key, c.value);
        const auto reply = post(QStringLiteral("/api/feedback/ai"), body, user.accessToken);
        EXPECT_EQ(reply.status, 400) << c.name;
        EXPECT_EQ(reply.json.value(QStringLiteral("ok")), QJsonValue(false)) << c.name;
    }
}

}  // namespace
}  // namespace servertest
