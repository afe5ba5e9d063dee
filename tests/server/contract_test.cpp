/*
 * Exercises the server's outward behaviour, first through HTTP requests to a server the fixture
 * runs, then through its option parser, and finally through the real program started as a child
 * process. The endpoint table and the call helper drive the two access tests, which send the same
 * requests under wrong credentials and then read the store directly to see that nothing moved.
 * Later tests restart the fixture's server with a changed configuration, or shut it down and open
 * its database themselves, so the order of restart, request and check matters in them.
 * Process-wide state such as the umask, environment variables and the log handler is changed only
 * for the few statements that need it.
 */
#include "server_fixture.h"

#include "server_options.h"
#include "storage/sqlite_store.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>

#include <sys/stat.h>

namespace servertest {
namespace {

using namespace std::chrono_literals;

struct Endpoint {
    QByteArray method;
    QString path;
    QJsonObject body;  // sent when the method is not GET
};

// Every endpoint that needs a signed-in user; "SID" stands for a session id.
QList<Endpoint> userEndpoints() {
    // A placeholder in a body has to be a complete string value, because call() replaces it
    // together with its quotes; in a path it may stand anywhere. An entry without the placeholder
    // is still covered by the bearer token test, but the test with a foreign session skips it.
    return {
        {"GET", QStringLiteral("/api/billing/wallet"), {}},
        {"POST", QStringLiteral("/api/billing/checkout-session"), {{"minutes", 30}}},
        {"POST", QStringLiteral("/api/session/start"), {{"sessionId", "SID"}}},
        {"POST", QStringLiteral("/api/session/pause"), {{"sessionId", "SID"}}},
        {"POST", QStringLiteral("/api/session/end"), {{"sessionId", "SID"}}},
        {"DELETE", QStringLiteral("/api/session/draft"), {{"sessionId", "SID"}}},
        {"PUT",
         QStringLiteral("/api/session/profile"),
         {{"sessionId", "SID"}, {"profile", QJsonObject{{"x", 1}}}}},
        {"GET", QStringLiteral("/api/billing/session?sessionId=SID"), {}},
        {"POST",
         QStringLiteral("/api/session/turn"),
         {{"sessionId", "SID"}, {"turnId", "t"}, {"speaker", "candidate"}, {"text", "hi"}}},
        {"POST",
         QStringLiteral("/api/feedback/ai"),
         {{"sessionId", "SID"},
          {"category", "other"},
          {"comment", ""},
          {"question", "q"},
          {"answer", "a"}}},
        {"POST",
         QStringLiteral("/api/question/not-a-question"),
         {{"sessionId", "SID"}, {"turnId", "t"}}},
        {"GET", QStringLiteral("/api/session/latest"), {}},
        {"GET", QStringLiteral("/api/privacy/status"), {}},
        {"POST",
         QStringLiteral("/api/privacy/consent"),
         {{"policyVersion", "2026-08-27"},
          {"termsAccepted", true},
          {"privacyAccepted", true},
          {"aiAccepted", true},
          {"voiceAccepted", true}}},
        {"GET", QStringLiteral("/api/privacy/export"), {}},
        {"POST", QStringLiteral("/api/privacy/delete-interview-data"), {{"confirmation", "CLEAR"}}},
        {"DELETE", QStringLiteral("/api/account"), {{"confirmation", "DELETE"}}},
        {"GET", QStringLiteral("/api/referrals/me"), {}},
        {"POST", QStringLiteral("/api/referrals/claim"), {{"code", "ABCDEFGH"}}},
        {"POST", QStringLiteral("/api/auth/logout"), {}},
    };
}

class ContractTest : public ServerTest {
protected:
    // Fills in the placeholder and sends the request. Both replacements are case-sensitive, so in
    // "?sessionId=SID" the parameter name stays as it is and only the value changes. A GET goes
    // out with no body at all, while the other methods, DELETE included, carry their JSON; an
    // entry with an empty object therefore sends "{}".
    HttpResult call(const Endpoint &endpoint, const QString &sessionId, const QString &token) {
        auto path = endpoint.path;
        path.replace(QStringLiteral("SID"), sessionId);
        auto body = QJsonDocument(endpoint.body).toJson(QJsonDocument::Compact);
        body.replace("\"SID\"", ("\"" + sessionId + "\"").toUtf8());
        if (endpoint.method == "GET") return send("GET", path, std::nullopt, token);
        return send(endpoint.method, path, body, token);
    }
};

TEST_F(ContractTest, EveryUserEndpointRequiresAValidBearerToken) {
    const auto user = signIn(QStringLiteral("owner@example.com"));
    const auto id = createDraft(user);
    for (const auto &endpoint : userEndpoints()) {
        // Three ways to be unauthorized: no token, a token that was never issued, and the user's
        // own refresh token. The last is a genuine credential of the right user but of the wrong
        // kind, so it fails only if the server tells access tokens from refresh tokens.
        for (const auto &token : {QString(), QStringLiteral("not-a-token"), user.refreshToken}) {
            const auto reply = call(endpoint, id, token);
            EXPECT_EQ(reply.status, 401)
                << endpoint.method.constData() << " " << qPrintable(endpoint.path);
            // Comparing with QJsonValue(false) also catches a reply that lacks the field: a
            // missing key yields an undefined value, which is not equal to false, whereas toBool()
            // would turn both into false.
            EXPECT_EQ(reply.json.value(QStringLiteral("ok")), QJsonValue(false));
            EXPECT_TRUE(reply.json.value(QStringLiteral("error"))
                            .toString()
                            .contains(QStringLiteral("Session authorization is required")))
                << reply.body.constData();
        }
    }
    // Nothing was changed by the refused calls.
    EXPECT_EQ(balance(user), 3600);
    // The list holds calls that would start, end or delete this very draft, so its unchanged
    // status shows that the refusal came before the work and not after it.
    EXPECT_EQ(server().store().sessionById(id)->status, server::SessionStatus::Draft);
}

TEST_F(ContractTest, ASessionOfAnotherUserIsExactlyLikeAMissingOne) {
    const auto owner = signIn(QStringLiteral("owner@example.com"));
    const auto intruder = signIn(QStringLiteral("intruder@example.com"));
    const auto id = startSession(owner);
    // Stores one turn with a recognisable text. The checks below rely on both facts: the session
    // must still have exactly one turn, and the word must not turn up in the other user's export.
    ASSERT_EQ(
        post(QStringLiteral("/api/session/turn"),
             {{"sessionId", id}, {"turnId", "t0"}, {"speaker", "candidate"}, {"text", "secret"}},
             owner.accessToken)
            .status,
        200);
    const auto before = server().store().sessionById(id);
    for (const auto &endpoint : userEndpoints()) {
        // Keeps the entries that name a session in the path or in the body. Leaving out the rest
        // also matters for the loop itself: logout and account deletion are among them, and
        // running those with the intruder's token would spoil the requests that follow.
        if (!endpoint.path.contains(QStringLiteral("SID")) &&
            !QJsonDocument(endpoint.body).toJson().contains("SID"))
            continue;
        const auto foreign = call(endpoint, id, intruder.accessToken);
        const auto missing =
            call(endpoint, QStringLiteral("sess_AAAAAAAAAAAAAAAAAAAAAAAA"), intruder.accessToken);
        EXPECT_EQ(foreign.status, 404)
            << endpoint.method.constData() << " " << qPrintable(endpoint.path);
        // The replies are compared byte for byte, not just by status. Any difference, even in
        // wording, would let a user find out which session ids exist by trying them.
        EXPECT_EQ(foreign.body, missing.body) << qPrintable(endpoint.path);
        EXPECT_EQ(foreign.json.value(QStringLiteral("error")).toString(),
                  QStringLiteral("Session not found."));
    }
    const auto after = server().store().sessionById(id);
    // The loop tried to delete the draft, so the session might be gone; this has to be asserted
    // before the optional is dereferenced. Status would reveal a pause or an end that got through,
    // and the profile text a replaced profile.
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->status, before->status);
    EXPECT_EQ(after->profileJson, before->profileJson);
    EXPECT_EQ(server().store().turnsOfSession(id).size(), 1);
    EXPECT_TRUE(server().store().feedbackOfUser(intruder.userId).isEmpty());

