// Two server instances on one PostgreSQL database: this process's server and
// a real velquor-server process beside it; and, where time has to pass, two
// servers in this process on the one virtual clock.
#include "live_answer_relay.h"
#include "server_fixture.h"
#include "session_sockets.h"
#include "storage/postgres_store.h"
#include "support/event_loop.h"
#include "test_postgres.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace servertest {
namespace {

using namespace std::chrono_literals;

// The test's own database, or the test marked skipped (failed under CI) when
// no cluster runs.
void createOrSkip(TestPostgresDatabase &database) {
    if (database.create()) return;
    if (TestPostgresDatabase::required()) {
        FAIL() << "VELQUOR_TEST_POSTGRES is not set: run the tests after "
                  "eval \"$(bash scripts/start-services.sh)\"";
    }
    GTEST_SKIP() << "PostgreSQL is not available (VELQUOR_TEST_POSTGRES unset)";
}

class InstancesTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        createOrSkip(database_);
        if (IsSkipped() || HasFatalFailure()) return;
        // The other instance runs on the real clock; both must agree on
        // when tokens and sign-in requests expire.
        clock_.setNow(
            std::chrono::time_point_cast<toolkit::Microseconds>(std::chrono::system_clock::now()));
        restartServer(
            [&](server::ServerConfig &config) { config.databaseUrl = database_.url().toString(); });
        other_.setProcessChannelMode(QProcess::MergedChannels);
        other_.start(QStringLiteral(VELQUOR_SERVER_BIN),
                     {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                      QStringLiteral("--database"), database_.url().toString(),
                      QStringLiteral("--dev-stand-ins")});
        ASSERT_TRUE(other_.waitForStarted(10000));
        static const QRegularExpression listening(QStringLiteral("listening on port (\\d+)"));
        QByteArray output;
        ASSERT_TRUE(testsupport::pumpUntil(
            [&] {
                other_.waitForReadyRead(50);
                output += other_.readAll();
                return listening.match(QString::fromUtf8(output)).hasMatch();
            },
            30s))
            << output.constData();
        otherPort_ = quint16(listening.match(QString::fromUtf8(output)).captured(1).toUInt());
        otherOrigin_ = QStringLiteral("http://127.0.0.1:%1").arg(otherPort_);
    }

    void TearDown() override {
        if (other_.state() != QProcess::NotRunning) {
            other_.terminate();
            if (!other_.waitForFinished(10000)) other_.kill();
        }
        ServerTest::TearDown();
    }

    TestPostgresDatabase database_;
    QProcess other_;
    QString otherOrigin_;
    quint16 otherPort_ = 0;
};

TEST_F(InstancesTest, SignInStartedOnOneInstanceIsExchangedAndRotatedOnTheOther) {
    const auto pkce = makePkce();
    const auto start =
        send("POST", otherOrigin_ + QStringLiteral("/api/auth/desktop/start"),
             QJsonDocument(QJsonObject{{"codeChallenge", pkce.challenge}, {"platform", "linux"}})
                 .toJson());
    ASSERT_EQ(start.status, 200) << start.body.constData();
    const auto approved = browser("POST", start.json.value(QStringLiteral("browserUrl")).toString(),
                                  "email=cross%40example.com&displayName=Cross");
    ASSERT_EQ(approved.status, 200) << approved.body.constData();
    // Exchanged here, on the other instance than the one that started it.
    const auto exchanged =
        post(QStringLiteral("/api/auth/desktop/exchange"),
             {{"requestId", start.json.value(QStringLiteral("requestId")).toString()},
              {"codeVerifier", pkce.verifier}});
    ASSERT_EQ(exchanged.status, 200) << exchanged.body.constData();
    const auto access = exchanged.json.value(QStringLiteral("accessToken")).toString();
    const auto refresh = exchanged.json.value(QStringLiteral("refreshToken")).toString();
    const auto walletThere = get(otherOrigin_ + QStringLiteral("/api/billing/wallet"), access);
    EXPECT_EQ(walletThere.status, 200) << walletThere.body.constData();

    // Rotated on the other instance; the used token presented here again
    // revokes the whole sign-in on both.
    const auto rotated = send("POST", otherOrigin_ + QStringLiteral("/api/auth/refresh"),
                              QJsonDocument(QJsonObject{{"refreshToken", refresh}}).toJson());
    ASSERT_EQ(rotated.status, 200) << rotated.body.constData();
    const auto newAccess = rotated.json.value(QStringLiteral("accessToken")).toString();
    EXPECT_EQ(get(QStringLiteral("/api/billing/wallet"), newAccess).status, 200);
    EXPECT_EQ(post(QStringLiteral("/api/auth/refresh"), {{"refreshToken", refresh}}).status, 401);
    EXPECT_EQ(get(QStringLiteral("/api/billing/wallet"), newAccess).status, 401);
    EXPECT_EQ(get(otherOrigin_ + QStringLiteral("/api/billing/wallet"), newAccess).status, 401);
}

