/*
 * Drives desktop sign-in, session restore and sign-out against a loopback backend with scripted
 * replies, and checks the requests sent, the token left in storage and the text a failure shows.
 * The repository fixture joins that backend to a virtual clock, a fake keychain, a fake browser
 * launcher and a temporary home folder. A task makes progress only while the event loop is pumped,
 * and its waits and time-outs end only when a test advances the clock, so a test first waits for a
 * request or a timer and then moves time. The controller fixture replaces the repository with a
 * scripted one and records the status at each notification. The last test joins the real
 * repository to a controller.
 */
#include "accounts_test_support.h"

#include "src/auth/auth_controller.h"
#include "src/auth/production_auth_repository.h"
#include "src/services/json.h"

#include "support/event_loop.h"
#include "support/loopback_backend.h"
#include "support/other_user_listener.h"
#include "support/virtual_clock.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace {

using namespace accounts_test;
using testsupport::LoopbackBackend;
using testsupport::pumpUntil;
using testsupport::ScriptedReply;
using testsupport::VirtualClock;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

const QString kStart = QStringLiteral("/api/auth/desktop/start");
const QString kExchange = QStringLiteral("/api/auth/desktop/exchange");
const QString kRefresh = QStringLiteral("/api/auth/refresh");
const QString kLogout = QStringLiteral("/api/auth/logout");
// Taken from the repository itself, so the tests look up the same keychain entry that it writes.
const QString kKey = QString::fromLatin1(ProductionAuthRepository::kRefreshTokenKey);

// The sign-in page on the backend's own origin, as the client reached it.
ScriptedReply startReply() {
    // Built when the request arrives, because the page address repeats the host and port from the
    // Host header, which are not known when the reply is set up.
    return ScriptedReply::dynamic([](const testsupport::RecordedRequest &request) {
        const QString page = QStringLiteral("http://%1/signin/req-1?r=1")
                                 .arg(QString::fromLatin1(request.header("host")));
        return ScriptedReply::json(
            200, ValueMap{{"ok", true}, {"requestId", "req-1"}, {"browserUrl", page}});
    });
}

// Both parts count: the client polls on after a 202 whose state is "pending", while a 202 with
// another state ends the sign-in (see ExchangeAcceptedButNotPending).
ScriptedReply pendingReply() {
    return ScriptedReply::json(202, ValueMap{{"state", "pending"}});
}

// Serves both the exchange and the refresh, which are answered with the same shape. An empty
// access token can be passed to test that it is treated as missing.
ValueMap sessionBody(const QString &refreshToken, const QString &accessToken = "access-1") {
    return ValueMap{
        {"ok", true},
        {"user", ValueMap{{"id", "u1"}, {"email", "ada@example.com"}, {"displayName", "Ada"}}},
        {"accessToken", accessToken},
        {"refreshToken", refreshToken},
        {"accessTokenExpiresAt", "2026-01-01T10:00:00Z"}};
}

class AuthRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so no test runs against a backend that did
        // not start.
        ASSERT_TRUE(backend.start());
        // Defaults answer whenever no queued reply is left; a test overrides them with setDefault,
        // or puts single replies in front with enqueue.
        backend.setDefault("POST", kStart, startReply());
        backend.setDefault("POST", kLogout, ScriptedReply::json(200, ValueMap{{"ok", true}}));
        repository = makeRepository();
    }

    // A second call stands for a restart of the app: the new repository has no session in memory
    // but sees the same keychain and files, so what it restores must come from storage.
    std::unique_ptr<ProductionAuthRepository> makeRepository() {
        return std::make_unique<ProductionAuthRepository>(BackendClient(backend.apiBase(), &clock),
                                                          storage, launcher, files);
    }

    // Built from the temporary folder and not from the HOME entry, so it still names the usual
    // place after a test has changed the environment.
    QString fallbackPath() const {
        return files.home.path() + QStringLiteral("/.local/share/Velquor/auth_session.json");
    }

    // Waits until the sign-in sits in its wait between polls (the only timer
    // that is due within 900 ms) or has finished.
    template <typename T>
    bool waitForPoll(Running<T> &running) {
        // Replies travel over real sockets, so reaching the wait takes event loop turns but no
        // virtual time. A request's own time-out is 15 s away and does not match the 900 ms limit;
        // a negative value is not taken as a timer.
        return pumpUntil([&] {
            const auto next = clock.untilNextTimer();
            return running.done() || (next.count() >= 0 && next <= std::chrono::milliseconds(900));
        });
    }

    // Lets the sign-in poll until it ends, at most `polls` times.
    template <typename T>
    void pollUntilDone(Running<T> &running, int polls = 200) {
        // 200 rounds are 180 s of virtual time, more than the 134 rounds after which a sign-in
        // that stays pending expires.
        for (int i = 0; i < polls && !running.done(); ++i) {
            ASSERT_TRUE(waitForPoll(running));
            // The wait also returns when the task has ended; advancing then would add 900 ms that
            // the sign-in did not use and spoil the elapsed time the expiry test measures.
            if (running.done()) break;
            clock.advance(std::chrono::milliseconds(900));
        }
        // The last advance may have sent an exchange whose reply is still on its way. A sign-in
        // that goes on polling past the limit fails here.
        ASSERT_TRUE(running.waitDone());
    }

    LoopbackBackend backend;
    VirtualClock clock;
    FakeSecureStorage storage;
    FakeUrlLauncher launcher;
    TestFileSystem files;
    // Declared last so that it is destroyed first, while the clock, keychain, launcher and file
    // system it works with still exist.
    std::unique_ptr<ProductionAuthRepository> repository;
};

