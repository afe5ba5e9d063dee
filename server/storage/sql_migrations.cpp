#include "sql_migrations.h"

namespace server::sql_migrations {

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
    // Typed questions, the lines an answer drew on, the judge's verdict on
    // each answered turn, and the candidate's corrections of the judge.
    {
        "ALTER TABLE answers ADD COLUMN typed {{int}} NOT NULL DEFAULT 0",
        "ALTER TABLE answers ADD COLUMN sources TEXT NOT NULL DEFAULT '[]'",
        "ALTER TABLE answers ADD COLUMN judge_is_question {{int}}",
        "ALTER TABLE answers ADD COLUMN judge_should_answer {{int}}",
        R"sql(CREATE TABLE judgement_corrections (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    turn_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    judge_is_question {{int}},
    judge_should_answer {{int}},
    created_at {{int}} NOT NULL,{{insertion_order}}
    PRIMARY KEY (session_id, turn_id, kind)
))sql",
        "CREATE INDEX judgement_corrections_user ON judgement_corrections(user_id)",
    },
};

}  // namespace

const std::vector<std::vector<const char *>> &all() {
    return kMigrations;
}

}  // namespace server::sql_migrations
