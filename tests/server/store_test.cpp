// The Store's behaviour, one table of cases run against both databases:
// SQLite in a temporary folder and PostgreSQL in a fresh database of the
// cluster that scripts/start-services.sh starts (VELQUOR_TEST_POSTGRES).
#include "metering.h"
#include "storage/postgres_store.h"
#include "storage/sqlite_store.h"
#include "support/virtual_clock.h"
#include "test_postgres.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using server::SqlStore;

// The typed tests ask three things of a database type: a kName, a create() that tells whether it
// can be used, and an open() that may be called more than once. The folder is a member, so the
// file in it lasts as long as this object and is removed with it.
struct SqliteDatabase {
    static constexpr const char *kName = "SQLite";
    QTemporaryDir dir;

    // Nothing is made here: QTemporaryDir tried to create its folder when it was constructed, and
    // this reports whether that worked.
    bool create() { return dir.isValid(); }
    // Each call is a further store on the same file, so what one writes another can read. The
    // two-connection tests depend on that.
    std::unique_ptr<SqlStore> open() {
        return std::make_unique<server::SqliteStore>(dir.filePath(QStringLiteral("store.sqlite3")));
    }
};

// create() and url() come from the base. As with SQLite, each open() is a separate store on one
// and the same database.
struct PostgresDatabase : servertest::TestPostgresDatabase {
    static constexpr const char *kName = "PostgreSQL";
    std::unique_ptr<SqlStore> open() { return std::make_unique<server::PostgresStore>(url()); }
};

template <typename Database>
class StoreTest : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so no test sees another's rows. FAIL and
    // GTEST_SKIP both return from here with store_ still null, and googletest then leaves out the
    // test body, which is why the tests dereference store_ unchecked.
    void SetUp() override {
        if (!database_.create()) {
            // CI must exercise both stores; elsewhere a missing cluster only
            // means this part was not run.
            if (servertest::TestPostgresDatabase::required()) {
                FAIL() << "VELQUOR_TEST_POSTGRES is not set: run the tests after "
                          "eval \"$(bash scripts/start-services.sh)\"";
            }
            GTEST_SKIP() << Database::kName << " is not available (VELQUOR_TEST_POSTGRES unset)";
        }
        store_ = database_.open();
    }

    server::UserRecord addUser(const QString &id, qint64 balance = 3600) {
        server::UserRecord user{id,
                                id + QStringLiteral("@example.com"),
                                QStringLiteral("Ada"),
                                QStringLiteral("ref_") + id,
                                balance,
                                1000};
        store_->insertUser(user);
        return user;
    }
    // Returns the record as it was inserted, so a test can change a few fields and hand it to
    // updateSession without reading it back first.
    server::SessionRecord addSession(const QString &id, const QString &userId,
                                     server::SessionStatus status = server::SessionStatus::Active) {
        server::SessionRecord session;
        session.id = id;
        session.userId = userId;
        session.status = status;
        session.studentName = QStringLiteral("");
        session.profileJson = "{}";
        session.createdAtMs = 2000;
        store_->insertSession(session);
        return session;
    }

    // The order of these two members matters: members are destroyed in reverse, so the store is
    // gone before the database it works on is removed.
    Database database_;
    std::unique_ptr<SqlStore> store_;
};

using Databases = ::testing::Types<SqliteDatabase, PostgresDatabase>;
// Puts the database's name into the test names, as in StoreTest/SQLite, where googletest would
// otherwise show only the type's index.
struct DatabaseNames {
    template <typename T>
    static std::string GetName(int) {
        return T::kName;
    }
};
TYPED_TEST_SUITE(StoreTest, Databases, DatabaseNames);