// 43 characters is the shortest verifier PKCE allows, and the length of 32 bytes in base64url
// without padding. The pattern therefore also rejects "+", "/" and "=".
TEST(PkceTest, VerifierIs43Base64UrlCharacters) {
    static const QRegularExpression base64url(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    const QString first = ProductionAuthRepository::_randomPkceVerifier();
    EXPECT_TRUE(base64url.match(first).hasMatch()) << first.toStdString();
    // Two draws must differ, since a fixed verifier would pass the pattern but prove nothing about
    // who started the sign-in.
    EXPECT_NE(first, ProductionAuthRepository::_randomPkceVerifier());
}

// A fixed pair catches mistakes that a round trip through our own code would hide, such as hashing
// the decoded bytes instead of the verifier's text, or leaving the padding on.
TEST(PkceTest, ChallengeMatchesTheS256TestVectorOfRfc7636) {
    EXPECT_EQ(ProductionAuthRepository::codeChallenge(
                  QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

// Two pending replies and one success make three exchanges, sent 900, 1800 and 2700 ms after the
// browser opened.
TEST_F(AuthRepositoryTest, SignInPollsWhilePendingThenStoresTheSession) {
    backend.enqueue("POST", kExchange, pendingReply());
    backend.enqueue("POST", kExchange, pendingReply());
    ValueMap body = sessionBody("refresh-1");
    body.insert("user", ValueMap{{"email", "ada@example.com"}});  // no display name
    backend.enqueue("POST", kExchange, ScriptedReply::json(200, body));

    Running<AuthSession> running(repository->signInWithGoogle());
    ASSERT_TRUE(waitForPoll(running));
    ASSERT_EQ(launcher.opened,
              QList<QUrl>{QUrl(backend.origin().toString() + "/signin/req-1?r=1")});
    // The wait comes before the first exchange, so nothing has been asked while the clock stands
    // still.
    EXPECT_EQ(backend.requestCount(kExchange), 0);
    pollUntilDone(running);

    const AuthSession session = running.get();
    // "User" is the name given to an account that comes without a display name.
    EXPECT_EQ(session, (AuthSession{AuthUser{"ada@example.com", "User"}, "access-1"}));
    EXPECT_EQ(repository->session(), session);
    EXPECT_EQ(storage.entries.value(kKey), QStringLiteral("refresh-1"));
    EXPECT_FALSE(QFile::exists(fallbackPath()));
    // The flag must fall when the sign-in ends, or the next one would be refused as already in
    // progress.
    EXPECT_FALSE(repository->isSigningIn());

    // The start carries only the challenge; each exchange proves it with the verifier.
    const auto start = backend.lastRequest(kStart);
    EXPECT_FALSE(start.hasHeader("authorization"));
    EXPECT_EQ(start.header("content-type"), "application/json");
    // Members in order, as sent (decoding would sort them).
    static const QRegularExpression startShape(
        QString::fromUtf8(R"re(^\{"codeChallenge":"([A-Za-z0-9_-]{43})","platform":"linux"\}$)re"));
    static const QRegularExpression exchangeShape(
        QString::fromUtf8(R"re(^\{"requestId":"req-1","codeVerifier":"([A-Za-z0-9_-]{43})"\}$)re"));
    const auto startMatch = startShape.match(QString::fromUtf8(start.body));
    ASSERT_TRUE(startMatch.hasMatch()) << start.body.toStdString();
    const auto exchanges = backend.requests(kExchange);
    ASSERT_EQ(exchanges.size(), 3);
    const auto exchangeMatch = exchangeShape.match(QString::fromUtf8(exchanges[0].body));
    ASSERT_TRUE(exchangeMatch.hasMatch()) << exchanges[0].body.toStdString();
    // Hashing the verifier from the exchange must give the challenge sent with the start; this
    // ties the two requests to one sign-in.
    EXPECT_EQ(ProductionAuthRepository::codeChallenge(exchangeMatch.captured(1)),
              startMatch.captured(1));
    // There is no session yet, so there is no access token to send.
    for (const auto &exchange : exchanges) EXPECT_FALSE(exchange.hasHeader("authorization"));
}

// The clock moves in 900 ms steps: 133 steps reach 119.7 s, still inside the limit, and the 134th
// reaches 120.6 s. That exchange is still sent, and its pending answer then ends the sign-in
// instead of starting another wait.
TEST_F(AuthRepositoryTest, SignInExpiresTwoMinutesAfterTheBrowserOpened) {
    backend.setDefault("POST", kExchange, pendingReply());
    Running<AuthSession> running(repository->signInWithGoogle());
    ASSERT_TRUE(waitForPoll(running));
    // The first wait has begun but no time has been advanced since the browser opened, so this is
    // the moment the two minutes count from.
    const auto opened = clock.now();
    pollUntilDone(running);

    EXPECT_EQ(running.failure(), QStringLiteral("Sign-in expired. Please try again."));
    const auto elapsed = clock.now() - opened;
    EXPECT_GE(elapsed, std::chrono::minutes(2));
    // The end can come up to one poll interval late, because the limit is noticed between polls;
    // here it comes at 120.6 s.
    EXPECT_LT(elapsed, std::chrono::minutes(2) + std::chrono::milliseconds(900));
    EXPECT_EQ(backend.requestCount(kExchange), 134);  // one per 900 ms until 120 s
    EXPECT_FALSE(repository->isSigningIn());
}

// One poll is completed first, then the cancel falls 300 ms into the second wait, with 600 ms of
// it still to run.
TEST_F(AuthRepositoryTest, CancelDuringTheWaitEndsAtOnceWithoutAnotherExchange) {
    backend.setDefault("POST", kExchange, pendingReply());
    Running<AuthSession> running(repository->signInWithGoogle());
    ASSERT_TRUE(waitForPoll(running));
    clock.advance(std::chrono::milliseconds(900));
    ASSERT_TRUE(backend.waitForRequests(1, std::chrono::seconds(10), kExchange));
    ASSERT_TRUE(waitForPoll(running));
    clock.advance(std::chrono::milliseconds(300));

    Running<void> cancel(repository->cancelSignIn());
    ASSERT_TRUE(cancel.waitDone());
    // Lets the woken sign-in run to its end. The clock is not advanced, so a cancel that only took
    // effect at the next poll would leave the task unfinished.
    testsupport::drainEvents();
    ASSERT_TRUE(running.done());  // no time had to pass
    EXPECT_EQ(running.failure(), QStringLiteral("Sign-in was cancelled."));
    // Five seconds would end the interrupted wait if it were still pending, and 50 ms of real
    // event loop gives a stray exchange time to reach the backend before the count is checked.
    clock.advance(std::chrono::seconds(5));
    testsupport::pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(backend.requestCount(kExchange), 1);
    EXPECT_FALSE(repository->isSigningIn());
}

TEST_F(AuthRepositoryTest, CancelDuringAnExchangeEndsWhenItReturns) {
    backend.setDefault("POST", kExchange, pendingReply());
    // The queued reply goes before the default, so the first exchange is held open until the test
    // releases it.
    backend.enqueue("POST", kExchange, ScriptedReply::hold());
    Running<AuthSession> running(repository->signInWithGoogle());
    ASSERT_TRUE(waitForPoll(running));
    clock.advance(std::chrono::milliseconds(900));
    ASSERT_TRUE(backend.waitForRequests(1, std::chrono::seconds(10), kExchange));

    Running<void>(repository->cancelSignIn()).get();
    // That something does not happen can only be seen after the event loop has had time to do it.
    testsupport::pumpFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(running.done());  // the request in flight is not abandoned
    // Answering "pending" would normally lead to another wait. Ending with the cancel text after
    // one exchange shows that the cancel is looked at when the reply comes back.
    ASSERT_TRUE(backend.releaseHeld(pendingReply()));
    EXPECT_EQ(running.failure(), QStringLiteral("Sign-in was cancelled."));
    EXPECT_EQ(backend.requestCount(kExchange), 1);
}

TEST_F(AuthRepositoryTest, SecondConcurrentSignInIsRefusedAndTheFirstGoesOn) {
    backend.setDefault("POST", kExchange, pendingReply());
    Running<AuthSession> first(repository->signInWithGoogle());
    ASSERT_TRUE(waitForPoll(first));

    // Refused before anything is sent: the start count stays at 1, so no second request or browser
    // page is created, and the first sign-in's state is left alone.
    Running<AuthSession> second(repository->signInWithGoogle());
    EXPECT_EQ(second.failure(), QStringLiteral("A sign-in is already in progress."));
    EXPECT_FALSE(first.done());
    EXPECT_EQ(backend.requestCount(kStart), 1);

    // Replacing the default changes the answer to polls not yet sent, so the waiting first sign-in
    // succeeds at its next one.
    backend.setDefault("POST", kExchange, ScriptedReply::json(200, sessionBody("refresh-1")));
    pollUntilDone(first);
    EXPECT_EQ(first.get().accessToken, QStringLiteral("access-1"));

    // Once the first has ended a new sign-in may start.
    Running<AuthSession> third(repository->signInWithGoogle());
    pollUntilDone(third);
    EXPECT_EQ(third.failure(), QStringLiteral("<succeeded>"));
}

// One row of the failure table. The replies are functions, so each is built only when its test
// runs. The name becomes part of the test's name and so must be unique and made of letters, digits
// or underscores.
struct FailureCase {
    const char *name;
    std::function<ScriptedReply()> start;
    std::function<ScriptedReply()> exchange;  // null: never reached
    // What the fake launcher reports; false stops the sign-in between the start and the first
    // exchange.
    bool browserOpens;
    const char *message;
};

// GoogleTest finds this by argument type when it prints a parameter; otherwise it would dump the
// struct's raw bytes.
void PrintTo(const FailureCase &c, std::ostream *out) {
    *out << c.name;
}

// Keeps the repository fixture's SetUp and members and adds GetParam, so each row gets its own
// backend, storage and clock.
class SignInFailureTest : public AuthRepositoryTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SignInFailureTest, FailsWithTheTableText) {
    const FailureCase &c = GetParam();
    backend.setDefault("POST", kStart, c.start());
    // Rows that fail earlier leave the exchange without a reply, as none should be asked for.
    if (c.exchange) backend.setDefault("POST", kExchange, c.exchange());
    launcher.succeed = c.browserOpens;

    Running<AuthSession> running(repository->signInWithGoogle());
    // A row that fails at the start or the browser ends in the first wait without an advance; one
    // that fails at the exchange needs a single 900 ms step.
    pollUntilDone(running);
    EXPECT_EQ(running.failure(), QString::fromUtf8(c.message));
    // Whatever step fails, nothing may be left behind: no token stored, no session, and no flag
    // that would block the next attempt.
    EXPECT_TRUE(storage.entries.isEmpty());
    EXPECT_FALSE(repository->session().has_value());
    EXPECT_FALSE(repository->isSigningIn());
}

const FailureCase kFailureCases[] = {
    {"StartWithoutRequestId",
     [] {
         return ScriptedReply::json(200,
                                    ValueMap{{"ok", true}, {"browserUrl", "https://a.example/"}});
     },
     nullptr, true, "The server could not start desktop sign-in."},
    {"StartWithoutBrowserAddress",
     [] {
         return ScriptedReply::json(200, ValueMap{{"ok", true}, {"requestId", "r"}});
     },
     nullptr, true, "The server could not start desktop sign-in."},
    {"StartRefusedWithText",
     [] {
         // The server's own text is shown when it sends one, even with an error status; the next
         // row gets the general text for want of it.
         return ScriptedReply::json(503, ValueMap{{"ok", false}, {"error", "Sign-in is paused"}});
     },
     nullptr, true, "Sign-in is paused"},
    {"StartRefusedWithoutText",
     [] {
         return ScriptedReply::json(400, ValueMap{{"ok", false}});
     },
     nullptr, true, "Authentication could not be completed."},
    {"StartOkNotTrue",
     [] {
         // A 200 alone is not success: without "ok" set to true it is handled like a refusal
         // without text.
         return ScriptedReply::json(200, ValueMap{{"requestId", "r"}});
     },
     nullptr, true, "Authentication could not be completed."},
    {"StartNotJson", [] { return ScriptedReply::text(200, "<html>"); }, nullptr, true,
     "The authentication server returned an invalid response."},
    {"StartJsonList",
     [] {
         // Valid JSON that is not an object counts as an invalid response, just like HTML.
         return ScriptedReply::json(200, ValueList{1, 2});
     },
     nullptr, true, "The authentication server returned an invalid response."},
    {"BrowserDoesNotOpen", startReply, nullptr, false,
     "Could not open your browser for Google sign-in."},
    {"ExchangeFailsWithoutText", startReply,
     [] {
         // The exchange has its own fallback text, different from the one for a refused start.
         return ScriptedReply::json(400, ValueMap{{"ok", false}});
     },
     true, "Desktop sign-in could not be completed."},
    {"ExchangeFailsWithText", startReply,
     [] {
         return ScriptedReply::json(410, ValueMap{{"ok", false}, {"error", "Request expired"}});
     },
     true, "Request expired"},
    {"ExchangeAcceptedButNotPending", startReply,
     [] {
         return ScriptedReply::json(202, ValueMap{{"state", "denied"}});
     },
     true, "Desktop sign-in could not be completed."},
    {"ExchangeNotJson", startReply, [] { return ScriptedReply::text(502, "Bad gateway"); }, true,
     "The authentication server returned an invalid response."},
    {"ExchangeWithoutUser", startReply,
     [] {
         return ScriptedReply::json(
             200, ValueMap{{"ok", true}, {"accessToken", "a"}, {"refreshToken", "r"}});
     },
     true, "The server did not return an authenticated user."},
    {"ExchangeWithoutRefreshToken", startReply,
     [] {
         // The empty user object passes the check for a user, so the missing refresh token is what
         // fails.
         return ScriptedReply::json(
             200, ValueMap{{"ok", true}, {"user", ValueMap{}}, {"accessToken", "a"}});
     },
     true, "The server did not create a secure session."},
    {"ExchangeWithEmptyAccessToken", startReply,
     [] { return ScriptedReply::json(200, sessionBody("r", "")); }, true,
     "The server did not create a secure session."},
};

// The row's name replaces the index, giving for example
// Table/SignInFailureTest.FailsWithTheTableText/StartNotJson, which can be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(Table, SignInFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AuthRepositoryTest, WithoutAHomeFolderAKeychainFailureFailsTheSignIn) {
    storage.refuseWrites = true;
    // Takes away HOME, and XDG_DATA_HOME is not set either, so the fallback file has no place to
    // go. The exchange succeeds, yet a session whose token cannot be stored is not kept.
    files.environmentValues.clear();
    backend.setDefault("POST", kExchange, ScriptedReply::json(200, sessionBody("refresh-1")));
    Running<AuthSession> running(repository->signInWithGoogle());
    pollUntilDone(running);
    EXPECT_EQ(running.failure(),
              QStringLiteral("Could not locate private application storage for sign-in."));
    EXPECT_FALSE(repository->session().has_value());
}

// --- Token storage ---

QByteArray contentOf(const QString &path) {
    // A file that cannot be opened gives an empty array, so a comparison with the expected JSON
    // fails instead of stopping the test.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(AuthRepositoryTest, KeychainRefusingWritesFallsBackToAPrivateFileUntilItWorksAgain) {
    storage.refuseWrites = true;
    backend.setDefault("POST", kExchange, ScriptedReply::json(200, sessionBody("refresh-1")));
    Running<AuthSession> signIn(repository->signInWithGoogle());
    pollUntilDone(signIn);
    ASSERT_EQ(signIn.failure(), QStringLiteral("<succeeded>"));

    ASSERT_TRUE(QFile::exists(fallbackPath()));
    EXPECT_EQ(modeOf(fallbackPath()), mode_t(0600));
    EXPECT_EQ(contentOf(fallbackPath()), QByteArray(R"({"version":1,"refreshToken":"refresh-1"})"));
    // No temporary file may stay beside the finished one, since it could hold a copy of the token.
    EXPECT_FALSE(QFile::exists(fallbackPath() + ".tmp"));
    EXPECT_TRUE(storage.entries.isEmpty());

    // The next start restores from the file, and the new token replaces it.
    backend.enqueue("POST", kRefresh,
                    ScriptedReply::json(200, sessionBody("refresh-2", "access-2")));
    auto restarted = makeRepository();
    Running<std::optional<AuthSession>> restore(restarted->restoreSession());
    ASSERT_TRUE(restore.waitDone());
    ASSERT_TRUE(restore.get().has_value());
    // The keychain is empty, so this token can only have come from the file.
    EXPECT_EQ(backend.lastRequest(kRefresh).body, QByteArray(R"({"refreshToken":"refresh-1"})"));
    // Each refresh brings a new token, and the file must hold the latest one: refresh-1 has been
    // exchanged for refresh-2.
    EXPECT_EQ(contentOf(fallbackPath()), QByteArray(R"({"version":1,"refreshToken":"refresh-2"})"));
    EXPECT_EQ(modeOf(fallbackPath()), mode_t(0600));

    // Once the keychain accepts a write, the file goes.
    storage.refuseWrites = false;
    backend.enqueue("POST", kRefresh,
                    ScriptedReply::json(200, sessionBody("refresh-3", "access-3")));
    auto third = makeRepository();
    Running<std::optional<AuthSession>> again(third->restoreSession());
    ASSERT_TRUE(again.waitDone());
    ASSERT_TRUE(again.get().has_value());
    EXPECT_EQ(backend.lastRequest(kRefresh).body, QByteArray(R"({"refreshToken":"refresh-2"})"));
    EXPECT_EQ(storage.entries.value(kKey), QStringLiteral("refresh-3"));
    // Left in place, the file would still hold refresh-2 after the keychain had moved on to
    // refresh-3.
    EXPECT_FALSE(QFile::exists(fallbackPath()));
}

// Opening an existing file for writing keeps its mode, so both the target (0644) and a leftover
// temporary file (0666) could pass loose permissions on to the new token. The result must be 0600
// all the same.
TEST_F(AuthRepositoryTest, FallbackFileReplacesAnOlderOneThatOthersCouldRead) {
    storage.refuseWrites = true;
    QDir().mkpath(QFileInfo(fallbackPath()).absolutePath());
    {
        // The block closes the file, which writes out its content, before the mode is changed and
        // the repository replaces it.
        QFile old(fallbackPath());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("{}");
    }
    ::chmod(QFile::encodeName(fallbackPath()).constData(), 0644);
    {
        QFile staleTemporary(fallbackPath() + ".tmp");
        ASSERT_TRUE(staleTemporary.open(QIODevice::WriteOnly));
    }
    ::chmod(QFile::encodeName(fallbackPath() + ".tmp").constData(), 0666);

    // Calls the storage step directly, as no sign-in is needed to reach the fallback.
    Running<void> write(repository->_writeRefreshToken("refresh-9"));
    ASSERT_TRUE(write.waitDone());
    EXPECT_EQ(write.failure(), QStringLiteral("<succeeded>"));
    EXPECT_EQ(modeOf(fallbackPath()), mode_t(0600));
    EXPECT_EQ(contentOf(fallbackPath()), QByteArray(R"({"version":1,"refreshToken":"refresh-9"})"));
}

TEST_F(AuthRepositoryTest, FallbackFileFollowsTheXdgDataFolder) {
    storage.refuseWrites = true;
    QTemporaryDir data;
    // XDG_DATA_HOME names the data folder itself, so ".local/share" is not added, and it goes
    // before HOME, which is still set.
    files.environmentValues.insert("XDG_DATA_HOME", data.path());
    Running<void> write(repository->_writeRefreshToken("refresh-1"));
    ASSERT_TRUE(write.waitDone());
    EXPECT_TRUE(QFile::exists(data.path() + "/Velquor/auth_session.json"));
    EXPECT_FALSE(QFile::exists(fallbackPath()));
}

TEST_F(AuthRepositoryTest, InvalidFallbackFileIsDeletedAndNothingIsRestored) {
    // A keychain that cannot be read does not end the restore; the file is tried next.
    storage.failReads = true;
    QDir().mkpath(QFileInfo(fallbackPath()).absolutePath());
    QFile file(fallbackPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // JSON cut off in the middle, as an interrupted write would leave it.
    file.write("{\"version\":1,\"refreshToken\":");
    // Closed before the restore, so that the buffered bytes are on disk when the repository reads
    // them.
    file.close();

    Running<std::optional<AuthSession>> restore(repository->restoreSession());
    EXPECT_FALSE(restore.get().has_value());
    EXPECT_FALSE(QFile::exists(fallbackPath()));
    EXPECT_EQ(backend.requestCount(kRefresh), 0);
}

TEST_F(AuthRepositoryTest, NoStoredTokenRestoresNothingWithoutARequest) {
    Running<std::optional<AuthSession>> restore(repository->restoreSession());
    EXPECT_FALSE(restore.get().has_value());
    // Without a path the count covers every request, not just refreshes.
    EXPECT_EQ(backend.requestCount(), 0);
}

TEST_F(AuthRepositoryTest, RefreshRefusedWith401DeletesTheStoredToken) {
    storage.entries.insert(kKey, "refresh-1");
    // A 401 is a definite refusal, so the token is useless and goes. The restore then ends with no
    // session and not with an exception, unlike the time-out below.
    backend.enqueue("POST", kRefresh, ScriptedReply::json(401, ValueMap{{"ok", false}}));
    Running<std::optional<AuthSession>> restore(repository->restoreSession());
    EXPECT_FALSE(restore.get().has_value());
    EXPECT_FALSE(storage.entries.contains(kKey));
    EXPECT_FALSE(backend.lastRequest(kRefresh).hasHeader("authorization"));
}

TEST_F(AuthRepositoryTest, RefreshThatTimesOutKeepsTheStoredToken) {
    storage.entries.insert(kKey, "refresh-1");
    backend.enqueue("POST", kRefresh, ScriptedReply::hold());
    Running<std::optional<AuthSession>> restore(repository->restoreSession());
    // The request must have arrived before the clock moves; a time-out timer set after the jump
    // would not be due.
    ASSERT_TRUE(backend.waitForRequests(1, std::chrono::seconds(10), kRefresh));
    clock.advance(std::chrono::seconds(15));
    ASSERT_TRUE(restore.waitDone());
    // The kind of error is checked here, which failure() would reduce to its text.
    try {
        restore.get();
        ADD_FAILURE() << "expected a time-out";
    } catch (const AppError &error) {
        EXPECT_EQ(error.kind(), AppError::Kind::Timeout);
    }
    // A time-out does not say that the token was refused, so it is kept for a later start.
    EXPECT_EQ(storage.entries.value(kKey), QStringLiteral("refresh-1"));
    EXPECT_EQ(backend.requestCount(kRefresh), 1);  // no retry
}

// With another user's program at the service's address, sign-in says so and
// opens nothing, and a restore neither sends the stored token nor drops it.
TEST_F(AuthRepositoryTest, AnotherUsersListenerGetsNoTokenAndSignInSaysWhy) {
    if (!testsupport::OtherUserListener::available())
        GTEST_SKIP() << "making a listener of another account needs root; this test runs as uid "
                     << ::geteuid();
    testsupport::OtherUserListener impostor;
    ASSERT_TRUE(impostor.listenTcp());
    const QString origin = QStringLiteral("127.0.0.1:%1").arg(impostor.port());
    // Hides the fixture's repository with one that points at the other user's listener but shares
    // the fixture's clock, storage, launcher and files.
    ProductionAuthRepository repository(
        BackendClient(QStringLiteral("http://") + origin + QStringLiteral("/api"), &clock), storage,
        launcher, files);

    Running<AuthSession> signIn(repository.signInWithGoogle());
    ASSERT_TRUE(signIn.waitDone());
    try {
        signIn.get();
        ADD_FAILURE() << "signed in through another user's listener";
    } catch (const AuthException &error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Another user of this computer is listening at %1, where the "
                                 "Velquor service was expected. Nothing was sent to it; start the "
                                 "Velquor service under your own account.")
                      .arg(origin));
    }
    EXPECT_TRUE(launcher.opened.isEmpty());

    storage.entries.insert(kKey, "refresh-1");
    Running<std::optional<AuthSession>> restore(repository.restoreSession());
    ASSERT_TRUE(restore.waitDone());
    // An exception and not an empty result: the restore could not be tried, which differs from
    // having nothing to restore.
    EXPECT_NE(restore.exception(), nullptr);
    EXPECT_EQ(storage.entries.value(kKey), QStringLiteral("refresh-1"));

    QTcpSocket witness;  // the impostor reports connections in order
    witness.connectToHost(QHostAddress::LocalHost, impostor.port());
    ASSERT_TRUE(witness.waitForConnected(5000));
    EXPECT_TRUE(pumpUntil([&] { return impostor.connections() >= 1; }));
    // The witness connects last and connections are reported in order, so an earlier one from the
    // client would make this 2. Exactly 1 shows that neither the sign-in nor the restore connected
    // at all.
    EXPECT_EQ(impostor.connections(), 1);
    EXPECT_EQ(impostor.bytesReceived(), 0);
}

TEST_F(AuthRepositoryTest, SignOutWithoutNetworkStillClearsEverything) {
    // With the keychain neither readable nor writable, the restore reads refresh-1 from the file
    // and writes refresh-2 back to it.
    storage.failReads = true;
    storage.refuseWrites = true;
    backend.enqueue("POST", kRefresh, ScriptedReply::json(200, sessionBody("refresh-2")));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(fallbackPath()).absolutePath()));
    files.writePrivate(fallbackPath(), R"({"version":1,"refreshToken":"refresh-1"})");
    Running<std::optional<AuthSession>> restore(repository->restoreSession());
    ASSERT_TRUE(restore.get().has_value());
    storage.failReads = false;
    storage.refuseWrites = false;
    // Now a token sits in the keychain as well as in the file, so the sign-out has to clear both
    // places.
    storage.entries.insert(kKey, "refresh-2");

    backend.enqueue("POST", kLogout, ScriptedReply::hold());
    Running<void> signOut(repository->signOut());
    ASSERT_TRUE(backend.waitForRequests(1, std::chrono::seconds(10), kLogout));
    // Runs out the held logout request's time-out. The sign-out still succeeds, because clearing
    // this computer does not depend on the server's answer.
    clock.advance(std::chrono::seconds(15));
    EXPECT_EQ(signOut.failure(), QStringLiteral("<succeeded>"));

    const auto logout = backend.lastRequest(kLogout);
    EXPECT_EQ(logout.header("authorization"), "Bearer access-1");
    EXPECT_EQ(logout.body, "{}");
    EXPECT_FALSE(repository->session().has_value());
    EXPECT_TRUE(storage.entries.isEmpty());
    EXPECT_FALSE(QFile::exists(fallbackPath()));
}

