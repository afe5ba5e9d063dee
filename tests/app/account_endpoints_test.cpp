/*
 * Runs each account-related call of BackendClient from one table against a loopback HTTP server,
 * checking first the exact request that arrives and then the failure text the user would see. Both
 * parameterised tests read the same rows, so a row carries the call together with everything
 * expected of it. The calls run as coroutines inside Running, whose failure() turns the outcome
 * into a text that can be compared. A separate test moves a virtual clock to pin the longer time
 * limit of account deletion.
 */
#include "accounts_test_support.h"

#include "src/services/backend_client.h"

#include "support/event_loop.h"
#include "support/loopback_backend.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace accounts_test;
using testsupport::LoopbackBackend;
using testsupport::ScriptedReply;
using testsupport::VirtualClock;
using toolkit::Value;
using toolkit::ValueMap;

// One row of the table. The body is compared byte for byte, so the order of the JSON members and
// the absence of spaces count too.
struct EndpointCase {
    const char *name;
    std::function<QCoro::Task<void>(const BackendClient &)> call;
    QByteArray method;
    QString path;
    QByteArray body;  // exact text; empty for none
    QString query;    // raw query, empty for none
    bool authorized;
    const char *fallback;  // failure text for an error status without "error"
};

void PrintTo(const EndpointCase &c, std::ostream *out) {
    *out << c.name;
}

// Gives calls with different result types the one signature the table can hold. The value is
// dropped, but an exception still passes through co_await to the test.
template <typename T>
std::function<QCoro::Task<void>(const BackendClient &)> discard(
    std::function<QCoro::Task<T>(const BackendClient &)> call) {
    // The coroutine reads `call` from the closure and `client` by reference after it suspends, so
    // both must outlive the task. The closure lives in the static table and the client in the test
    // body.
    return [call](const BackendClient &client) -> QCoro::Task<void> { co_await call(client); };
}

const QString kToken = QStringLiteral("tok-1");

const EndpointCase kEndpoints[] = {
    {"fetchWallet", discard<ValueMap>([](const BackendClient &c) { return c.fetchWallet(kToken); }),
     "GET", "/api/billing/wallet", "", "", true,
     "Your interview-minute balance could not be loaded."},
    {"createCheckoutSession",
     discard<ValueMap>([](const BackendClient &c) { return c.createCheckoutSession(kToken); }),
     "POST", "/api/billing/checkout-session", R"({"minutes":30})", "", true,
     "Secure checkout could not be opened."},
    {"fetchPrivacyStatus",
     discard<ValueMap>([](const BackendClient &c) { return c.fetchPrivacyStatus(kToken); }), "GET",
     "/api/privacy/status", "", "", true, "Privacy status could not be loaded."},
    {"acceptPolicies", [](const BackendClient &c) { return c.acceptPolicies(kToken); }, "POST",
     "/api/privacy/consent",
     R"({"policyVersion":"2026-08-27","termsAccepted":true,"privacyAccepted":true,"aiAccepted":true,"voiceAccepted":true})",
     "", true, "Consent could not be saved."},
    {"exportPrivacyData",
     discard<ValueMap>([](const BackendClient &c) { return c.exportPrivacyData(kToken); }), "GET",
     "/api/privacy/export", "", "", true, "Your data could not be exported."},
    {"deleteInterviewData", [](const BackendClient &c) { return c.deleteInterviewData(kToken); },
     "POST", "/api/privacy/delete-interview-data", R"({"confirmation":"CLEAR"})", "", true,
     "Interview data could not be cleared."},
    {"deleteAccount", [](const BackendClient &c) { return c.deleteAccount(kToken); }, "DELETE",
     "/api/account", R"({"confirmation":"DELETE"})", "", true, "The account could not be deleted."},
    {"fetchReferralInfo",
     discard<ValueMap>([](const BackendClient &c) { return c.fetchReferralInfo(kToken); }), "GET",
     "/api/referrals/me", "", "", true, "Referral information could not be loaded."},
    {"claimReferral",
     discard<ValueMap>([](const BackendClient &c) { return c.claimReferral(kToken, "FRIEND-42"); }),
     "POST", "/api/referrals/claim", R"({"code":"FRIEND-42"})", "", true,
     "Referral code could not be applied."},
    {"reportAiAnswer",
     [](const BackendClient &c) {
         // The arguments run answer, category, comment, question, while the body has category,
         // comment, question, answer. With no session passed, sessionId is still sent, as an
         // explicit null.
         return c.reportAiAnswer(kToken, "The answer", "inaccurate", "Wrong year", "The question");
     },
     "POST", "/api/feedback/ai",
     R"({"sessionId":null,"category":"inaccurate","comment":"Wrong year","question":"The question","answer":"The answer"})",
     "", true, "The report could not be submitted."},
    {"fetchDesktopRelease",
     discard<ValueMap>([](const BackendClient &c) { return c.fetchDesktopRelease(); }), "GET",
     "/api/desktop/release", "", "platform=linux", false, "Update information is unavailable."},
};