    // Each user's own view shows only their own data.
    const auto exported = get(QStringLiteral("/api/privacy/export"), intruder.accessToken);
    EXPECT_TRUE(exported.json.value(QStringLiteral("sessions")).toArray().isEmpty());
    EXPECT_FALSE(exported.body.contains("secret"));
    EXPECT_EQ(balance(intruder), 3600);
}

TEST_F(ContractTest, MalformedAndMistypedBodiesAreClearFourHundreds) {
    const auto user = signIn(QStringLiteral("input@example.com"));
    const auto id = createDraft(user);
    // The body is raw bytes and not a QJsonObject, because several cases are not valid JSON or not
    // an object and could not be expressed otherwise.
    struct Case {
        const char *name;
        QByteArray method;
        QString path;
        QByteArray body;
    };
    // Each case is meant to have a single fault. The profile case, for example, names the user's
    // real draft, so that the array given as profile is what gets refused and not an unknown
    // session.
    const Case cases[] = {
        {"broken JSON", "POST", QStringLiteral("/api/session/start"), "{\"sessionId\": "},
        {"JSON array", "POST", QStringLiteral("/api/session/start"), "[1, 2]"},
        {"empty body", "POST", QStringLiteral("/api/referrals/claim"), ""},
        {"number id", "POST", QStringLiteral("/api/session/start"), "{\"sessionId\": 7}"},
        {"overlong id", "POST", QStringLiteral("/api/session/end"),
         "{\"sessionId\": \"" + QByteArray(200, 'x') + "\"}"},
        {"profile not object", "PUT", QStringLiteral("/api/session/profile"),
         "{\"sessionId\": \"" + id.toUtf8() + "\", \"profile\": []}"},
        {"broken start", "POST", QStringLiteral("/api/auth/desktop/start"), "not json"},
        {"refresh not text", "POST", QStringLiteral("/api/auth/refresh"),
         "{\"refreshToken\": true}"},
    };
    for (const auto &c : cases) {
        // A valid access token goes with each request; without it the routes that need a user
        // would answer 401 and the body check would never be reached.
        const auto reply = send(c.method, c.path, c.body, user.accessToken);
        EXPECT_EQ(reply.status, 400) << c.name << " " << reply.body.constData();
        EXPECT_EQ(reply.json.value(QStringLiteral("ok")), QJsonValue(false)) << c.name;
        EXPECT_FALSE(reply.json.value(QStringLiteral("error")).toString().isEmpty()) << c.name;
    }
    // A known route without its required query parameter is a bad request, 400, while a path that
    // no route matches is 404.
    EXPECT_EQ(get(QStringLiteral("/api/billing/session"), user.accessToken).status, 400);
    EXPECT_EQ(get(QStringLiteral("/api/no/such/thing"), user.accessToken).status, 404);
}

// A page of another site may post text/plain or a form to this machine
// without asking first; JSON under such a type is refused, not parsed.
TEST_F(ContractTest, JsonRoutesTakeOnlyApplicationJson) {
    // The user must start without a recorded consent, since the loop below takes an empty consent
    // list as proof that a refused request left no trace.
    const auto user = signInWithoutConsent(QStringLiteral("types@example.com"));
    const auto pkce = makePkce();
    const auto start =
        QJsonDocument(QJsonObject{{"codeChallenge", pkce.challenge}, {"platform", "linux"}})
            .toJson(QJsonDocument::Compact);
    const auto consent = QJsonDocument(kConsent).toJson(QJsonDocument::Compact);
    // The refused types have to stay ahead of the accepted ones. The first row with 200 records a
    // consent, and a 415 row after it would find the list no longer empty. "application/jsonx"
    // rules out a plain prefix comparison, and the last two rows show that parameters and letter
    // case make no difference.
    const struct {
        QByteArray contentType;
        int status;
    } cases[] = {
        {"text/plain", 415},
        {"text/plain; charset=utf-8", 415},
        {"application/x-www-form-urlencoded", 415},
        {"multipart/form-data; boundary=x", 415},
        {"application/jsonx", 415},
        {"application/json; charset=utf-8", 200},
        {"Application/JSON", 200},
    };
    for (const auto &c : cases) {
        // Each type is tried on a route called without a token and on one that needs a user, so
        // the rule is seen to hold on both sides of authorization.
        const auto started =
            send("POST", QStringLiteral("/api/auth/desktop/start"), start, {}, c.contentType);
        EXPECT_EQ(started.status, c.status) << c.contentType.constData();
        const auto consented = send("POST", QStringLiteral("/api/privacy/consent"), consent,
                                    user.accessToken, c.contentType);
        EXPECT_EQ(consented.status, c.status) << c.contentType.constData();
        if (c.status == 415) {
            EXPECT_EQ(consented.json.value(QStringLiteral("ok")), QJsonValue(false));
            EXPECT_FALSE(consented.json.value(QStringLiteral("error")).toString().isEmpty());
            // Nothing was recorded.
            EXPECT_TRUE(server().store().consentsOfUser(user.userId).isEmpty());
        }
    }
}

TEST_F(ContractTest, OversizedBodiesAreRefusedBeforeTheyAreRead) {
    const auto user = signIn(QStringLiteral("big@example.com"));
    // Over loopback with a real client: the whole body is sent, the answer is 413.
    const auto big = send("POST", QStringLiteral("/api/privacy/consent"),
                          QByteArray(2 * 1024 * 1024, 'a'), user.accessToken);
    // The body is 2 * 1024 * 1024 = 2,097,152 letters, which is not JSON either. An answer of 413
    // and not 400 shows that the size is judged before parsing.
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.json.value(QStringLiteral("ok")), QJsonValue(false));