TEST_F(AuthRepositoryTest, SignOutWhenTheConnectionBreaksAndTheKeychainFails) {
    storage.entries.insert(kKey, "refresh-1");
    backend.enqueue("POST", kRefresh, ScriptedReply::json(200, sessionBody("refresh-2")));
    Running<std::optional<AuthSession>> restore(repository->restoreSession());
    ASSERT_TRUE(restore.get().has_value());
    backend.setDefault("POST", kLogout, ScriptedReply::drop());
    // Neither the broken connection nor the failed delete may reach the caller; the session in
    // memory ends in any case.
    storage.failDeletes = true;  // and the keychain fails too

    Running<void> signOut(repository->signOut());
    EXPECT_EQ(signOut.failure(), QStringLiteral("<succeeded>"));
    EXPECT_FALSE(repository->session().has_value());
}

// --- Controller ---

class ScriptedRepository : public AuthRepository {
public:
    std::function<std::optional<AuthSession>()> restore = [] { return std::nullopt; };
    // Has no default: a test must set it before signing in, since calling an empty std::function
    // throws std::bad_function_call.
    std::function<AuthSession()> signIn;
    int signOuts = 0;
    int cancels = 0;

    // The script runs inside the coroutine, so what it throws reaches the controller through the
    // awaited task, as a real failure would.
    QCoro::Task<AuthSession> signInWithGoogle() override { co_return signIn(); }
    QCoro::Task<void> cancelSignIn() override {
        ++cancels;
        co_return;
    }
    QCoro::Task<std::optional<AuthSession>> restoreSession() override { co_return restore(); }
    QCoro::Task<void> signOut() override {
        ++signOuts;
        co_return;
    }
};