TEST_F(InstancesTest, AnswerToAQuestionPostedToOneInstanceStreamsToTheLiveSocketOnTheOther) {
    const auto user = signIn(QStringLiteral("live@example.com"));
    const auto sessionId = startResumeSession(user);
    struct Case {
        const char *name;
        bool socketHere;  // else on the other process, and the question here
        const char *question;
    };
    for (const auto &c : {Case{"socket on the process", false,
                               "Tell me about a project you led and the biggest challenge."},
                          Case{"socket here", true, "Why do you want to work for us?"}}) {
        SCOPED_TRACE(c.name);
        LiveClient live;
        ASSERT_TRUE(live.open(c.socketHere ? port_ : otherPort_, sessionId, user.accessToken));
        const auto turnId = QString::fromLatin1(c.name);
        const auto reply =
            send("POST", (c.socketHere ? otherOrigin_ : origin()) + QStringLiteral("/api/question"),
                 QJsonDocument(QJsonObject{{"sessionId", sessionId},
                                           {"turnId", turnId},
                                           {"text", QString::fromLatin1(c.question)},
                                           {"speakerRole", "interviewer"}})
                     .toJson(),
                 user.accessToken);
        ASSERT_EQ(reply.status, 200) << reply.body.constData();
        const auto answer = reply.json.value(QStringLiteral("answer")).toString();
        ASSERT_FALSE(answer.isEmpty()) << reply.body.constData();
        const auto lastIsFinal = [&] {
            return !live.messages.isEmpty() &&
                   live.messages.last().value(QStringLiteral("answer")).toString() == answer;
        };
        ASSERT_TRUE(testsupport::pumpUntil(lastIsFinal, 10s)) << live.messages.size();
        // Every update once, in order, each a longer part of the answer.
        for (int i = 0; i < live.messages.size(); ++i) {
            const auto &message = live.messages[i];
            EXPECT_EQ(message.value(QStringLiteral("type")).toString(),
                      QStringLiteral("answer_delta"));
            EXPECT_EQ(message.value(QStringLiteral("turnId")).toString(), turnId);
            EXPECT_EQ(message.value(QStringLiteral("sequence")).toInt(), i + 1);
            EXPECT_TRUE(answer.startsWith(message.value(QStringLiteral("answer")).toString()));
        }
        // Nothing more follows the final answer.
        testsupport::drainEvents();
        EXPECT_TRUE(lastIsFinal());
    }
}

// Two servers in this process on one database, each with its own store,
// metering and sockets, both on the test's virtual clock.
class SharedDatabaseTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        createOrSkip(database_);
        if (IsSkipped() || HasFatalFailure()) return;
        restartServer(
            [&](server::ServerConfig &config) { config.databaseUrl = database_.url().toString(); });
        second_ = std::make_unique<server::VelquorServer>(config_, clock_);
        secondPort_ = second_->listen();
    }

    void TearDown() override {
        second_.reset();
        ServerTest::TearDown();
    }

    server::SessionRecord session(const QString &id) { return *server().store().sessionById(id); }

    TestPostgresDatabase database_;
    std::unique_ptr<server::VelquorServer> second_;
    quint16 secondPort_ = 0;
};

