// The store's migrations against databases that earlier releases left behind.
// The fixtures are sqlite3 dumps of such databases, loaded with the sqlite3
// program itself so that the test shares no code with the migrations.
#include "storage/sqlite_store.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the sqlite3 program on database with input on its standard input; its
// output, or the failure as a test failure.
QString sqlite3(const QString &database, const QByteArray &input) {
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), database});
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << "sqlite3 did not start (is it installed?)";
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        ADD_FAILURE() << "sqlite3 failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Every table, index and trigger as SQLite keeps its definition.
QString schemaOf(const QString &database) {
    return sqlite3(database,
                   "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name;");
}

class SqliteStoreTest : public ::testing::Test {
protected:
    // A database file made from one of the fixture dumps.
    QString fromDump(const char *dump) {
        QFile file(QStringLiteral(VELQUOR_STORE_FIXTURES "/") + QLatin1String(dump));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << dump;
        const QString path = dir.filePath(QLatin1String(dump) + QStringLiteral(".sqlite3"));
        sqlite3(path, file.readAll());
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(SqliteStoreTest, AnEarlierReleasesDatabaseOpensWithItsDataAndTheLatestSchema) {
    ASSERT_TRUE(dir.isValid());
    const QString fresh = dir.filePath(QStringLiteral("fresh.sqlite3"));
    { server::SqliteStore store(fresh); }

    struct Case {
        const char *dump;
        int version;
    };
    for (const Case &c : {Case{"store_schema2.sql", 2}, Case{"store_schema3.sql", 3}}) {
        SCOPED_TRACE(c.dump);
        const QString path = fromDump(c.dump);
        ASSERT_EQ(sqlite3(path, "PRAGMA user_version;").trimmed().toInt(), c.version);
        {
            server::SqliteStore store(path);
            EXPECT_EQ(store.schemaVersion(), server::SqlStore::latestSchemaVersion());
            const auto user = store.userById(QStringLiteral("usr_ada"));
            ASSERT_TRUE(user);
            EXPECT_EQ(user->balanceSeconds, 3600);
            EXPECT_EQ(store.walletEntriesOfUser(QStringLiteral("usr_ada")).size(), 1);
            const auto token = store.tokenByAccessHash(QByteArray("\x01", 1));
            ASSERT_TRUE(token);
            // A token from before families is a family of its own.
            EXPECT_EQ(token->familyId, QStringLiteral("tok_1"));
            EXPECT_EQ(token->familyExpiresAtMs, 1702592000000);
            const auto session = store.sessionById(QStringLiteral("sess_1"));
            ASSERT_TRUE(session);
            EXPECT_EQ(session->consumedSeconds, 600);
            // Status and speaker names as earlier releases wrote them.
            EXPECT_EQ(session->status, server::SessionStatus::Ended);
            const auto turns = store.turnsOfSession(QStringLiteral("sess_1"));
            ASSERT_EQ(turns.size(), 1);
            EXPECT_EQ(turns.first().speaker, server::Speaker::Interviewer);
            EXPECT_TRUE(store.answerOfTurn(QStringLiteral("sess_1"), QStringLiteral("turn_1")));
        }
        // Tables, columns and indexes exactly as a new database gets them.
        EXPECT_EQ(schemaOf(path), schemaOf(fresh));
    }
}

// A status or a speaker this build has no name for is a damaged row: reading
// it fails rather than passing it on as some other status or as the candidate.
TEST_F(SqliteStoreTest, AnUnknownStatusOrSpeakerInTheDatabaseIsAStoreError) {
    ASSERT_TRUE(dir.isValid());
    const QString path = fromDump("store_schema3.sql");
    { server::SqliteStore migrated(path); }
    sqlite3(path,
            "UPDATE sessions SET status = 'archived' WHERE id = 'sess_1';"
            "UPDATE turns SET speaker = 'moderator' WHERE turn_id = 'turn_1';");
    server::SqliteStore store(path);
    EXPECT_THROW(store.sessionById(QStringLiteral("sess_1")), server::StoreError);
    EXPECT_THROW(store.sessionsOfUser(QStringLiteral("usr_ada")), server::StoreError);
    EXPECT_THROW(store.turnsOfSession(QStringLiteral("sess_1")), server::StoreError);
}

}  // namespace
