// The client stays on the service's origin: the browser is only ever sent to
// the service's own sign-in page, redirects never leave the origin, and the
// fallback token's folder is private.

#include "accounts_test_support.h"

#include "src/auth/production_auth_repository.h"
#include "src/services/backend_client.h"

#include "support/loopback_backend.h"
#include "support/virtual_clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>

namespace {

using namespace accounts_test;
using testsupport::LoopbackBackend;
using testsupport::ScriptedReply;
using testsupport::VirtualClock;
using toolkit::ValueMap;

// These are the two requests of a desktop sign-in: the start reply carries the browser address
// under test, and the exchange must not be reached once that address is refused.
const QString kStart = QStringLiteral("/api/auth/desktop/start");
const QString kExchange = QStringLiteral("/api/auth/desktop/exchange");
// The whole text is compared, so a sign-in that fails for another reason, such as a lost
// connection, does not pass as a refusal.
const QString kRefused = QStringLiteral(
    "The server asked to open a sign-in page outside its own secure address. Nothing was opened.");

// The real repository and client run here against a loopback backend, while storage, launcher and
// file system are test doubles that show what would have been stored or opened.
class ClientOriginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(backend.start());
        repository = std::make_unique<ProductionAuthRepository>(
            BackendClient(backend.apiBase(), &clock), storage, launcher, files);
    }

    LoopbackBackend backend;
    VirtualClock clock;
    FakeSecureStorage storage;
    FakeUrlLauncher launcher;
    TestFileSystem files;
    // Declared last so that it is destroyed first: its client was given a pointer to the clock,
    // which must still exist then.
    std::unique_ptr<ProductionAuthRepository> repository;
};

// --- The browser address of a sign-in ---