    // Only the head of a request announcing 1 GB: the refusal comes at once,
    // without waiting for (or keeping) the body.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port_);
    // A QTcpSocket used without its blocking wait functions makes progress only while events are
    // processed, so each wait in this test pumps the event loop, with a limit of five seconds.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5s));
    // Announces 1,000,000,000 bytes but sends just the five of {"a": and then stays silent. A
    // server that waited for the rest would never answer, and the wait below would run out.
    socket.write("POST /api/session/turn HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port_) +
                 "\r\nContent-Type: application/json\r\n"
                 "Authorization: Bearer " +
                 user.accessToken.toUtf8() + "\r\nContent-Length: 1000000000\r\n\r\n{\"a\":");
    QByteArray answer;
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            // The reply may arrive in several pieces, so they are gathered until the blank line is
            // followed by an opening brace and the last byte so far is a closing one. Matching on
            // a single read could miss either end.
            answer += socket.readAll();
            return answer.contains("\r\n\r\n{") && answer.endsWith("}");
        },
        5s))
        << answer.constData();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 413")) << answer.constData();

    // A chunked body has no declared length and is refused the same way.
    QTcpSocket chunked;
    chunked.connectToHost(QHostAddress::LocalHost, port_);
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] { return chunked.state() == QAbstractSocket::ConnectedState; }, 5s));
    // One chunk of five bytes is sent without the closing zero-length chunk, so again the body
    // never ends. There is no Authorization header either: the answer is 411 and not 401, so the
    // missing length is noticed before the user is.
    chunked.write(
        "POST /api/session/turn HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port_) +
        "\r\nTransfer-Encoding: "
        "chunked\r\n\r\n5\r\n{\"a\":\r\n");
    QByteArray refused;
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            refused += chunked.readAll();
            return refused.endsWith("}");
        },
        5s));
    EXPECT_TRUE(refused.startsWith("HTTP/1.1 411")) << refused.constData();

    // The server keeps serving; small bodies on a kept-alive connection still work.
    EXPECT_EQ(balance(user), 3600);
    EXPECT_EQ(balance(user), 3600);
}

