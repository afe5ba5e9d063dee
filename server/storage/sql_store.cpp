#include "sql_store.h"

#include <QAtomicInteger>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <vector>

namespace server {

namespace {

// Each migration moves the schema one version up: its statements run in order
// inside one transaction, one statement per entry because QSqlQuery runs one
// at a time. Migrations are never edited once released; a change is a new one.
// They are written once for both databases; the few words that differ are
// dialect terms in double braces (SqlStore::term), which give SQLite exactly
// the schema its earlier releases created.
const std::vector<std::vector<const char *>> kMigrations = {
    {
        R"sql(CREATE TABLE users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL,
    referral_code TEXT NOT NULL UNIQUE,
    balance_seconds {{int}} NOT NULL DEFAULT 0 CHECK (balance_seconds >= 0),
    created_at {{int}} NOT NULL
))sql",
        R"sql(CREATE TABLE wallet_entries (
    id {{serial}},
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    seconds {{int}} NOT NULL,
    reference TEXT NOT NULL DEFAULT '',
    created_at {{int}} NOT NULL
))sql",
        "CREATE INDEX wallet_entries_user ON wallet_entries(user_id)",
        R"sql(CREATE TABLE auth_requests (
    id TEXT PRIMARY KEY,
    code_challenge TEXT NOT NULL,
    platform TEXT NOT NULL,
    created_at {{int}} NOT NULL,
    expires_at {{int}} NOT NULL,
    approved_user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
    consumed_at {{int}}
))sql",
        R"sql(CREATE TABLE tokens (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    access_hash {{blob}} NOT NULL UNIQUE,
    refresh_hash {{blob}} NOT NULL UNIQUE,
    access_expires_at {{int}} NOT NULL,
    refresh_expires_at {{int}} NOT NULL,
    revoked_at {{int}}
))sql",
        "CREATE INDEX tokens_user ON tokens(user_id)",
        R"sql(CREATE TABLE sessions (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    status TEXT NOT NULL,
    student_name TEXT NOT NULL DEFAULT '',
    profile TEXT NOT NULL DEFAULT '{}',
    created_at {{int}} NOT NULL,
    started_at {{int}},
    ended_at {{int}},
    consumed_seconds {{int}} NOT NULL DEFAULT 0,
    billed_until {{int}} NOT NULL DEFAULT 0,
    last_seen {{int}} NOT NULL DEFAULT 0
))sql",
        "CREATE INDEX sessions_user ON sessions(user_id)",
        "CREATE INDEX sessions_status ON sessions(status)",
        R"sql(CREATE TABLE turns (
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    turn_id TEXT NOT NULL,
    speaker TEXT NOT NULL,
    text TEXT NOT NULL,
    created_at {{int}} NOT NULL,{{insertion_order}}
    PRIMARY KEY (session_id, turn_id)
))sql",
        R"sql(CREATE TABLE consents (
    id {{serial}},
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    policy_version TEXT NOT NULL,
    terms_accepted {{int}} NOT NULL,
    privacy_accepted {{int}} NOT NULL,
    ai_accepted {{int}} NOT NULL,
    voice_accepted {{int}} NOT NULL,
    accepted_at {{int}} NOT NULL
))sql",
        "CREATE INDEX consents_user ON consents(user_id)",
        // Purchases outlive the account that made them, for bookkeeping, but the
        // link to the person is cut when the account goes.
        R"sql(CREATE TABLE checkouts (
    id TEXT PRIMARY KEY,
    user_id TEXT REFERENCES users(id) ON DELETE SET NULL,
    minutes {{int}} NOT NULL,
    created_at {{int}} NOT NULL,
    expires_at {{int}} NOT NULL,
    paid_at {{int}}
))sql",
        "CREATE INDEX checkouts_user ON checkouts(user_id)",
        R"sql(CREATE TABLE referrals (
    referred_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    referrer_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at {{int}} NOT NULL,
    rewarded_at {{int}}
))sql",
        "CREATE INDEX referrals_referrer ON referrals(referrer_id)",
        R"sql(CREATE TABLE feedback (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    session_id TEXT,
    category TEXT NOT NULL,
    comment TEXT NOT NULL,
    question TEXT NOT NULL,
    answer TEXT NOT NULL,
    created_at {{int}} NOT NULL
))sql",
        "CREATE INDEX feedback_user ON feedback(user_id)",
    },
    {
        R"sql(CREATE TABLE answers (
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    turn_id TEXT NOT NULL,
    question TEXT NOT NULL,
    answer TEXT NOT NULL,
    fingerprint TEXT NOT NULL,
    created_at {{int}} NOT NULL,{{insertion_order}}
    PRIMARY KEY (session_id, turn_id)
))sql",
        R"sql(CREATE TABLE session_documents (
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    position {{int}} NOT NULL,
    kind TEXT NOT NULL,
    name TEXT NOT NULL,
    text TEXT NOT NULL,
    PRIMARY KEY (session_id, position)
))sql",
    },
    // Refresh-token families; a token from before them is a family of its own.
    {
        "ALTER TABLE tokens ADD COLUMN family_id TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE tokens ADD COLUMN family_expires_at {{int}} NOT NULL DEFAULT 0",
        "UPDATE tokens SET family_id = id, family_expires_at = refresh_expires_at",
        "CREATE INDEX tokens_family ON tokens(family_id)",
    },
    // Answer updates on their way to another server process's live socket.
    {
        R"sql(CREATE TABLE live_deltas (
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    turn_id TEXT NOT NULL,
    sequence {{int}} NOT NULL,
    question TEXT NOT NULL,
    answer TEXT NOT NULL,
    created_at {{int}} NOT NULL,
    PRIMARY KEY (session_id, turn_id, sequence)
))sql",
        "CREATE INDEX live_deltas_created ON live_deltas(created_at)",
    },
    // Which server process holds a session's sockets.
    {
        R"sql(CREATE TABLE session_leases (
    session_id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
    owner TEXT NOT NULL,
    expires_at {{int}} NOT NULL
))sql",
    },
};