class EndpointTest : public ::testing::TestWithParam<EndpointCase> {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
    // that did not start.
    void SetUp() override { ASSERT_TRUE(backend.start()); }
    LoopbackBackend backend;
    VirtualClock clock;
};

TEST_P(EndpointTest, SendsTheRequestShape) {
    const EndpointCase &c = GetParam();
    backend.setDefault(c.method, c.path, ScriptedReply::json(200, ValueMap{{"ok", true}}));
    const BackendClient client(backend.apiBase(), &clock);
    Running<void> running(c.call(client));
    // failure() waits for the task to end, so the request has been recorded by the time it is
    // examined below.
    EXPECT_EQ(running.failure(), QStringLiteral("<succeeded>"));

    // Exactly one request: a retry or an extra preparatory call would fail here.
    ASSERT_EQ(backend.requestCount(), 1);
    const auto request = backend.lastRequest();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.rawQuery, c.query);
    EXPECT_EQ(request.body, c.body);
    if (c.authorized) {
        EXPECT_EQ(request.header("authorization"), "Bearer tok-1");
    } else {
        EXPECT_FALSE(request.hasHeader("authorization"));
    }
    // A request without a body must not announce a content type either.
    if (c.body.isEmpty()) {
        EXPECT_FALSE(request.hasHeader("content-type"));
    } else {
        EXPECT_EQ(request.header("content-type"), "application/json");
    }
}

TEST_P(EndpointTest, ErrorStatusGivesTheServerTextOrTheFallback) {
    const EndpointCase &c = GetParam();
    const BackendClient client(backend.apiBase(), &clock);
    // The release check is the one row that hides the server's own text: the 402 below gives
    // "Update information is unavailable." instead of "Payments are paused".
    const bool isRelease = c.path.endsWith("/desktop/release");

    backend.enqueue(
        c.method, c.path,
        ScriptedReply::json(402, ValueMap{{"ok", false}, {"error", "Payments are paused"}}));
    Running<void> withText(c.call(client));
    EXPECT_EQ(withText.failure(),
              isRelease ? QString::fromUtf8(c.fallback) : QStringLiteral("Payments are paused"));

    // An HTML error page holds no "error" member, so the fallback has to appear and not the page's
    // markup.
    backend.enqueue(c.method, c.path, ScriptedReply::text(500, "<html>oops</html>"));
    Running<void> withoutText(c.call(client));
    EXPECT_EQ(withoutText.failure(), QString::fromUtf8(c.fallback));
}

INSTANTIATE_TEST_SUITE_P(Endpoints, EndpointTest, ::testing::ValuesIn(kEndpoints),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EndpointTimeoutTest, DeleteAccountWaitsUpTo45Seconds) {
    LoopbackBackend backend;
    ASSERT_TRUE(backend.start());
    VirtualClock clock;
    backend.setDefault("DELETE", "/api/account", ScriptedReply::hold());
    const BackendClient client(backend.apiBase(), &clock);
    Running<void> running(client.deleteAccount(kToken));
    // The request must be in flight before the clock moves, so that the 44 seconds count against
    // it.
    ASSERT_TRUE(backend.waitForRequests(1));
    clock.advance(std::chrono::seconds(44));
    // Real time for the event loop to deliver a time-out that came too early; virtual time stands
    // still meanwhile.
    testsupport::pumpFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(running.done());
    // 44 + 1 reaches the 45-second limit exactly.
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(running.waitDone());
    try {
        running.get();
        ADD_FAILURE() << "expected a time-out";
    } catch (const AppError &error) {
        EXPECT_EQ(error.kind(), AppError::Kind::Timeout);
    }
    // A deletion that timed out is not sent a second time.
    EXPECT_EQ(backend.requestCount(), 1);
}

}  // namespace