TYPED_TEST(StoreTest, RecordsComeBackAsStoredWithNullsBytesAndUnicode) {
    // The body is compiled as a member of a class template, so the fixture's members are found
    // only through this->.
    auto &store = *this->store_;
    EXPECT_EQ(store.schemaVersion(), SqlStore::latestSchemaVersion());
    this->addUser(QStringLiteral("usr_1"));
    // Hashes are raw bytes: zeros and high bytes must survive.
    const QByteArray access("\x00\xff\x01 hash", 9);
    // The lengths are spelled out because a QByteArray made from a bare literal stops at the first
    // zero byte: this one would shrink to one byte, and access to none. The 9 of access counts its
    // eight written bytes and the literal's closing zero.
    const QByteArray refresh("\xfe\x00\x7f", 3);
    store.insertToken({QStringLiteral("tok_1"), QStringLiteral("usr_1"), access, refresh, 10, 20,
                       std::nullopt, QStringLiteral("fam_1"), 30});
    const auto token = store.tokenByAccessHash(access);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->refreshHash, refresh);
    EXPECT_FALSE(token->revokedAtMs);
    EXPECT_EQ(token->familyExpiresAtMs, 30);
    EXPECT_TRUE(store.tokenByRefreshHash(refresh));
    // The two hashes are looked up separately: a refresh hash offered as an access hash finds
    // nothing, though the same token holds it.
    EXPECT_FALSE(store.tokenByAccessHash(refresh));
    store.revokeTokenFamily(QStringLiteral("fam_1"), 99);
    // A revoked token is still found, only marked with the time, so a caller has to look at
    // revokedAtMs and not just at whether there is a token.
    EXPECT_EQ(store.tokenByAccessHash(access)->revokedAtMs, 99);

    auto session = this->addSession(QStringLiteral("sess_1"), QStringLiteral("usr_1"));
    session.profileJson = QStringLiteral("{\"name\":\"Zoë 李\"}").toUtf8();
    session.startedAtMs = 5000;
    session.consumedSeconds = 42;
    store.updateSession(session);
    const auto read = store.sessionById(QStringLiteral("sess_1"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->profileJson, session.profileJson);
    EXPECT_EQ(read->startedAtMs, 5000);
    // Never set, so it must come back as no value rather than as zero, which would read as a real
    // time.
    EXPECT_FALSE(read->endedAtMs);
    EXPECT_EQ(read->consumedSeconds, 42);

    store.insertConsent(
        {QStringLiteral("usr_1"), QStringLiteral("v2"), true, true, false, true, 7});
    const auto consents = store.consentsOfUser(QStringLiteral("usr_1"));
    ASSERT_EQ(consents.size(), 1);
    EXPECT_TRUE(consents[0].termsAccepted);
    // The record holds both true and false flags, so mixing up these two columns would show.
    EXPECT_FALSE(consents[0].aiAccepted);

    // UTF-8 bytes, not characters: the document quota is in bytes.
    store.insertDocument({QStringLiteral("sess_1"), 0, QStringLiteral("resume"),
                          QStringLiteral("cv.txt"), QStringLiteral("é李")});
    // é takes two bytes and 李 three, which makes 5; counting characters would give 2. The kind and
    // the file name are not counted.
    EXPECT_EQ(store.documentBytesOfUser(QStringLiteral("usr_1")), 5);
}