QVariant optionalValue(const std::optional<qint64> &value) {
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::LongLong));
}

std::optional<qint64> optionalInt(const QVariant &value) {
    if (value.isNull()) return std::nullopt;
    return value.toLongLong();
}

QVariant nullableText(const QString &text) {
    return text.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(text);
}

}  // namespace

SqlStore::SqlStore(const QString &driver) {
    static QAtomicInteger<int> counter;
    connectionName_ = QStringLiteral("velquor-store-%1").arg(counter.fetchAndAddRelaxed(1));
    QSqlDatabase::addDatabase(driver, connectionName_);
}

SqlStore::~SqlStore() {
    {
        auto db = QSqlDatabase::database(connectionName_, false);
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

QSqlDatabase SqlStore::database() const {
    return QSqlDatabase::database(connectionName_, false);
}

QString SqlStore::expand(const QString &sql) const {
    if (!sql.contains(QStringLiteral("{{"))) return sql;
    static const QRegularExpression termPattern(QStringLiteral("\\{\\{(\\w+)\\}\\}"));
    QString out;
    qsizetype last = 0;
    for (auto it = termPattern.globalMatch(sql); it.hasNext();) {
        const auto match = it.next();
        out += QStringView(sql).mid(last, match.capturedStart() - last);
        out += term(match.captured(1));
        last = match.capturedEnd();
    }
    out += QStringView(sql).mid(last);
    return out;
}

SqlStore::Query SqlStore::run(const QString &sql, const QVariantList &params) {
    QSqlQuery query(database());
    // Statements without parameters (the schema's, the pragmas) run as they
    // are: PostgreSQL prepares only queries and changes of rows, not DDL.
    // Every statement that takes a value binds it.
    if (params.isEmpty()) {
        if (!query.exec(expand(sql))) {
            throw StoreError("SQL failed: " + query.lastError().text().toStdString());
        }
        return Query(std::move(query));
    }
    if (!query.prepare(expand(sql))) {
        throw StoreError("SQL prepare failed: " + query.lastError().text().toStdString());
    }
    for (const auto &param : params) query.addBindValue(param);
    if (!query.exec()) {
        throw StoreError("SQL failed: " + query.lastError().text().toStdString());
    }
    return Query(std::move(query));
}

int SqlStore::latestSchemaVersion() {
    return int(kMigrations.size());
}

void SqlStore::migrate() {
    const int target = int(kMigrations.size());
    for (int version = schemaVersion(); version < target; ++version) {
        transaction([&] {
            for (const char *statement : kMigrations[std::size_t(version)])
                run(QString::fromUtf8(statement));
            setSchemaVersion(version + 1);
        });
    }
}

void SqlStore::transaction(const std::function<void()> &work) {
    auto db = database();
    if (transactionDepth_ > 0) {
        ++transactionDepth_;
        try {
            work();
        } catch (...) {
            --transactionDepth_;
            throw;
        }
        --transactionDepth_;
        return;
    }
    if (const auto begin = term(QStringLiteral("begin")); !begin.isEmpty()) {
        run(begin);
    } else if (!db.transaction()) {
        throw StoreError("Could not begin a transaction");
    }
    transactionDepth_ = 1;
    try {
        work();
    } catch (...) {
        transactionDepth_ = 0;
        db.rollback();
        throw;
    }
    transactionDepth_ = 0;
    if (!db.commit()) {
        db.rollback();
        throw StoreError("Could not commit a transaction");
    }
}

// ---- users ----

namespace {
const QString kUserColumns =
    QStringLiteral("id, email, display_name, referral_code, balance_seconds, created_at");
}

#define VQ_USER_FROM(q)                                                             \
    UserRecord {                                                                    \
        q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),        \
            q.value(3).toString(), q.value(4).toLongLong(), q.value(5).toLongLong() \
    }

void SqlStore::insertUser(const UserRecord &u) {
    run(QStringLiteral("INSERT INTO users (%1) VALUES (?, ?, ?, ?, ?, ?)").arg(kUserColumns),
        {u.id, u.email, u.displayName, u.referralCode, u.balanceSeconds, u.createdAtMs});
}

std::optional<UserRecord> SqlStore::userById(const QString &id) {
    auto q =
        run(QStringLiteral("SELECT %1 FROM users WHERE id = ?{{lock}}").arg(kUserColumns), {id});
    if (!q.next()) return std::nullopt;
    return VQ_USER_FROM(q);
}

std::optional<UserRecord> SqlStore::userByEmail(const QString &email) {
    auto q = run(QStringLiteral("SELECT %1 FROM users WHERE email = ?").arg(kUserColumns), {email});
    if (!q.next()) return std::nullopt;
    return VQ_USER_FROM(q);
}

std::optional<UserRecord> SqlStore::userByReferralCode(const QString &code) {
    auto q = run(QStringLiteral("SELECT %1 FROM users WHERE referral_code = ?").arg(kUserColumns),
                 {code});
    if (!q.next()) return std::nullopt;
    return VQ_USER_FROM(q);
}

#undef VQ_USER_FROM

void SqlStore::adjustBalance(const QString &userId, qint64 deltaSeconds) {
    run(QStringLiteral("UPDATE users SET balance_seconds = balance_seconds + ? WHERE id = ?"),
        {deltaSeconds, userId});
}

void SqlStore::deleteUser(const QString &userId) {
    run(QStringLiteral("DELETE FROM users WHERE id = ?"), {userId});
}

void SqlStore::insertWalletEntry(const WalletEntryRecord &e) {
    run(QStringLiteral("INSERT INTO wallet_entries (user_id, kind, seconds, reference, created_at) "
                       "VALUES (?, ?, ?, ?, ?)"),
        {e.userId, e.kind, e.seconds, e.reference.isNull() ? QStringLiteral("") : e.reference,
         e.createdAtMs});
}

QList<WalletEntryRecord> SqlStore::walletEntriesOfUser(const QString &userId) {
    auto q = run(QStringLiteral("SELECT user_id, kind, seconds, reference, created_at FROM "
                                "wallet_entries WHERE user_id = ? ORDER BY id"),
                 {userId});
    QList<WalletEntryRecord> result;
    while (q.next()) {
        result.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toLongLong(),
                       q.value(3).toString(), q.value(4).toLongLong()});
    }
    return result;
}