struct BrowserCase {
    // Becomes part of the test's name, so it must be unique in the table and hold no spaces or
    // punctuation.
    const char *name;
    // The address the server sends, given the backend's origin and port.
    std::function<QString(const QString &origin, int port)> address;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BrowserCase. It makes a failure show the case name instead of raw bytes.
void PrintTo(const BrowserCase &c, std::ostream *out) {
    *out << c.name;
}

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BrowserAddressTest : public ClientOriginTest,
                           public ::testing::WithParamInterface<BrowserCase> {};

TEST_P(BrowserAddressTest, IsRefusedAndNothingIsOpened) {
    const QString address =
        GetParam().address(backend.origin().toString(), backend.origin().port());
    // Apart from the address this is a good reply, with ok set and a request id, so the address is
    // the one thing left to refuse.
    backend.setDefault(
        "POST", kStart,
        ScriptedReply::json(
            200, ValueMap{{"ok", true}, {"requestId", "req-1"}, {"browserUrl", address}}));
    Running<AuthSession> running(repository->signInWithGoogle());
    ASSERT_TRUE(running.waitDone());
    EXPECT_EQ(running.failure(), kRefused);
    EXPECT_TRUE(launcher.opened.isEmpty());
    EXPECT_EQ(backend.requestCount(kExchange), 0);
    // A refusal must also end the signing-in state, or the repository would go on reporting a
    // sign-in that is over.
    EXPECT_FALSE(repository->isSigningIn());
}

const BrowserCase kRefusedAddresses[] = {
    {"AnotherHostOverHttps",
     [](const QString &, int) { return QStringLiteral("https://accounts.example/signin/req-1"); }},
    {"PlainHttpToARemoteHost",
     [](const QString &, int) { return QStringLiteral("http://accounts.example/signin/req-1"); }},
    {"AnotherPortOfThisMachine",
     [](const QString &, int port) {
         // Flipping the lowest bit gives a different port that cannot pass 65535: 8787 becomes
         // 8786, and 8786 becomes 8787.
         return QStringLiteral("http://127.0.0.1:%1/signin/req-1").arg(port ^ 1);
     }},
    {"AnotherSchemeOnTheServiceHostAndPort",
     [](const QString &, int port) {
         // Https counts as secure by itself, so this case is caught only by comparing the scheme
         // with the service's own.
         return QStringLiteral("https://127.0.0.1:%1/signin/req-1").arg(port);
     }},
    {"UserInformationBeforeTheServiceHost",
     [](const QString &, int port) {
         // Scheme, host and port all match here; the user name in front of the host is the sole
         // reason to refuse.
         return QStringLiteral("http://service@127.0.0.1:%1/signin/req-1").arg(port);
     }},
    {"ServiceOriginAsTheUserOfAnotherHost",
     [](const QString &origin, int) {
         return QString(origin).replace(QStringLiteral("http://"), QStringLiteral("https://")) +
                QStringLiteral("@accounts.example/signin");
     }},
    {"LocalFile", [](const QString &, int) { return QStringLiteral("file:///etc/passwd"); }},
    {"Script", [](const QString &, int) { return QStringLiteral("javascript:alert(1)"); }},
};

INSTANTIATE_TEST_SUITE_P(Table, BrowserAddressTest, ::testing::ValuesIn(kRefusedAddresses),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ServiceOriginTest, SecureMeansHttpsOrPlainHttpToThisMachine) {
    const std::pair<const char *, bool> cases[] = {
        {"https://velquor.example/signin", true},
        {"https://192.168.1.2/", true},
        {"http://127.0.0.1:8787/signin", true},
        {"http://127.8.9.1/", true},
        {"http://localhost:1/", true},
        {"http://[::1]:8787/", true},
        {"http://velquor.example/signin", false},
        {"http://192.168.1.2/", false},
        {"http://127.0.0.1.example.com/", false},
        {"ftp://127.0.0.1/", false},
        {"/signin/relative", false},
    };
    for (const auto &[address, secure] : cases)
        EXPECT_EQ(BackendClient::isSecureOrigin(QUrl(QString::fromLatin1(address))), secure)
            << address;
}

TEST(ServiceOriginTest, AnAddressIsOnTheOriginWithTheSameSchemeHostAndPort) {
    // The base address has the path /api, yet /signin/x below still matches, because a path is no
    // part of an origin.
    const BackendClient service(QStringLiteral("https://velquor.example/api"));
    // Port 443 is the default for https and host names ignore case, so the second and third
    // addresses equal the first. The host must match as a whole, not as a prefix or somewhere in
    // the path.
    const std::pair<const char *, bool> cases[] = {
        {"https://velquor.example/signin/x", true},
        {"https://velquor.example:443/signin/x", true},
        {"https://VELQUOR.example/signin/x", true},
        {"http://velquor.example/signin/x", false},
        {"https://velquor.example:8443/signin/x", false},
        {"https://velquor.example.evil.test/signin/x", false},
        {"https://evil.test/velquor.example/signin", false},
    };
    for (const auto &[address, on] : cases)
        EXPECT_EQ(service.isOnServiceOrigin(QUrl(QString::fromLatin1(address))), on) << address;

    // A service reached in the clear on another machine has no secure origin at all.
    const BackendClient clear(QStringLiteral("http://velquor.example/api"));
    EXPECT_FALSE(clear.isOnServiceOrigin(QUrl(QStringLiteral("http://velquor.example/signin"))));
}

// --- Redirects ---

TEST_F(ClientOriginTest, RedirectsAreFollowedOnlyWithinTheOrigin) {
    LoopbackBackend elsewhere;
    ASSERT_TRUE(elsewhere.start());
    // The other server would answer with success, so a redirect that was followed would show in
    // both the result and its request count.
    elsewhere.setDefault("GET", "/api/wallet", ScriptedReply::json(200, ValueMap{{"ok", true}}));
    backend.setDefault(
        "GET", "/api/wallet",
        ScriptedReply::respond(302, {}, {{"location", elsewhere.apiBase().toUtf8() + "/wallet"}}));
    backend.setDefault("GET", "/api/old",
                       ScriptedReply::respond(302, {}, {{"location", "/api/new"}}));
    backend.setDefault("GET", "/api/new", ScriptedReply::json(200, ValueMap{{"ok", true}}));
    const BackendClient client(backend.apiBase(), &clock);

    Running<HttpResponse> within(client._get("/old", {}, "access-1"));
    ASSERT_TRUE(within.waitDone());
    EXPECT_EQ(within.failure(), QStringLiteral("<succeeded>"));
    EXPECT_EQ(within.get().statusCode, 200);
    // The redirect stayed on the origin, so the access token goes along to the new path.
    EXPECT_EQ(backend.lastRequest("/api/new").header("authorization"), "Bearer access-1");

    Running<HttpResponse> away(client._get("/wallet", {}, "access-1"));
    ASSERT_TRUE(away.waitDone());
    ASSERT_TRUE(away.error() != nullptr) << "status " << away.get().statusCode;
    EXPECT_EQ(backend.requestCount("/api/wallet"), 1);
    EXPECT_EQ(elsewhere.requestCount(), 0);
}

// --- The fallback token's folder ---

TEST_F(ClientOriginTest, FallbackTokenFolderIsOwnerOnly) {
    // With secure storage refusing, the repository has to fall back to a file for the token.
    storage.refuseWrites = true;
    // Under this mask a folder made with default rights would be 0755 and a file 0644, so the 0700
    // and 0600 below must be set by the code under test.
    const mode_t previousMask = ::umask(022);  // the usual desktop umask
    const QString folder = files.home.path() + QStringLiteral("/.local/share/Velquor");

    Running<void> first(repository->_writeRefreshToken("refresh-1"));
    ASSERT_TRUE(first.waitDone());
    EXPECT_EQ(first.failure(), QStringLiteral("<succeeded>"));
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    EXPECT_EQ(modeOf(folder + "/auth_session.json"), mode_t(0600));

    // A folder an earlier version left open to others is narrowed.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    // The folder exists by now, and creating it again would not change its mode, so the write has
    // to narrow it explicitly.
    Running<void> second(repository->_writeRefreshToken("refresh-2"));
    ASSERT_TRUE(second.waitDone());
    EXPECT_EQ(second.failure(), QStringLiteral("<succeeded>"));
    EXPECT_EQ(modeOf(folder), mode_t(0700));

    // Something else in the folder's place is not written through.
    QTemporaryDir data;
    files.environmentValues.insert("XDG_DATA_HOME", data.path());
    {
        // A plain file takes the name the folder needs. The inner scope closes it before the write
        // is tried.
        QFile blocker(data.path() + "/Velquor");
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    Running<void> third(repository->_writeRefreshToken("refresh-3"));
    ASSERT_TRUE(third.waitDone());
    // Secure storage and the fallback file both fail, and the caller must be told that the token
    // was not kept.
    EXPECT_NE(third.failure(), QStringLiteral("<succeeded>"));
    ::umask(previousMask);
}

}  // namespace
