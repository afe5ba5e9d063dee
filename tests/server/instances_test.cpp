// Two server instances on one PostgreSQL database: this process's server and
// a real velquor-server process beside it; and, where time has to pass, two
// servers in this process on the one virtual clock.
#include "live_answer_relay.h"
#include "secure_random.h"
#include "server_fixture.h"
#include "session_sockets.h"
#include "storage/postgres_store.h"
#include "support/event_loop.h"
#include "test_postgres.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cstdlib>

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

// A velquor-server process on the test database and the real clock, as an
// operator runs another instance.
class ServerProcess {
public:
    ServerProcess() = default;
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;
    ~ServerProcess() { stop(); }

    // Starts it and waits until it listens.
    testing::AssertionResult start(const QUrl &database) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(
            QStringLiteral(VELQUOR_SERVER_BIN),
            {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
             QStringLiteral("--database"), database.toString(), QStringLiteral("--dev-stand-ins")});
        if (!process_.waitForStarted(10000))
            return testing::AssertionFailure() << "velquor-server did not start";
        static const QRegularExpression listening(QStringLiteral("listening on port (\\d+)"));
        QByteArray output;
        QRegularExpressionMatch match;
        const bool listens = testsupport::pumpUntil(
            [&] {
                process_.waitForReadyRead(50);
                output += process_.readAll();
                match = listening.match(QString::fromUtf8(output));
                return match.hasMatch();
            },
            30s);
        if (!listens) return testing::AssertionFailure() << output.constData();
        port_ = quint16(match.captured(1).toUInt());
        return testing::AssertionSuccess();
    }

    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(10000)) process_.kill();
    }

    quint16 port() const { return port_; }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

private:
    QProcess process_;
    quint16 port_ = 0;
};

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
        ASSERT_TRUE(other_.start(database_.url()));
        otherPort_ = other_.port();
        otherOrigin_ = other_.origin();
    }

    void TearDown() override {
        other_.stop();
        ServerTest::TearDown();
    }

    TestPostgresDatabase database_;
    ServerProcess other_;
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

// Two velquor-server processes on one database, both on the real clock; this
// process only talks to them (its own server is not used) and reads the
// database.
class TwoProcessesTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        createOrSkip(database_);
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(first_.start(database_.url()));
        // Not a wait for anything: each process sweeps on a timer of its
        // own from its start, and processes started together sweep within a
        // second of each other, so the second to sweep would find nothing
        // left to charge. Half a period apart, both charge in turn.
        testsupport::pumpFor(server::VelquorServer::kSweepInterval / 2);
        ASSERT_TRUE(second_.start(database_.url()));
        store_ = std::make_unique<server::PostgresStore>(database_.url());
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), kConnection);
        server::PostgresStore::openConnection(db, database_.url());
    }

    void TearDown() override {
        first_.stop();
        second_.stop();
        store_.reset();
        QSqlDatabase::removeDatabase(kConnection);
        ServerTest::TearDown();
    }

    QSqlQuery exec(const QString &statement) {
        QSqlQuery query(QSqlDatabase::database(kConnection));
        EXPECT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
        return query;
    }

    static inline const QString kConnection = QStringLiteral("two-processes-test");
    TestPostgresDatabase database_;
    ServerProcess first_;
    ServerProcess second_;
    std::unique_ptr<server::PostgresStore> store_;
};