// ---- sign-in requests ----

void SqlStore::insertAuthRequest(const AuthRequestRecord &r) {
    run(QStringLiteral("INSERT INTO auth_requests (id, code_challenge, platform, created_at, "
                       "expires_at) VALUES (?, ?, ?, ?, ?)"),
        {r.id, r.codeChallenge, r.platform, r.createdAtMs, r.expiresAtMs});
}

std::optional<AuthRequestRecord> SqlStore::authRequest(const QString &id) {
    auto q =
        run(QStringLiteral("SELECT id, code_challenge, platform, created_at, expires_at, "
                           "approved_user_id, consumed_at FROM auth_requests WHERE id = ?{{lock}}"),
            {id});
    if (!q.next()) return std::nullopt;
    return AuthRequestRecord{q.value(0).toString(),   q.value(1).toString(),
                             q.value(2).toString(),   q.value(3).toLongLong(),
                             q.value(4).toLongLong(), q.value(5).toString(),
                             optionalInt(q.value(6))};
}

bool SqlStore::approveAuthRequest(const QString &id, const QString &userId) {
    return run(QStringLiteral("UPDATE auth_requests SET approved_user_id = ? WHERE id = ? AND "
                              "approved_user_id IS NULL AND consumed_at IS NULL"),
               {userId, id})
               .affected() == 1;
}

