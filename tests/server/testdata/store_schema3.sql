-- A store database at schema version 3, as an earlier release left it
-- (sqlite3 .dump, which leaves the version out: it is the last line).
PRAGMA foreign_keys=OFF;
BEGIN TRANSACTION;
CREATE TABLE users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL,
    referral_code TEXT NOT NULL UNIQUE,
    balance_seconds INTEGER NOT NULL DEFAULT 0 CHECK (balance_seconds >= 0),
    created_at INTEGER NOT NULL
);
INSERT INTO users VALUES('usr_ada','ada@example.com','Ada','REFADA',3600,1700000000000);
CREATE TABLE wallet_entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    seconds INTEGER NOT NULL,
    reference TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL
);
INSERT INTO wallet_entries VALUES(1,'usr_ada','purchase',3600,'chk_1',1700000000001);
CREATE TABLE auth_requests (
    id TEXT PRIMARY KEY,
    code_challenge TEXT NOT NULL,
    platform TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    approved_user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
    consumed_at INTEGER
);
CREATE TABLE tokens (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    access_hash BLOB NOT NULL UNIQUE,
    refresh_hash BLOB NOT NULL UNIQUE,
    access_expires_at INTEGER NOT NULL,
    refresh_expires_at INTEGER NOT NULL,
    revoked_at INTEGER
, family_id TEXT NOT NULL DEFAULT '', family_expires_at INTEGER NOT NULL DEFAULT 0);
INSERT INTO tokens VALUES('tok_1','usr_ada',X'01',X'02',1700000900000,1702592000000,NULL,'tok_1',1702592000000);
INSERT INTO tokens VALUES('tok_2','usr_ada',X'03',X'04',1700000950000,1702592050000,NULL,'tok_1',1702592000000);
CREATE TABLE sessions (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    status TEXT NOT NULL,
    student_name TEXT NOT NULL DEFAULT '',
    profile TEXT NOT NULL DEFAULT '{}',
    created_at INTEGER NOT NULL,
    started_at INTEGER,
    ended_at INTEGER,
    consumed_seconds INTEGER NOT NULL DEFAULT 0,
    billed_until INTEGER NOT NULL DEFAULT 0,
    last_seen INTEGER NOT NULL DEFAULT 0
);
INSERT INTO sessions VALUES('sess_1','usr_ada','ended','Ada','{}',1700000000000,1700000001000,1700000601000,600,1700000601000,1700000601000);
CREATE TABLE turns (
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    turn_id TEXT NOT NULL,
    speaker TEXT NOT NULL,
    text TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (session_id, turn_id)
);
INSERT INTO turns VALUES('sess_1','turn_1','interviewer','Tell me about yourself.',1700000002000);
CREATE TABLE consents (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    policy_version TEXT NOT NULL,
    terms_accepted INTEGER NOT NULL,
    privacy_accepted INTEGER NOT NULL,
    ai_accepted INTEGER NOT NULL,
    voice_accepted INTEGER NOT NULL,
    accepted_at INTEGER NOT NULL
);
CREATE TABLE checkouts (
    id TEXT PRIMARY KEY,
    user_id TEXT REFERENCES users(id) ON DELETE SET NULL,
    minutes INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    paid_at INTEGER
);
CREATE TABLE referrals (
    referred_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    referrer_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    rewarded_at INTEGER
);
CREATE TABLE feedback (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    session_id TEXT,
    category TEXT NOT NULL,
    comment TEXT NOT NULL,
    question TEXT NOT NULL,
    answer TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE answers (
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    turn_id TEXT NOT NULL,
    question TEXT NOT NULL,
    answer TEXT NOT NULL,
    fingerprint TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (session_id, turn_id)
);
INSERT INTO answers VALUES('sess_1','turn_1','Tell me about yourself.','I build things.','about tell yourself',1700000003000);
CREATE TABLE session_documents (
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    kind TEXT NOT NULL,
    name TEXT NOT NULL,
    text TEXT NOT NULL,
    PRIMARY KEY (session_id, position)
);
DELETE FROM sqlite_sequence;
INSERT INTO sqlite_sequence VALUES('wallet_entries',1);
CREATE INDEX wallet_entries_user ON wallet_entries(user_id);
CREATE INDEX tokens_user ON tokens(user_id);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE INDEX sessions_status ON sessions(status);
CREATE INDEX consents_user ON consents(user_id);
CREATE INDEX checkouts_user ON checkouts(user_id);
CREATE INDEX referrals_referrer ON referrals(referrer_id);
CREATE INDEX feedback_user ON feedback(user_id);
CREATE INDEX tokens_family ON tokens(family_id);
COMMIT;
PRAGMA user_version=3;