TYPED_TEST(StoreTest, OnceOnlyOperationsSucceedOnceAndKeepInsertionOrder) {
    auto &store = *this->store_;
    this->addUser(QStringLiteral("usr_1"));
    this->addSession(QStringLiteral("sess_1"), QStringLiteral("usr_1"));
    // Same instant: the order of insertion decides.
    for (const char *turn : {"t3", "t1", "t2"}) {
        // All three turns carry the time 50, and their ids are not in alphabetical order, so
        // neither the time nor the id can produce the expected sequence by chance.
        EXPECT_TRUE(store.insertTurn({QStringLiteral("sess_1"), QLatin1String(turn),
                                      server::Speaker::Interviewer, QStringLiteral("q"), 50}));
    }
    // The id alone decides, within its session: another text and a later time do not make it a new
    // turn. The order read below also shows that the refused insert neither added a row nor moved
    // t1.
    EXPECT_FALSE(store.insertTurn({QStringLiteral("sess_1"), QStringLiteral("t1"),
                                   server::Speaker::Interviewer, QStringLiteral("again"), 60}));
    QStringList order;
    for (const auto &turn : store.turnsOfSession(QStringLiteral("sess_1"))) order << turn.turnId;
    EXPECT_EQ(order, (QStringList{"t3", "t1", "t2"}));
    const server::AnswerRecord answer{QStringLiteral("sess_1"), QStringLiteral("t1"),
                                      QStringLiteral("q"),      QStringLiteral("a"),
                                      QStringLiteral("f"),      70};
    EXPECT_TRUE(store.insertAnswer(answer));
    EXPECT_FALSE(store.insertAnswer(answer));
    // A typed answer with its sources and the judge's verdict; an old row's
    // verdict is unknown.
    auto typed = answer;
    typed.turnId = QStringLiteral("t2");
    typed.typed = true;
    typed.sourcesJson = QByteArrayLiteral(R"([{"document":"cv","line":2,"text":"Lead – café"}])");
    typed.judgeIsQuestion = true;
    typed.judgeShouldAnswer = false;
    EXPECT_TRUE(store.insertAnswer(typed));
    const auto kept = store.answerOfTurn(QStringLiteral("sess_1"), QStringLiteral("t2"));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->typed);
    // Compared byte for byte, so the JSON must be kept as it was written. A column type that
    // normalises it, as PostgreSQL's jsonb does, would fail here.
    EXPECT_EQ(kept->sourcesJson, typed.sourcesJson);
    EXPECT_EQ(kept->judgeIsQuestion, std::optional<bool>(true));
    // Compared with a filled optional on purpose: EXPECT_FALSE on the optional itself tests only
    // for presence, so it would accept an unknown verdict as a verdict of false.
    EXPECT_EQ(kept->judgeShouldAnswer, std::optional<bool>(false));
    const auto old = store.answerOfTurn(QStringLiteral("sess_1"), QStringLiteral("t1"));
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->typed);
    EXPECT_EQ(old->sourcesJson, QByteArrayLiteral("[]"));
    // Here presence is what is tested: no verdict was given, so none may be read back.
    EXPECT_FALSE(old->judgeShouldAnswer);

    // One correction of each kind per turn.
    const server::CorrectionRecord correction{QStringLiteral("usr_1"),
                                              QStringLiteral("sess_1"),
                                              QStringLiteral("t2"),
                                              QStringLiteral("not_a_question"),
                                              true,
                                              std::nullopt,
                                              80};
    EXPECT_TRUE(store.insertCorrection(correction));
    EXPECT_FALSE(store.insertCorrection(correction));
    auto answerNow = correction;
    answerNow.kind = QStringLiteral("answer_now");
    // Same user, session and turn but another kind, so it is accepted: the kind is part of what
    // makes a correction unique.
    EXPECT_TRUE(store.insertCorrection(answerNow));
    const auto corrections = store.correctionsOfUser(QStringLiteral("usr_1"));
    ASSERT_EQ(corrections.size(), 2);
    // Both corrections have the time 80 and answer_now sorts first by name, so this position can
    // only come from the order of insertion.
    EXPECT_EQ(corrections[0].kind, QStringLiteral("not_a_question"));
    EXPECT_EQ(corrections[0].judgeIsQuestion, std::optional<bool>(true));
    EXPECT_FALSE(corrections[0].judgeShouldAnswer);
    EXPECT_EQ(store.correctionsOfSession(QStringLiteral("sess_1")).size(), 2);

    // Answer updates read back in sequence order from any point, a repeated
    // one left as it was; old ones are removed by age.
    for (int sequence : {2, 1, 3}) {
        // The times are 101 to 103, matching the sequence numbers and not the order of insertion;
        // the removal by age below relies on them.
        store.insertLiveDelta({QStringLiteral("sess_1"), QStringLiteral("t1"), sequence,
                               QStringLiteral("q"), QString::number(sequence), 100 + sequence});
    }
    // Neither the text nor the time of the first update 2 may change. A new text would show as
    // 2=again; a new time of 200 would let the row survive the deletion before 104.
    store.insertLiveDelta({QStringLiteral("sess_1"), QStringLiteral("t1"), 2, QStringLiteral("q"),
                           QStringLiteral("again"), 200});
    // Sequence numbers count per turn, so this 1 does not collide with the 1 of t1.
    store.insertLiveDelta({QStringLiteral("sess_1"), QStringLiteral("t2"), 1, QStringLiteral("q"),
                           QStringLiteral("other turn"), 200});
    QStringList answers;
    for (const auto &delta :
         store.liveDeltasAfter(QStringLiteral("sess_1"), QStringLiteral("t1"), 1))
        answers << QString::number(delta.sequence) + u'=' + delta.answer;
    // The starting point is exclusive: after 1 come 2 and 3. Update 1 itself is left out.
    EXPECT_EQ(answers, (QStringList{"2=2", "3=3"}));
    // Removes 101, 102 and 103, all of t1, and leaves the update of t2 at 200.
    store.deleteLiveDeltasBefore(104);
    EXPECT_TRUE(store.liveDeltasAfter(QStringLiteral("sess_1"), QStringLiteral("t1"), 0).isEmpty());
    EXPECT_EQ(store.liveDeltasAfter(QStringLiteral("sess_1"), QStringLiteral("t2"), 0).size(), 1);

    store.insertAuthRequest({QStringLiteral("req_1"),
                             QStringLiteral("challenge"),
                             QStringLiteral("linux"),
                             1,
                             100,
                             {},
                             std::nullopt});
    EXPECT_TRUE(store.approveAuthRequest(QStringLiteral("req_1"), QStringLiteral("usr_1")));
    EXPECT_FALSE(store.approveAuthRequest(QStringLiteral("req_1"), QStringLiteral("usr_1")));
    EXPECT_TRUE(store.consumeAuthRequest(QStringLiteral("req_1"), 5));
    // Approving and consuming each return true to one call only, so a single approval cannot be
    // used twice.
    EXPECT_FALSE(store.consumeAuthRequest(QStringLiteral("req_1"), 6));

    store.insertCheckout({QStringLiteral("chk_1"), QStringLiteral("usr_1"), 30, 1, 100, {}});
    EXPECT_TRUE(store.markCheckoutPaid(QStringLiteral("chk_1"), 9));
    // Only the first call gets true, so a caller can tie a one-time effect to that result even
    // when the same payment is reported again.
    EXPECT_FALSE(store.markCheckoutPaid(QStringLiteral("chk_1"), 10));
}