bool SqlStore::consumeAuthRequest(const QString &id, qint64 atMs) {
    return run(QStringLiteral(
                   "UPDATE auth_requests SET consumed_at = ? WHERE id = ? AND consumed_at IS NULL"),
               {atMs, id})
               .affected() == 1;
}

void SqlStore::deleteAuthRequestsExpiredBefore(qint64 atMs) {
    run(QStringLiteral("DELETE FROM auth_requests WHERE expires_at < ?"), {atMs});
}

// ---- tokens ----

namespace {
const QString kTokenColumns = QStringLiteral(
    "id, user_id, access_hash, refresh_hash, access_expires_at, refresh_expires_at, revoked_at, "
    "family_id, family_expires_at");
}

#define VQ_TOKEN_FROM(q)                                                                \
    TokenRecord {                                                                       \
        q.value(0).toString(), q.value(1).toString(), q.value(2).toByteArray(),         \
            q.value(3).toByteArray(), q.value(4).toLongLong(), q.value(5).toLongLong(), \
            optionalInt(q.value(6)), q.value(7).toString(), q.value(8).toLongLong()     \
    }

void SqlStore::insertToken(const TokenRecord &t) {
    run(QStringLiteral("INSERT INTO tokens (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .arg(kTokenColumns),
        {t.id, t.userId, t.accessHash, t.refreshHash, t.accessExpiresAtMs, t.refreshExpiresAtMs,
         optionalValue(t.revokedAtMs), t.familyId.isEmpty() ? t.id : t.familyId,
         t.familyExpiresAtMs ? t.familyExpiresAtMs : t.refreshExpiresAtMs});
}

std::optional<TokenRecord> SqlStore::tokenByAccessHash(const QByteArray &hash) {
    auto q = run(QStringLiteral("SELECT %1 FROM tokens WHERE access_hash = ?").arg(kTokenColumns),
                 {hash});
    if (!q.next()) return std::nullopt;
    return VQ_TOKEN_FROM(q);
}

std::optional<TokenRecord> SqlStore::tokenByRefreshHash(const QByteArray &hash) {
    auto q = run(
        QStringLiteral("SELECT %1 FROM tokens WHERE refresh_hash = ?{{lock}}").arg(kTokenColumns),
        {hash});
    if (!q.next()) return std::nullopt;
    return VQ_TOKEN_FROM(q);
}

#undef VQ_TOKEN_FROM

void SqlStore::revokeToken(const QString &id, qint64 atMs) {
    run(QStringLiteral("UPDATE tokens SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL"),
        {atMs, id});
}

void SqlStore::revokeTokenFamily(const QString &familyId, qint64 atMs) {
    run(QStringLiteral(
            "UPDATE tokens SET revoked_at = ? WHERE family_id = ? AND revoked_at IS NULL"),
        {atMs, familyId});
}

// ---- sessions ----

namespace {
const QString kSessionColumns = QStringLiteral(
    "id, user_id, status, student_name, profile, created_at, started_at, ended_at, "
    "consumed_seconds, billed_until, last_seen");
// The status and the speaker are stored by name; a name this build does not
// know is a damaged row, refused rather than read as some other status.
SessionStatus statusColumn(const QVariant &value) {
    const auto status = sessionStatusFromText(value.toString());
    if (!status) throw StoreError("Unknown session status in the database");
    return *status;
}

Speaker speakerColumn(const QVariant &value) {
    const auto speaker = speakerFromText(value.toString());
    if (!speaker) throw StoreError("Unknown speaker in the database");
    return *speaker;
}

// A template because the query type is the store's own.
template <typename Row>
SessionRecord sessionFrom(const Row &q) {
    return SessionRecord{
        q.value(0).toString(),   q.value(1).toString(),          statusColumn(q.value(2)),
        q.value(3).toString(),   q.value(4).toString().toUtf8(), q.value(5).toLongLong(),
        optionalInt(q.value(6)), optionalInt(q.value(7)),        q.value(8).toLongLong(),
        q.value(9).toLongLong(), q.value(10).toLongLong()};
}

}  // namespace

void SqlStore::insertSession(const SessionRecord &s) {
    run(QStringLiteral("INSERT INTO sessions (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .arg(kSessionColumns),
        {s.id, s.userId, toText(s.status), s.studentName, QString::fromUtf8(s.profileJson),
         s.createdAtMs, optionalValue(s.startedAtMs), optionalValue(s.endedAtMs), s.consumedSeconds,
         s.billedUntilMs, s.lastSeenMs});
}

std::optional<SessionRecord> SqlStore::sessionById(const QString &id) {
    auto q = run(
        QStringLiteral("SELECT %1 FROM sessions WHERE id = ?{{lock}}").arg(kSessionColumns), {id});
    if (!q.next()) return std::nullopt;
    return sessionFrom(q);
}

QList<SessionRecord> SqlStore::sessionsOfUser(const QString &userId) {
    auto q = run(
        QStringLiteral("SELECT %1 FROM sessions WHERE user_id = ? ORDER BY created_at, id{{lock}}")
            .arg(kSessionColumns),
        {userId});
    QList<SessionRecord> result;
    while (q.next()) result.append(sessionFrom(q));
    return result;
}

QList<SessionRecord> SqlStore::sessionsWithStatus(SessionStatus status) {
    auto q = run(QStringLiteral("SELECT %1 FROM sessions WHERE status = ? ORDER BY id{{lock}}")
                     .arg(kSessionColumns),
                 {toText(status)});
    QList<SessionRecord> result;
    while (q.next()) result.append(sessionFrom(q));
    return result;
}

void SqlStore::updateSession(const SessionRecord &s) {
    run(QStringLiteral("UPDATE sessions SET status = ?, student_name = ?, profile = ?, "
                       "started_at = ?, ended_at = ?, consumed_seconds = ?, billed_until = ?, "
                       "last_seen = ? WHERE id = ?"),
        {toText(s.status), s.studentName, QString::fromUtf8(s.profileJson),
         optionalValue(s.startedAtMs), optionalValue(s.endedAtMs), s.consumedSeconds,
         s.billedUntilMs, s.lastSeenMs, s.id});
}

void SqlStore::deleteSession(const QString &id) {
    run(QStringLiteral("DELETE FROM sessions WHERE id = ?"), {id});
}

void SqlStore::deleteSessionsOfUser(const QString &userId) {
    run(QStringLiteral("DELETE FROM sessions WHERE user_id = ?"), {userId});
}

bool SqlStore::insertTurn(const TurnRecord &t) {
    return run(QStringLiteral("INSERT INTO turns (session_id, turn_id, speaker, text, "
                              "created_at) VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
               {t.sessionId, t.turnId, toText(t.speaker), t.text, t.createdAtMs})
               .affected() == 1;
}

QList<TurnRecord> SqlStore::turnsOfSession(const QString &sessionId) {
    auto q = run(QStringLiteral("SELECT session_id, turn_id, speaker, text, created_at FROM turns "
                                "WHERE session_id = ? ORDER BY created_at, {{row_order}}"),
                 {sessionId});
    QList<TurnRecord> result;
    while (q.next()) {
        result.append({q.value(0).toString(), q.value(1).toString(), speakerColumn(q.value(2)),
                       q.value(3).toString(), q.value(4).toLongLong()});
    }
    return result;
}

// ---- answers and documents ----

namespace {
const QString kAnswerColumns =
    QStringLiteral("session_id, turn_id, question, answer, fingerprint, created_at");
}

bool SqlStore::insertAnswer(const AnswerRecord &a) {
    return run(QStringLiteral("INSERT INTO answers (") + kAnswerColumns +
                   QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
               {a.sessionId, a.turnId, a.question, a.answer, a.fingerprint, a.createdAtMs})
               .affected() == 1;
}

std::optional<AnswerRecord> SqlStore::answerOfTurn(const QString &sessionId,
                                                   const QString &turnId) {
    auto q = run(QStringLiteral("SELECT ") + kAnswerColumns +
                     QStringLiteral(" FROM answers WHERE session_id = ? AND turn_id = ?"),
                 {sessionId, turnId});
    if (!q.next()) return std::nullopt;
    return AnswerRecord{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                        q.value(3).toString(), q.value(4).toString(), q.value(5).toLongLong()};
}

bool SqlStore::takeSessionLease(const QString &sessionId, const QString &owner, qint64 nowMs,
                                qint64 untilMs) {
    // One statement, so two processes taking the same lease at once cannot
    // both succeed: the row's lock (or SQLite's write lock) orders them.
    return run(QStringLiteral(
                   "INSERT INTO session_leases (session_id, owner, expires_at) VALUES (?, ?, ?) "
                   "ON CONFLICT (session_id) DO UPDATE SET owner = excluded.owner, "
                   "expires_at = excluded.expires_at "
                   "WHERE session_leases.owner = excluded.owner OR session_leases.expires_at <= ?"),
               {sessionId, owner, untilMs, nowMs})
               .affected() == 1;
}

void SqlStore::releaseSessionLease(const QString &sessionId, const QString &owner) {
    run(QStringLiteral("DELETE FROM session_leases WHERE session_id = ? AND owner = ?"),
        {sessionId, owner});
}

std::optional<SessionLeaseRecord> SqlStore::sessionLease(const QString &sessionId) {
    auto q =
        run(QStringLiteral("SELECT owner, expires_at FROM session_leases WHERE session_id = ?"),
            {sessionId});
    if (!q.next()) return std::nullopt;
    return SessionLeaseRecord{sessionId, q.value(0).toString(), q.value(1).toLongLong()};
}

void SqlStore::noteSessionSeen(const QString &sessionId, qint64 atMs) {
    run(QStringLiteral("UPDATE sessions SET last_seen = ? WHERE id = ? AND last_seen < ?"),
        {atMs, sessionId, atMs});
}

void SqlStore::insertLiveDelta(const LiveDeltaRecord &d) {
    run(QStringLiteral("INSERT INTO live_deltas (session_id, turn_id, sequence, question, answer, "
                       "created_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
        {d.sessionId, d.turnId, d.sequence, d.question, d.answer, d.createdAtMs});
}

QList<LiveDeltaRecord> SqlStore::liveDeltasAfter(const QString &sessionId, const QString &turnId,
                                                 int afterSequence) {
    auto q = run(QStringLiteral("SELECT sequence, question, answer, created_at FROM live_deltas "
                                "WHERE session_id = ? AND turn_id = ? AND sequence > ? "
                                "ORDER BY sequence"),
                 {sessionId, turnId, afterSequence});
    QList<LiveDeltaRecord> result;
    while (q.next()) {
        result.append({sessionId, turnId, q.value(0).toInt(), q.value(1).toString(),
                       q.value(2).toString(), q.value(3).toLongLong()});
    }
    return result;
}

void SqlStore::deleteLiveDeltasBefore(qint64 atMs) {
    run(QStringLiteral("DELETE FROM live_deltas WHERE created_at < ?"), {atMs});
}

QList<AnswerRecord> SqlStore::answersOfSession(const QString &sessionId) {
    auto q = run(
        QStringLiteral("SELECT ") + kAnswerColumns +
            QStringLiteral(" FROM answers WHERE session_id = ? ORDER BY created_at, {{row_order}}"),
        {sessionId});
    QList<AnswerRecord> result;
    while (q.next()) {
        result.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                       q.value(3).toString(), q.value(4).toString(), q.value(5).toLongLong()});
    }
    return result;
}

void SqlStore::insertDocument(const DocumentRecord &d) {
    run(QStringLiteral("INSERT INTO session_documents (session_id, position, kind, name, text) "
                       "VALUES (?, ?, ?, ?, ?)"),
        {d.sessionId, d.position, d.kind, d.name, d.text});
}

QList<DocumentRecord> SqlStore::documentsOfSession(const QString &sessionId) {
    auto q = run(QStringLiteral("SELECT session_id, position, kind, name, text FROM "
                                "session_documents WHERE session_id = ? ORDER BY position"),
                 {sessionId});
    QList<DocumentRecord> result;
    while (q.next()) {
        result.append({q.value(0).toString(), q.value(1).toInt(), q.value(2).toString(),
                       q.value(3).toString(), q.value(4).toString()});
    }
    return result;
}

// ---- consent ----

void SqlStore::insertConsent(const ConsentRecord &c) {
    run(QStringLiteral("INSERT INTO consents (user_id, policy_version, terms_accepted, "
                       "privacy_accepted, ai_accepted, voice_accepted, accepted_at) VALUES (?, ?, "
                       "?, ?, ?, ?, ?)"),
        {c.userId, c.policyVersion, int(c.termsAccepted), int(c.privacyAccepted), int(c.aiAccepted),
         int(c.voiceAccepted), c.acceptedAtMs});
}

QList<ConsentRecord> SqlStore::consentsOfUser(const QString &userId) {
    auto q = run(QStringLiteral("SELECT user_id, policy_version, terms_accepted, privacy_accepted, "
                                "ai_accepted, voice_accepted, accepted_at FROM consents WHERE "
                                "user_id = ? ORDER BY id"),
                 {userId});
    QList<ConsentRecord> result;
    while (q.next()) {
        result.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toBool(),
                       q.value(3).toBool(), q.value(4).toBool(), q.value(5).toBool(),
                       q.value(6).toLongLong()});
    }
    return result;
}