const AuthSession kAda{AuthUser{"ada@example.com", "Ada"}, "access-1"};

class AuthControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registered before a test adds its own listeners. It notes the status as a listener sees
        // it at that moment, so the recorded list shows both the order and the number of
        // notifications.
        controller.addListener([this] { seen.push_back(controller.status()); });
    }
    ScriptedRepository repository;
    // Follows the repository it is built on, as members are created in the order of their
    // declaration.
    AuthController controller{repository};
    std::vector<AuthStatus> seen;
};

TEST_F(AuthControllerTest, InitializeRestoresOrEndsUnauthenticated) {
    EXPECT_EQ(controller.status(), AuthStatus::loading);
    repository.restore = [] { return kAda; };
    Running<void>(controller.initialize()).get();
    EXPECT_EQ(seen, (std::vector{AuthStatus::loading, AuthStatus::authenticated}));
    EXPECT_EQ(controller.session(), kAda);

    // Initializing again from the authenticated state must pass through loading and drop the
    // earlier session.
    seen.clear();
    repository.restore = [] { return std::nullopt; };
    Running<void>(controller.initialize()).get();
    EXPECT_EQ(seen, (std::vector{AuthStatus::loading, AuthStatus::unauthenticated}));
    EXPECT_FALSE(controller.session().has_value());

    seen.clear();
    // A failed restore is not passed on: get() would rethrow it here. The app simply ends up
    // signed out.
    repository.restore = []() -> std::optional<AuthSession> {
        throw AppError(AppError::Kind::Socket, "Connection refused");
    };
    Running<void>(controller.initialize()).get();
    EXPECT_EQ(seen, (std::vector{AuthStatus::loading, AuthStatus::unauthenticated}));
}