// Started and ended through the first process while the second holds the
// live socket; both settle the session in their own sweeps on their own
// timers. Every second between the start and the end is charged once.
TEST_F(TwoProcessesTest, ASessionBilledThroughBothProcessesLosesNoSecondAndCountsNoneTwice) {
    // Each process has one connection of its own for its store: a trigger
    // notes which connection settled the running session and what it
    // charged. Settling names billed_until; a sign of life that a lease
    // renewal records does not.
    exec(
        QStringLiteral("CREATE TABLE settles (backend INTEGER NOT NULL, charged BIGINT NOT NULL)"));
    exec(
        QStringLiteral("CREATE FUNCTION note_settle() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                       "INSERT INTO settles VALUES (pg_backend_pid(), NEW.consumed_seconds - "
                       "OLD.consumed_seconds); RETURN NULL; END $$"));
    exec(QStringLiteral(
        "CREATE TRIGGER note_settle AFTER UPDATE OF billed_until ON sessions FOR EACH ROW "
        "WHEN (OLD.status = 'active' AND NEW.status = 'active') EXECUTE FUNCTION note_settle()"));
    const auto settles = [&] {
        QMap<int, std::pair<int, qint64>> byBackend;  // settles, seconds charged
        auto query = exec(
            QStringLiteral("SELECT backend, count(*), sum(charged) FROM settles GROUP BY backend"));
        while (query.next()) {
            byBackend.insert(query.value(0).toInt(),
                             {query.value(1).toInt(), query.value(2).toLongLong()});
        }
        return byBackend;
    };
    const auto describe = [](const QMap<int, std::pair<int, qint64>> &byBackend) {
        std::string text;
        for (auto it = byBackend.cbegin(); it != byBackend.cend(); ++it) {
            text += " connection " + std::to_string(it.key()) + ": " +
                    std::to_string(it.value().first) + " settles, " +
                    std::to_string(it.value().second) + " s;";
        }
        return text;
    };

    const auto user =
        signIn(QStringLiteral("billed@example.com"), QStringLiteral("Test User"), first_.origin());
    const auto wallet =
        get(first_.origin() + QStringLiteral("/api/billing/wallet"), user.accessToken);
    ASSERT_EQ(wallet.status, 200) << wallet.body.constData();
    const auto balanceAtStart = wallet.json.value(QStringLiteral("balanceSeconds")).toInteger();
    ASSERT_GT(balanceAtStart, 60);
    // A draft as a resume upload leaves it, written straight to the
    // database: the upload itself is not what this test is about.
    server::SessionRecord draft;
    draft.id = QStringLiteral("sess_") + server::secure_random::urlSafe(24);
    draft.userId = user.userId;
    draft.status = server::SessionStatus::Draft;
    draft.studentName = QStringLiteral("Student");
    draft.profileJson = "{}";
    draft.createdAtMs = QDateTime::currentMSecsSinceEpoch();
    store_->insertSession(draft);
    const auto started = post(first_.origin() + QStringLiteral("/api/session/start"),
                              {{"sessionId", draft.id}}, user.accessToken);
    ASSERT_EQ(started.status, 200) << started.body.constData();
    ASSERT_EQ(started.json.value(QStringLiteral("status")).toString(), QStringLiteral("active"));
    LiveClient live;
    ASSERT_TRUE(live.open(second_.port(), draft.id, user.accessToken));

    // Real time passes until both processes have settled the running
    // session at least twice and 11 s are charged: more than two sweep
    // periods of each. Read a few times a second, not in a tight loop that
    // would compete with the sweeps for the session's row.
    qint64 charged = 0;
    decltype(settles()) byBackend;
    const auto sweptTwiceByBoth = [&] {
        charged = store_->sessionById(draft.id)->consumedSeconds;
        byBackend = settles();
        return charged >= 11 && byBackend.size() == 2 &&
               std::all_of(byBackend.cbegin(), byBackend.cend(),
                           [](const auto &entry) { return entry.first >= 2; });
    };
    QDeadlineTimer deadline(60s);
    while (!sweptTwiceByBoth() && !deadline.hasExpired()) testsupport::pumpFor(250ms);
    ASSERT_TRUE(sweptTwiceByBoth()) << charged << " s charged;" << describe(byBackend);
    ASSERT_EQ(store_->sessionById(draft.id)->status, server::SessionStatus::Active);
    EXPECT_TRUE(live.connected && !live.disconnected);

    const auto ended = post(first_.origin() + QStringLiteral("/api/session/end"),
                            {{"sessionId", draft.id}}, user.accessToken);
    ASSERT_EQ(ended.status, 200) << ended.body.constData();
    const auto session = *store_->sessionById(draft.id);
    ASSERT_EQ(session.status, server::SessionStatus::Ended);
    ASSERT_TRUE(session.startedAtMs && session.endedAtMs);
    const auto billed = session.consumedSeconds;
    EXPECT_EQ(ended.json.value(QStringLiteral("sessionConsumedSeconds")).toInteger(), billed);
    // Charged in whole seconds: the part of a second before the end stays
    // uncharged, and a part-second at either end may round either way. Off
    // by more than a second is a second lost or charged twice.
    const auto connectedMs = *session.endedAtMs - *session.startedAtMs;
    EXPECT_LE(std::abs(billed * 1000 - connectedMs), 1000)
        << billed << " s charged for " << connectedMs << " ms;" << describe(settles());
    // The wallet fell by exactly what the session was charged, as stored and
    // as either process answers.
    EXPECT_EQ(store_->userById(user.userId)->balanceSeconds, balanceAtStart - billed);
    for (const auto *process : {&first_, &second_}) {
        const auto after =
            get(process->origin() + QStringLiteral("/api/billing/wallet"), user.accessToken);
        EXPECT_EQ(after.json.value(QStringLiteral("balanceSeconds")).toInteger(),
                  balanceAtStart - billed)
            << after.body.constData();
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
    EXPECT_EQ(now.status, server::SessionStatus::Active);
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
    EXPECT_EQ(now.status, server::SessionStatus::Paused);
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