// ---- checkout ----

namespace {
const QString kCheckoutColumns =
    QStringLiteral("id, user_id, minutes, created_at, expires_at, paid_at");
}

#define VQ_CHECKOUT_FROM(q)                                                                        \
    CheckoutRecord {                                                                               \
        q.value(0).toString(), q.value(1).toString(), q.value(2).toInt(), q.value(3).toLongLong(), \
            q.value(4).toLongLong(), optionalInt(q.value(5))                                       \
    }

void SqlStore::insertCheckout(const CheckoutRecord &c) {
    run(QStringLiteral("INSERT INTO checkouts (%1) VALUES (?, ?, ?, ?, ?, ?)")
            .arg(kCheckoutColumns),
        {c.id, nullableText(c.userId), c.minutes, c.createdAtMs, c.expiresAtMs,
         optionalValue(c.paidAtMs)});
}

std::optional<CheckoutRecord> SqlStore::checkoutById(const QString &id) {
    auto q =
        run(QStringLiteral("SELECT %1 FROM checkouts WHERE id = ?").arg(kCheckoutColumns), {id});
    if (!q.next()) return std::nullopt;
    return VQ_CHECKOUT_FROM(q);
}

bool SqlStore::markCheckoutPaid(const QString &id, qint64 atMs) {
    return run(QStringLiteral("UPDATE checkouts SET paid_at = ? WHERE id = ? AND paid_at IS NULL"),
               {atMs, id})
               .affected() == 1;
}