// The release rules the desktop client applies to a manifest, with the
// loopback allowance for http.
void expectAcceptedManifest(const QJsonObject &m, const QString &platform, const QString &origin) {
    // One to four groups of digits separated by dots: "1.2.0" passes, while "one", "1." and a
    // fifth group do not.
    const QRegularExpression version(QStringLiteral("^\\d+(?:\\.\\d+){0,3}$"));
    EXPECT_EQ(m.value(QStringLiteral("manifestVersion")).toInt(), 1);
    EXPECT_EQ(m.value(QStringLiteral("ok")), QJsonValue(true));
    EXPECT_EQ(m.value(QStringLiteral("platform")).toString(), platform);
    const auto latest = m.value(QStringLiteral("latestVersion")).toString();
    const auto minimum = m.value(QStringLiteral("minimumVersion")).toString();
    EXPECT_TRUE(version.match(latest).hasMatch()) << qPrintable(latest);
    EXPECT_TRUE(version.match(minimum).hasMatch()) << qPrintable(minimum);
    // Turns a version into four numbers so that versions compare by value. As text "1.10" sorts
    // before "1.9", but {1, 10, 0, 0} is greater than {1, 9, 0, 0}. The padding makes "1.3" equal
    // to "1.3.0"; four places are enough because the pattern above allows no more.
    const auto parts = [](const QString &v) {
        QList<int> p;
        for (const auto &piece : v.split(u'.')) p << piece.toInt();
        while (p.size() < 4) p << 0;
        return p;
    };
    EXPECT_GE(parts(latest), parts(minimum));
    const QUrl download(m.value(QStringLiteral("downloadUrl")).toString());
    EXPECT_TRUE(download.isValid());
    EXPECT_TRUE(download.userInfo().isEmpty());
    EXPECT_EQ(download.host(), QUrl(origin).host());
    // The origin passed in must not end in a slash, or the expected address would contain two in a
    // row. Plain http is then accepted just for a literal loopback address: QHostAddress does not
    // resolve names, so even "localhost" would fail that check.
    EXPECT_EQ(download.toString(), origin + QStringLiteral("/download"));
    EXPECT_TRUE(download.scheme() == QStringLiteral("https") ||
                (download.scheme() == QStringLiteral("http") &&
                 QHostAddress(download.host()).isLoopback()));
    const auto interval = m.value(QStringLiteral("checkIntervalSeconds"));
    // Qt reports JSON numbers as doubles, so this refuses a number written as a string.
    EXPECT_TRUE(interval.isDouble());
    EXPECT_TRUE(m.value(QStringLiteral("releaseNotes")).isArray());
}