// The live socket is held by the second server while the first settles the
// session in its sweeps: neither pauses it as quiet while the socket
// answers, and every second is charged once however many sweeps of both
// servers settle it. Once the socket closes, the session goes quiet from
// that moment on both.
TEST_F(SharedDatabaseTest, ASessionBilledThroughBothServersLosesNoSecondAndCountsNoneTwice) {
    using server::SessionSockets;
    const auto user = signIn(QStringLiteral("lease@example.com"));
    const auto id = startSession(user);
    const auto balanceAtStart = server().store().userById(user.userId)->balanceSeconds;
    const auto startedAt = clock_.nowMs();
    LiveClient live;
    ASSERT_TRUE(live.open(secondPort_, id, user.accessToken));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return second_->sockets().count(id) == 1; }, 10s));
    const auto lease = server().store().sessionLease(id);
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->owner, second_->metering().instanceId());
    EXPECT_NE(lease->owner, server().metering().instanceId());

    // Twice the quiet period, in ping rounds: both servers sweep twice a round.
    const int rounds = int(2 * server::Metering::kQuietMs / SessionSockets::kPingInterval.count());
    for (int round = 0; round < rounds; ++round) {
        advance(SessionSockets::kPingInterval);
        ASSERT_TRUE(testsupport::pumpUntil(
            [&] { return second_->sockets().lastSignOfLife(id) == clock_.nowMs(); }, 10s))
            << "round " << round;
    }
    server().metering().settleAll();
    auto now = session(id);
    EXPECT_EQ(now.status, QStringLiteral("active"));
    const auto connectedSeconds = (clock_.nowMs() - startedAt) / 1000;
    EXPECT_EQ(now.consumedSeconds, connectedSeconds);
    EXPECT_EQ(server().store().userById(user.userId)->balanceSeconds,
              balanceAtStart - connectedSeconds);

    // Closed: quiet from now, paused a quiet period later by whichever
    // server settles first, and billed up to then.
    live.socket.close();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return second_->sockets().count(id) == 0; }, 10s));
    EXPECT_FALSE(server().store().sessionLease(id));
    for (int round = 0; round < rounds; ++round) advance(SessionSockets::kPingInterval);
    now = session(id);
    EXPECT_EQ(now.status, QStringLiteral("paused"));
    const auto billed = connectedSeconds + server::Metering::kQuietMs / 1000;
    EXPECT_EQ(now.consumedSeconds, billed);
    EXPECT_EQ(server().store().userById(user.userId)->balanceSeconds, balanceAtStart - billed);
}

// Both servers hold a socket of the session; the one that holds the lease
// lets its socket go, and the other takes the lease over at its next sweep,
// so the session never looks quiet.
TEST_F(SharedDatabaseTest, TheOtherHolderTakesTheLeaseOverWhenItsOwnerLetsGo) {
    const auto user = signIn(QStringLiteral("takeover@example.com"));
    const auto id = startSession(user);
    LiveClient first, second;
    ASSERT_TRUE(second.open(secondPort_, id, user.accessToken));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return second_->sockets().count(id) == 1; }, 10s));
    // A second live socket replaces the first on its own server only.
    ASSERT_TRUE(first.open(port_, id, user.accessToken));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return server().sockets().count(id) == 1; }, 10s));
    EXPECT_EQ(server().store().sessionLease(id)->owner, second_->metering().instanceId());

    second.socket.close();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return second_->sockets().count(id) == 0; }, 10s));
    advance(server::VelquorServer::kSweepInterval);
    const auto lease = server().store().sessionLease(id);
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->owner, server().metering().instanceId());
    EXPECT_GT(lease->expiresAtMs, clock_.nowMs());
}

// The connection that listens for answer updates breaks (the database
// restarted, a network fault): it is opened again at the next probe, and
// answers reach the other server's live socket as before.
TEST_F(SharedDatabaseTest, AListeningConnectionThatBreaksIsOpenedAgain) {
    const auto connection = QStringLiteral("instances-test-admin");
    const auto listeners = [&](const QString &statement) {
        QList<qint64> pids;
        auto db = QSqlDatabase::database(connection);
        QSqlQuery query(db);
        EXPECT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
        while (query.next()) pids << query.value(0).toLongLong();
        return pids;
    };
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        server::PostgresStore::openConnection(db, database_.url());
    }
    const auto listening = QStringLiteral(
        "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND query LIKE "
        "'LISTEN %' AND pid <> pg_backend_pid() ORDER BY pid");
    const auto before = listeners(listening);
    EXPECT_EQ(before.size(), 2);
    listeners(
        QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                       "datname = current_database() AND query LIKE 'LISTEN %' AND pid <> "
                       "pg_backend_pid()"));
    advance(server::LiveAnswerRelay::kCleanupInterval);
    const auto after = listeners(listening);
    EXPECT_EQ(after.size(), 2);
    for (const auto pid : after) EXPECT_FALSE(before.contains(pid));
    QSqlDatabase::removeDatabase(connection);

    const auto user = signIn(QStringLiteral("reconnect@example.com"));
    const auto sessionId = startResumeSession(user);
    LiveClient live;
    ASSERT_TRUE(live.open(secondPort_, sessionId, user.accessToken));
    const auto reply = post(QStringLiteral("/api/question"),
                            {{"sessionId", sessionId},
                             {"turnId", "after-reconnect"},
                             {"text", "What is your greatest strength?"},
                             {"speakerRole", "interviewer"}},
                            user.accessToken);
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    const auto answer = reply.json.value(QStringLiteral("answer")).toString();
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] {
            return !live.messages.isEmpty() &&
                   live.messages.last().value(QStringLiteral("answer")).toString() == answer;
        },
        10s));
}

}  // namespace
}  // namespace servertest