QList<CheckoutRecord> SqlStore::checkoutsOfUser(const QString &userId) {
    auto q = run(QStringLiteral("SELECT %1 FROM checkouts WHERE user_id = ? ORDER BY created_at")
                     .arg(kCheckoutColumns),
                 {userId});
    QList<CheckoutRecord> result;
    while (q.next()) result.append(VQ_CHECKOUT_FROM(q));
    return result;
}

#undef VQ_CHECKOUT_FROM

// ---- referrals ----

void SqlStore::insertReferral(const ReferralRecord &r) {
    run(QStringLiteral("INSERT INTO referrals (referred_id, referrer_id, created_at, rewarded_at) "
                       "VALUES (?, ?, ?, ?)"),
        {r.referredId, r.referrerId, r.createdAtMs, optionalValue(r.rewardedAtMs)});
}

std::optional<ReferralRecord> SqlStore::referralOfReferred(const QString &referredId) {
    auto q = run(QStringLiteral("SELECT r.referrer_id, r.referred_id, u.display_name, "
                                "r.created_at, r.rewarded_at FROM referrals r JOIN users u ON "
                                "u.id = r.referred_id WHERE r.referred_id = ?"),
                 {referredId});
    if (!q.next()) return std::nullopt;
    return ReferralRecord{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                          q.value(3).toLongLong(), optionalInt(q.value(4))};
}

