// Two server instances on one PostgreSQL database: this process's server and
// a real velquor-server process beside it.
#include "server_fixture.h"
#include "support/event_loop.h"
#include "test_postgres.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

namespace servertest {
namespace {

using namespace std::chrono_literals;

class InstancesTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (!database_.create()) {
            if (TestPostgresDatabase::required()) {
                FAIL() << "VELQUOR_TEST_POSTGRES is not set: run the tests after "
                          "eval \"$(bash scripts/start-services.sh)\"";
            }
            GTEST_SKIP() << "PostgreSQL is not available (VELQUOR_TEST_POSTGRES unset)";
        }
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
        otherOrigin_ = QStringLiteral("http://127.0.0.1:%1")
                           .arg(listening.match(QString::fromUtf8(output)).captured(1));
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

}  // namespace
}  // namespace servertest