// A session's lease: one owner at a time, renewed by its owner, taken over
// only once expired, given up only by its owner, gone with its session.
TYPED_TEST(StoreTest, SessionLeaseHasOneOwnerUntilItExpires) {
    auto &store = *this->store_;
    this->addUser(QStringLiteral("usr_1"));
    this->addSession(QStringLiteral("sess_1"), QStringLiteral("usr_1"));
    const auto id = QStringLiteral("sess_1");
    const auto a = QStringLiteral("instance-a");
    const auto b = QStringLiteral("instance-b");
    // The rows refer to a and b instead of copying them, so those strings must outlive the table.
    // Owner and expires describe the lease after the step, whether it was taken or refused.
    struct Step {
        const char *what;
        const QString &who;
        qint64 now;
        qint64 until;
        bool taken;
        const QString &owner;  // afterwards
        qint64 expires;
    };
    // The steps build on each other and must stay in this order. The edge is exact: a lease that
    // runs to 50000 still holds at 49999 and is free at 50000. A refused attempt leaves both
    // fields alone, so b's 79999 is never stored.
    const Step steps[] = {
        {"a takes the free lease", a, 1000, 31000, true, a, 31000},
        {"b is refused while it runs", b, 2000, 32000, false, a, 31000},
        {"a renews it", a, 20000, 50000, true, a, 50000},
        {"b is refused just before it expires", b, 49999, 79999, false, a, 50000},
        {"b takes over once it expired", b, 50000, 80000, true, b, 80000},
        {"a is refused now", a, 51000, 81000, false, b, 80000},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(store.takeSessionLease(id, step.who, step.now, step.until), step.taken);
        const auto lease = store.sessionLease(id);
        ASSERT_TRUE(lease);
        EXPECT_EQ(lease->owner, step.owner);
        EXPECT_EQ(lease->expiresAtMs, step.expires);
    }
    // a lost the lease to b at 50000, so its late release must not take away b's.
    store.releaseSessionLease(id, a);
    EXPECT_TRUE(store.sessionLease(id));
    store.releaseSessionLease(id, b);
    EXPECT_FALSE(store.sessionLease(id));
    // At 60000 b's lease would still have run until 80000; a gets it only because b gave it up.
    EXPECT_TRUE(store.takeSessionLease(id, a, 60000, 90000));

    store.noteSessionSeen(id, 7000);
    store.noteSessionSeen(id, 5000);  // an older sign of life changes nothing
    EXPECT_EQ(store.sessionById(id)->lastSeenMs, 7000);
    store.deleteSession(id);
    EXPECT_FALSE(store.sessionLease(id));
}