TEST_F(AuthControllerTest, SignInNotifiesOnSuccessOnlyAndSignOutAlwaysEnds) {
    repository.restore = [] { return std::nullopt; };
    Running<void>(controller.initialize()).get();
    seen.clear();

    repository.signIn = []() -> AuthSession { throw AuthException("Sign-in was cancelled."); };
    Running<void> failed(controller.signInWithGoogle());
    // The error goes to the caller, while the status stays as it was and listeners hear nothing.
    EXPECT_EQ(failed.failure(), QStringLiteral("Sign-in was cancelled."));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(controller.status(), AuthStatus::unauthenticated);

    repository.signIn = [] { return kAda; };
    Running<void>(controller.signInWithGoogle()).get();
    EXPECT_EQ(seen, (std::vector{AuthStatus::authenticated}));
    EXPECT_EQ(controller.session(), kAda);

    Running<void>(controller.cancelSignIn()).get();
    EXPECT_EQ(repository.cancels, 1);
    // The cancel is handed to the repository and changes no status, so the count stays at the one
    // notification from the sign-in.
    EXPECT_EQ(seen.size(), 1u);

    Running<void>(controller.signOut()).get();
    EXPECT_EQ(repository.signOuts, 1);
    EXPECT_EQ(seen, (std::vector{AuthStatus::authenticated, AuthStatus::unauthenticated}));
    EXPECT_FALSE(controller.session().has_value());
}