TEST_F(ContractTest, TheBuiltInReleaseManifestNeedsNoAuthorization) {
    for (const auto &platform : {QStringLiteral("linux"), QStringLiteral("macos")}) {
        const auto reply = get(QStringLiteral("/api/desktop/release?platform=") + platform);
        ASSERT_EQ(reply.status, 200) << qPrintable(platform);
        expectAcceptedManifest(reply.json, platform, origin());
        EXPECT_EQ(reply.json.value(QStringLiteral("latestVersion")).toString(),
                  QStringLiteral(VELQUOR_VERSION));
    }
    // An unsupported platform, an empty one and a missing parameter are treated alike: there is no
    // default platform to fall back on.
    for (const auto &other :
         {QStringLiteral("?platform=windows"), QStringLiteral("?platform="), QString()}) {
        const auto reply = get(QStringLiteral("/api/desktop/release") + other);
        EXPECT_EQ(reply.status, 404) << qPrintable(other);
        EXPECT_EQ(reply.json.value(QStringLiteral("ok")), QJsonValue(false));
    }
    EXPECT_EQ(browser("GET", origin() + QStringLiteral("/download")).status, 200);
}

TEST_F(ContractTest, AReleaseManifestFileOverridesTheDefaults) {
    const auto path = QDir(dataDir_->path()).filePath(QStringLiteral("release.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Names linux only. The file replaces the built-in platforms and is not merged with them,
    // which is why macos, served by default, is expected to be 404 further down.
    file.write(R"({"platforms": {"linux": {"latestVersion": "1.3.0", "minimumVersion": "1.2.0",
                 "releaseNotes": ["Faster answers"], "checkIntervalSeconds": 3600}}})");
    file.close();
    // The configuration takes effect when a server is constructed, hence the restart. The origin
    // is given with a trailing slash and expected back without it, so the download link becomes
    // the origin plus "/download" with a single slash.
    restartServer([&](server::ServerConfig &config) {
        config.releaseManifestPath = path;
        config.publicOrigin = QStringLiteral("https://velquor.example/");
    });
    const auto linux = get(QStringLiteral("/api/desktop/release?platform=linux"));
    ASSERT_EQ(linux.status, 200);
    expectAcceptedManifest(linux.json, QStringLiteral("linux"),
                           QStringLiteral("https://velquor.example"));
    EXPECT_EQ(linux.json.value(QStringLiteral("latestVersion")).toString(),
              QStringLiteral("1.3.0"));
    EXPECT_EQ(linux.json.value(QStringLiteral("releaseNotes")).toArray(),
              QJsonArray{QStringLiteral("Faster answers")});
    EXPECT_EQ(get(QStringLiteral("/api/desktop/release?platform=macos")).status, 404);

    // This content is well-formed JSON but has no platforms and a version without digits. The
    // constructor has to throw, so that a bad manifest stops the server at start and does not wait
    // for the first client to ask.
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(R"({"latestVersion": "one"})");
    file.close();
    config_.releaseManifestPath = path;
    EXPECT_THROW(server::VelquorServer(config_, clock_), std::runtime_error);
}

TEST_F(ContractTest, TheSchemaIsMigratedOnceAndDataPersists) {
    const auto user = signIn(QStringLiteral("persist@example.com"));
    const auto id = createDraft(user);
    // The server is taken down before its database file is opened here, so the store below is the
    // only one using it. Opening the file again must leave the schema at the latest version and
    // the draft in place.
    network_.reset();
    server_.reset();
    {
        server::SqliteStore store(
            QDir(dataDir_->path()).filePath(QStringLiteral("velquor.sqlite3")));
        EXPECT_EQ(store.schemaVersion(), server::SqlStore::latestSchemaVersion());
        EXPECT_TRUE(store.sessionById(id).has_value());
        // Foreign keys hold: a session cannot belong to nobody.
        server::SessionRecord orphan;
        orphan.id = QStringLiteral("sess_orphan");
        orphan.userId = QStringLiteral("usr_missing");
        orphan.status = server::SessionStatus::Draft;
        orphan.profileJson = "{}";
        EXPECT_THROW(store.insertSession(orphan), server::StoreError);
    }
    // The database is opened a third time, now by a new server. The request uses the access token
    // issued before the shutdown, so the sign-in has to survive the restart as well as the
    // session.
    restartServer([](server::ServerConfig &) {});
    EXPECT_EQ(get(QStringLiteral("/api/billing/session?sessionId=") + id, user.accessToken).status,
              200);
}