QList<ReferralRecord> SqlStore::referralsOfReferrer(const QString &referrerId) {
    auto q = run(QStringLiteral("SELECT r.referrer_id, r.referred_id, u.display_name, "
                                "r.created_at, r.rewarded_at FROM referrals r JOIN users u ON "
                                "u.id = r.referred_id WHERE r.referrer_id = ? ORDER BY "
                                "r.created_at, r.referred_id"),
                 {referrerId});
    QList<ReferralRecord> result;
    while (q.next()) {
        result.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                       q.value(3).toLongLong(), optionalInt(q.value(4))});
    }
    return result;
}

void SqlStore::markReferralRewarded(const QString &referredId, qint64 atMs) {
    run(QStringLiteral("UPDATE referrals SET rewarded_at = ? WHERE referred_id = ?"),
        {atMs, referredId});
}

// ---- feedback ----

void SqlStore::insertFeedback(const FeedbackRecord &f) {
    run(QStringLiteral("INSERT INTO feedback (id, user_id, session_id, category, comment, "
                       "question, answer, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        {f.id, f.userId, nullableText(f.sessionId), f.category, f.comment, f.question, f.answer,
         f.createdAtMs});
}

QList<FeedbackRecord> SqlStore::feedbackOfUser(const QString &userId) {
    auto q = run(QStringLiteral("SELECT id, user_id, session_id, category, comment, question, "
                                "answer, created_at FROM feedback WHERE user_id = ? ORDER BY "
                                "created_at, id"),
                 {userId});
    QList<FeedbackRecord> result;
    while (q.next()) {
        result.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                       q.value(3).toString(), q.value(4).toString(), q.value(5).toString(),
                       q.value(6).toString(), q.value(7).toLongLong()});
    }
    return result;
}

void SqlStore::deleteFeedbackOfUser(const QString &userId) {
    run(QStringLiteral("DELETE FROM feedback WHERE user_id = ?"), {userId});
}

qint64 SqlStore::documentBytesOfUser(const QString &userId) {
    auto q = run(QStringLiteral("SELECT COALESCE(SUM({{text_bytes}}), 0) "
                                "FROM session_documents d JOIN sessions s ON s.id = d.session_id "
                                "WHERE s.user_id = ?"),
                 {userId});
    return q.next() ? q.value(0).toLongLong() : 0;
}

}  // namespace server