TEST_F(AuthControllerTest, ListenersRunInRegistrationOrder) {
    std::vector<int> order;
    const int second = controller.addListener([&] { order.push_back(2); });
    controller.addListener([&] { order.push_back(3); });
    controller.addListener([&] { order.push_back(4); });
    // The first listener (from SetUp) removes a later one during a notification.
    controller.addListener([&] { order.push_back(5); });
    // Registered last, so listener 2 has already run when it is removed: the first sign-out gives
    // 2, 3, 4, 5 and the next one 3, 4, 5. Removing a listener during a notification must not
    // upset the round in progress.
    const int remover = controller.addListener([&] { controller.removeListener(second); });
    Running<void>(controller.signOut()).get();
    EXPECT_EQ(order, (std::vector{2, 3, 4, 5}));
    order.clear();
    // Taken out so that the second round changes no registrations and shows only the effect of the
    // first.
    controller.removeListener(remover);
    Running<void>(controller.signOut()).get();
    EXPECT_EQ(order, (std::vector{3, 4, 5}));
}

// Joins the real repository to the controller: the time-out that the repository throws becomes the
// unauthenticated status, while the token stays in the keychain.
TEST_F(AuthRepositoryTest, ControllerStartWithoutNetworkKeepsTheTokenForTheNextStart) {
    storage.entries.insert(kKey, "refresh-1");
    backend.enqueue("POST", kRefresh, ScriptedReply::hold());
    AuthController controller(*repository);
    Running<void> initialize(controller.initialize());
    ASSERT_TRUE(backend.waitForRequests(1, std::chrono::seconds(10), kRefresh));
    clock.advance(std::chrono::seconds(15));
    ASSERT_TRUE(initialize.waitDone());
    EXPECT_EQ(controller.status(), AuthStatus::unauthenticated);
    EXPECT_EQ(storage.entries.value(kKey), QStringLiteral("refresh-1"));

    // The same token is tried again, and now the refresh succeeds, so the user is signed in
    // without the browser opening.
    backend.enqueue("POST", kRefresh, ScriptedReply::json(200, sessionBody("refresh-2")));
    Running<void>(controller.initialize()).get();
    EXPECT_EQ(controller.status(), AuthStatus::authenticated);
    EXPECT_TRUE(launcher.opened.isEmpty());
}

}  // namespace