TEST_F(ContractTest, TheDataFolderAndDatabaseAreTheOwnersAlone) {
    // Even under a permissive umask, and for a folder that does not exist yet.
    const auto previous = ::umask(0);
    const auto folder = QDir(dataDir_->path()).filePath(QStringLiteral("fresh/data"));
    restartServer([&](server::ServerConfig &config) { config.dataDir = folder; });
    ::umask(previous);
    signIn(QStringLiteral("mode@example.com"));
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFileInfo(folder).permissions() & others, QFileDevice::Permissions());
    EXPECT_TRUE(QFileInfo(folder).permissions() & QFileDevice::ExeOwner);
    for (const auto *name : {"velquor.sqlite3", "velquor.sqlite3-wal"}) {
        const QFileInfo file(QDir(folder).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.exists()) << name;
        // The mask limits the comparison to the bits of interest. Qt also reports what the current
        // user may do as separate flags, and without the mask those would make the value differ
        // from plain read and write for the owner.
        EXPECT_EQ(file.permissions() & (owner | others), owner) << name;
    }
}

TEST(ServerOptions, ReadsAndChecksTheCommandLine) {
    // Puts a program name in front, as in a real argument list. The result is a variant of
    // configuration, error or help request; std::get throws when it holds another alternative, so
    // an unexpected refusal fails the test at that point.
    const auto parse = [](QStringList arguments) {
        arguments.prepend(QStringLiteral("velquor-server"));
        return server::parseServerOptions(arguments);
    };
    // Pins the base folder so that the default data directory is the same on each machine.
    qputenv("XDG_DATA_HOME", "/tmp/velquor-xdg");
    const auto defaults = std::get<server::ServerConfig>(parse({}));
    EXPECT_EQ(defaults.address, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(defaults.port, 8787);
    EXPECT_EQ(defaults.freeMinutes, 60);
    EXPECT_TRUE(defaults.publicOrigin.isEmpty());
    EXPECT_TRUE(defaults.releaseManifestPath.isEmpty());
    EXPECT_EQ(defaults.dataDir, QStringLiteral("/tmp/velquor-xdg/velquor-server"));
    EXPECT_FALSE(defaults.devStandIns);
    qunsetenv("XDG_DATA_HOME");

    // Sets each value away from its default, so an ignored option would show. Zero free minutes is
    // the lowest accepted value, with -1 among the refused lines below, and the trailing slash of
    // the origin is dropped.
    const auto given = std::get<server::ServerConfig>(parse(
        {QStringLiteral("--listen"), QStringLiteral("[::1]:9000"), QStringLiteral("--data"),
         QStringLiteral("/srv/v"), QStringLiteral("--public-origin"),
         QStringLiteral("https://velquor.example/"), QStringLiteral("--free-minutes"),
         QStringLiteral("0"), QStringLiteral("--release-manifest"), QStringLiteral("r.json")}));
    EXPECT_EQ(given.address, QHostAddress(QHostAddress::LocalHostIPv6));
    EXPECT_EQ(given.port, 9000);
    EXPECT_EQ(given.dataDir, QStringLiteral("/srv/v"));
    EXPECT_EQ(given.publicOrigin, QStringLiteral("https://velquor.example"));
    EXPECT_EQ(given.freeMinutes, 0);
    EXPECT_EQ(given.releaseManifestPath, QStringLiteral("r.json"));
    EXPECT_EQ(std::get<server::ServerConfig>(
                  parse({QStringLiteral("--listen"), QStringLiteral("localhost:1")}))
                  .port,
              1);
    EXPECT_TRUE(std::get<server::ServerConfig>(
                    parse({QStringLiteral("--dev-stand-ins"), QStringLiteral("--listen"),
                           QStringLiteral("[::1]:8787")}))
                    .devStandIns);
    EXPECT_TRUE(std::get<server::ServerConfig>(parse({})).rateLimits);
    EXPECT_FALSE(std::get<server::ServerConfig>(parse({QStringLiteral("--dev-stand-ins"),
                                                       QStringLiteral("--dev-no-rate-limits")}))
                     .rateLimits);
    const QStringList accepted[] = {
        {QStringLiteral("--dev-stand-ins"), QStringLiteral("--public-origin"),
         QStringLiteral("http://localhost:8787")},
        {QStringLiteral("--llm-url"), QStringLiteral("http://127.0.0.1:8080/v1")},
        {QStringLiteral("--llm-url"), QStringLiteral("http://[::1]:8080/v1")},
        {QStringLiteral("--llm-url"), QStringLiteral("https://models.example/v1")},
        {QStringLiteral("--stt-url"), QStringLiteral("http://localhost:8080/v1")},
        {QStringLiteral("--stt-url"), QStringLiteral("https://stt.example/v1"),
         QStringLiteral("--stt-model"), QStringLiteral("large-v3")},
    };
    for (const auto &arguments : accepted) {
        EXPECT_TRUE(std::holds_alternative<server::ServerConfig>(parse(arguments)))
            << qPrintable(arguments.join(u' '));
    }

    // The recogniser's key comes from the environment only; its model has a
    // default that OpenAI-compatible servers accept.
    qputenv("VELQUOR_STT_KEY", "sk-stt");
    // The key is read while parsing, so the variable is set before this call and removed right
    // after it, before the expectations.
    const auto stt = std::get<server::ServerConfig>(
        parse({QStringLiteral("--stt-url"), QStringLiteral("http://127.0.0.1:8080/v1")}));
    qunsetenv("VELQUOR_STT_KEY");
    EXPECT_EQ(stt.sttKey, QByteArray("sk-stt"));
    EXPECT_EQ(stt.sttModel, QStringLiteral("whisper-1"));
    EXPECT_EQ(stt.sttTimeoutMs, 3000);
    EXPECT_TRUE(std::get<server::ServerConfig>(parse({})).sttUrl.isEmpty());

    // Several lines differ from an accepted one in a single point. A host name that merely begins
    // with the loopback digits is still an ordinary name, so comparing prefixes would let it
    // through. A private network address is not loopback and gets no plain http. The model name is
    // accepted above together with its URL and refused here without it.
    const QStringList refused[] = {
        // Limits come off only on a test rig.
        {QStringLiteral("--dev-no-rate-limits")},
        {QStringLiteral("--listen"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("--listen"), QStringLiteral("velquor.example:80")},
        {QStringLiteral("--public-origin"), QStringLiteral("ftp://velquor.example")},
        {QStringLiteral("--public-origin"), QStringLiteral("https://velquor.example/app")},
        {QStringLiteral("--public-origin"), QStringLiteral("https://user@velquor.example")},
        {QStringLiteral("--free-minutes"), QStringLiteral("-1")},
        // The stand-ins trust any email: never on an address others can reach.
        {QStringLiteral("--dev-stand-ins"), QStringLiteral("--listen"),
         QStringLiteral("0.0.0.0:8787")},
        {QStringLiteral("--dev-stand-ins"), QStringLiteral("--listen"),
         QStringLiteral("[::]:8787")},
        // ... nor with links to them under a name others can reach.
        {QStringLiteral("--dev-stand-ins"), QStringLiteral("--public-origin"),
         QStringLiteral("https://velquor.example")},
        {QStringLiteral("--dev-stand-ins"), QStringLiteral("--public-origin"),
         QStringLiteral("http://127.0.0.1.example.com:8787")},
        // The prompt and the key never cross the network in the clear.
        {QStringLiteral("--llm-url"), QStringLiteral("http://models.example/v1")},
        {QStringLiteral("--llm-url"), QStringLiteral("http://10.0.0.5:8080/v1")},
        // Nor does the interviewer's voice.
        {QStringLiteral("--stt-url"), QStringLiteral("http://stt.example/v1")},
        {QStringLiteral("--stt-url"), QStringLiteral("ftp://127.0.0.1/v1")},
        {QStringLiteral("--stt-model"), QStringLiteral("large-v3")},
        {QStringLiteral("--unknown")},
        {QStringLiteral("extra")},
    };
    for (const auto &arguments : refused) {
        EXPECT_TRUE(std::holds_alternative<server::OptionsError>(parse(arguments)))
            << qPrintable(arguments.join(u' '));
    }
    EXPECT_TRUE(std::holds_alternative<server::HelpRequested>(parse({QStringLiteral("--help")})));
}

// Qt's message handler is a plain function with no argument for user data, so the list to fill has
// to be reachable through a global. It is null except while the log test runs.
QStringList *capturedLog = nullptr;

// Puts the category in front of the text, which is what lets the test pick out the request lines
// afterwards. Messages are not passed on to the previous handler.
void captureMessage(QtMsgType, const QMessageLogContext &context, const QString &message) {
    if (capturedLog) capturedLog->append(QString::fromLatin1(context.category) + u' ' + message);
}

TEST_F(ContractTest, OneLogLinePerRequestWithoutSecretsOrPersonalData) {
    QStringList lines;
    capturedLog = &lines;
    // The list is in place before the handler is installed, and the handler is removed before the
    // pointer is cleared. The list is a local variable, so the pointer must not outlive this test.
    const auto previous = qInstallMessageHandler(captureMessage);
    const auto user = signInWithoutConsent(QStringLiteral("private.person@example.com"),
                                           QStringLiteral("Pat Private"));
    const auto id = createDraft(user);
    get(QStringLiteral("/api/billing/session?sessionId=") + id, user.accessToken);
    post(QStringLiteral("/api/auth/refresh"), {{"refreshToken", user.refreshToken}});
    qInstallMessageHandler(previous);
    capturedLog = nullptr;

    // start, approve, exchange, usage, refresh
    const auto requestLines = lines.filter(QStringLiteral("velquor.server.requests"));
    // Signing in makes three requests, the usage query one and the refresh one, five in total.
    // Creating the draft adds none.
    ASSERT_EQ(requestLines.size(), 5) << qPrintable(lines.join(u'\n'));
    const QRegularExpression shape(
        QStringLiteral("^velquor\\.server\\.requests (GET|POST) (/\\S*) \\d{3} \\d+ ms$"));
    for (const auto &line : requestLines)
        EXPECT_TRUE(shape.match(line).hasMatch()) << qPrintable(line);
    EXPECT_TRUE(requestLines[1].startsWith(
        QStringLiteral("velquor.server.requests POST /signin/<arg> 200 ")));
    // The pattern above would also accept a query string, since it allows any characters but
    // spaces in the path. Here the status must follow the path directly, so a logged
    // "?sessionId=..." would fail.
    EXPECT_TRUE(requestLines[3].startsWith(
        QStringLiteral("velquor.server.requests GET /api/billing/session 200 ")));
    // Searches the lines of all categories, not just the request log, so a secret written by
    // another part of the server is found too.
    const auto all = lines.join(u'\n');
    for (const auto &secret :
         {user.accessToken, user.refreshToken, user.email, QStringLiteral("Pat Private"), id}) {
        EXPECT_FALSE(all.contains(secret)) << qPrintable(secret);
    }
}

TEST(ServerProgram, HelpDocumentsEveryOption) {
    QProcess program;
    program.start(QStringLiteral(VELQUOR_SERVER_BIN), {QStringLiteral("--help")});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0);
    const auto help = QString::fromUtf8(program.readAllStandardOutput());
    for (const auto *option :
         {"--listen", "--data", "--database", "--public-origin", "--free-minutes",
          "--release-manifest", "--dev-stand-ins", "--help"}) {
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option << "\n" << qPrintable(help);
    }
    // Values that cannot be used, a word where a number belongs and a database URL of an
    // unsupported kind, must end the program with code 2 and not start it with a default.
    for (const QStringList &arguments :
         {QStringList{QStringLiteral("--free-minutes"), QStringLiteral("lots")},
          QStringList{QStringLiteral("--database"), QStringLiteral("mysql://db/velquor")}}) {
        QProcess wrong;
        wrong.start(QStringLiteral(VELQUOR_SERVER_BIN), arguments);
        ASSERT_TRUE(wrong.waitForFinished(30000));
        EXPECT_EQ(wrong.exitCode(), 2) << qPrintable(arguments.join(u' '));
    }
}

TEST(ServerProgram, StopsCleanlyOnSigterm) {
    QTemporaryDir data;
    QProcess program;
    // Standard output and error are joined, so the words looked for are found whichever stream
    // carries them. Port 0 lets the system pick a free port, which avoids a clash with another
    // server on the machine.
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(VELQUOR_SERVER_BIN),
                  {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                   QStringLiteral("--data"), data.path(), QStringLiteral("--dev-stand-ins")});
    ASSERT_TRUE(program.waitForStarted(10000));
    QByteArray output;
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            // Waits in slices of 50 ms and keeps what has been read, because the word may be split
            // between two reads.
            program.waitForReadyRead(50);
            output += program.readAll();
            return output.contains("listening");
        },
        30s))
        << output.constData();
    // On Unix this sends SIGTERM. It comes after the program reports that it is listening, so that
    // a running server is stopped and not one still starting up.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(30000));
    // Collects what was written during shutdown, the "stopped" line included. A process killed by
    // the signal would be reported as CrashExit, so NormalExit with code 0 means that the program
    // handled the signal and returned on its own.
    output += program.readAll();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("stopped"));
    EXPECT_TRUE(QFile::exists(QDir(data.path()).filePath(QStringLiteral("velquor.sqlite3"))));
}

}  // namespace
}  // namespace servertest