TYPED_TEST(StoreTest, FailedTransactionLeavesNothingAndDeletingAUserCascades) {
    auto &store = *this->store_;
    this->addUser(QStringLiteral("usr_1"));
    // The exception has to reach the caller with its own type after the rollback. Without the
    // rollback the balance below would be 3000.
    EXPECT_THROW(store.transaction([&] {
        store.adjustBalance(QStringLiteral("usr_1"), -600);
        throw std::runtime_error("abandoned");
    }),
                 std::runtime_error);
    EXPECT_EQ(store.userById(QStringLiteral("usr_1"))->balanceSeconds, 3600);
    // The balance never goes below zero, whatever a caller asks.
    EXPECT_THROW(store.adjustBalance(QStringLiteral("usr_1"), -7200), server::StoreError);

    this->addSession(QStringLiteral("sess_1"), QStringLiteral("usr_1"));
    store.insertCheckout({QStringLiteral("chk_1"), QStringLiteral("usr_1"), 30, 1, 100, {}});
    store.deleteUser(QStringLiteral("usr_1"));
    EXPECT_FALSE(store.sessionById(QStringLiteral("sess_1")));
    const auto checkout = store.checkoutById(QStringLiteral("chk_1"));
    ASSERT_TRUE(checkout);  // kept for bookkeeping, without the person
    EXPECT_TRUE(checkout->userId.isEmpty());
}

// Two server processes charging one session: each works through its own
// connection, and every read-then-write runs in a transaction. None of the
// increments may be lost.
TYPED_TEST(StoreTest, ConcurrentReadModifyWriteOnTwoConnectionsLosesNoUpdate) {
    // Far more than the 80 seconds charged below, so the refusal of a negative balance cannot be
    // what makes a round fail.
    this->addUser(QStringLiteral("usr_1"), 100000);
    this->addSession(QStringLiteral("sess_1"), QStringLiteral("usr_1"));
    constexpr int kRounds = 40;
    // An exception that left a thread's function would end the whole program, so each thread
    // catches its own and the main thread checks the count after both have joined.
    std::atomic<int> failures = 0;
    auto charge = [&] {
        try {
            // Opened inside the thread, so each connection is used only by the thread that made
            // it, and not through the fixture's store_.
            auto store = this->database_.open();
            for (int i = 0; i < kRounds; ++i) {
                store->transaction([&] {
                    auto session = store->sessionById(QStringLiteral("sess_1"));
                    // Widens the gap between reading and writing. If both threads could read 5
                    // here, both would write 6 and one second would be lost, since updateSession
                    // writes back the value computed from the earlier read.
                    std::this_thread::yield();
                    session->consumedSeconds += 1;
                    store->updateSession(*session);
                    store->adjustBalance(QStringLiteral("usr_1"), -1);
                });
            }
        } catch (const std::exception &) {
            ++failures;
        }
    };
    std::thread first(charge);
    std::thread second(charge);
    first.join();
    second.join();
    // Zero failures also means that a transaction held up by the other connection must not surface
    // as an exception to the caller.
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(this->store_->sessionById(QStringLiteral("sess_1"))->consumedSeconds, 2 * kRounds);
    EXPECT_EQ(this->store_->userById(QStringLiteral("usr_1"))->balanceSeconds,
              100000 - 2 * kRounds);
}

// Metering on two instances: the second holds a copy of the session read
// before the first charged it, then pauses it. The seconds the first charged
// are not charged again.
TYPED_TEST(StoreTest, MeteringThroughTwoInstancesChargesEachSecondOnce) {
    // Both meterings share this clock, which the test moves by hand, so the seconds charged are
    // exact and do not depend on how long the test runs.
    testsupport::VirtualClock clock;
    auto otherStore = this->database_.open();
    server::Metering first(*this->store_, clock);
    server::Metering second(*otherStore, clock);
    this->addUser(QStringLiteral("usr_1"), 3600);
    auto session = this->addSession(QStringLiteral("sess_1"), QStringLiteral("usr_1"),
                                    server::SessionStatus::Draft);
    session = first.start(session);
    // Taken after the start but before any charge, so it knows nothing of the 30 seconds that
    // settleAll books next.
    const auto staleCopy = *otherStore->sessionById(QStringLiteral("sess_1"));
    clock.advance(std::chrono::seconds(30));
    first.settleAll();
    clock.advance(std::chrono::seconds(10));
    // By now 40 seconds have passed and 30 are paid, so only 10 are due. Going by the stale copy
    // would charge all 40 again and leave 3530 instead of 3560.
    second.pause(staleCopy);
    // Read through the first store, so the pause made over the other connection has to be visible
    // here too.
    const auto stored = this->store_->sessionById(QStringLiteral("sess_1"));
    EXPECT_EQ(stored->status, server::SessionStatus::Paused);
    EXPECT_EQ(stored->consumedSeconds, 40);
    EXPECT_EQ(this->store_->userById(QStringLiteral("usr_1"))->balanceSeconds, 3600 - 40);
}

}  // namespace
