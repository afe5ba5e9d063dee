/*
 * Stores and reads sessions and the rows that hang on them, turning records into bound values and
 * result rows back into records by column position. Inserts of turns, answers, corrections and
 * live deltas tolerate repeats: a row that conflicts with a stored one is dropped, and all but the
 * delta insert report this by returning false. A session's lease is taken, renewed and released by
 * single conditional statements, so its state lives in the database and not in this object.
 * Session reads carry the lock term, because callers usually change what they read through
 * updateSession.
 */
#include "sql_store.h"

#include "sql_values.h"

// Sessions and what belongs to them: turns, answers, documents, the lease
// and the live answer updates.

namespace server {

using namespace sql_values;

// ---- sessions ----

namespace {
// insertSession binds its eleven values in this order and sessionFrom reads them as indexes 0 to
// 10, so the three must change together.
const QString kSessionColumns = QStringLiteral(
    "id, user_id, status, student_name, profile, created_at, started_at, ended_at, "
    "consumed_seconds, billed_until, last_seen");
// The status and the speaker are stored by name; a name this build does not
// know is a damaged row, refused rather than read as some other status.
SessionStatus statusColumn(const QVariant &value) {
    // A list read stops with the exception at the first such row; it does not skip the row and
    // return the rest.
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
    // The profile is kept as text: insertSession decodes the UTF-8 bytes to a QString and this
    // encodes them again, so the field has to hold valid UTF-8 to come back unchanged.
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
    // The lock term matters only inside a transaction that goes on to change the session; it then
    // holds until the outermost transaction() ends.
    auto q = run(
        QStringLiteral("SELECT %1 FROM sessions WHERE id = ?{{lock}}").arg(kSessionColumns), {id});
    if (!q.next()) return std::nullopt;
    return sessionFrom(q);
}

QList<SessionRecord> SqlStore::sessionsOfUser(const QString &userId) {
    // The lock term comes after ORDER BY because a row-lock clause such as FOR UPDATE goes at the
    // end of a SELECT. The id settles the order of sessions created in the same millisecond.
    auto q = run(
        QStringLiteral("SELECT %1 FROM sessions WHERE user_id = ? ORDER BY created_at, id{{lock}}")
            .arg(kSessionColumns),
        {userId});
    QList<SessionRecord> result;
    while (q.next()) result.append(sessionFrom(q));
    return result;
}

QList<SessionRecord> SqlStore::sessionsWithStatus(SessionStatus status) {
    // The status is compared by its stored name, the text insertSession and updateSession write.
    // The order by id gives concurrent callers the same sequence of rows, which matters where the
    // lock term takes row locks.
    auto q = run(QStringLiteral("SELECT %1 FROM sessions WHERE status = ? ORDER BY id{{lock}}")
                     .arg(kSessionColumns),
                 {toText(status)});
    QList<SessionRecord> result;
    while (q.next()) result.append(sessionFrom(q));
    return result;
}

// Writes every column except id, user_id and created_at from the record, changed or not. Read the
// session in the same transaction first: an old copy would put back old values, for example a
// last_seen that noteSessionSeen has since moved forward.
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

// A turn that conflicts with a stored one leaves that row as it was, affects no row and returns
// false, so sending a turn again does no harm. Other failures still throw from run().
bool SqlStore::insertTurn(const TurnRecord &t) {
    return run(QStringLiteral("INSERT INTO turns (session_id, turn_id, speaker, text, "
                              "created_at) VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
               {t.sessionId, t.turnId, toText(t.speaker), t.text, t.createdAtMs})
               .affected() == 1;
}

QList<TurnRecord> SqlStore::turnsOfSession(const QString &sessionId) {
    // Turns with the same created_at fall back to insertion order: two stored at 5000 come out in
    // the order they were inserted.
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
// Shared by insertAnswer's bindings, both answer queries and the indexes in answerFrom. The order
// differs from a plain reading of the record in that created_at comes before typed and sources.
const QString kAnswerColumns = QStringLiteral(
    "session_id, turn_id, question, answer, fingerprint, created_at, typed, sources, "
    "judge_is_question, judge_should_answer");

template <typename Row>
AnswerRecord answerFrom(const Row &q) {
    AnswerRecord a;
    a.sessionId = q.value(0).toString();
    a.turnId = q.value(1).toString();
    a.question = q.value(2).toString();
    a.answer = q.value(3).toString();
    a.fingerprint = q.value(4).toString();
    a.createdAtMs = q.value(5).toLongLong();
    // insertAnswer binds the flag as a 64-bit integer, 0 or 1, and any other non-zero value would
    // also read as true.
    a.typed = q.value(6).toLongLong() != 0;
    a.sourcesJson = q.value(7).toString().toUtf8();
    a.judgeIsQuestion = optionalFlagColumn(q.value(8));
    a.judgeShouldAnswer = optionalFlagColumn(q.value(9));
    return a;
}

// insertCorrection's seven values and the indexes 0 to 6 in correctionFrom follow this order.
const QString kCorrectionColumns = QStringLiteral(
    "user_id, session_id, turn_id, kind, judge_is_question, judge_should_answer, created_at");

template <typename Row>
CorrectionRecord correctionFrom(const Row &q) {
    return CorrectionRecord{q.value(0).toString(),          q.value(1).toString(),
                            q.value(2).toString(),          q.value(3).toString(),
                            optionalFlagColumn(q.value(4)), optionalFlagColumn(q.value(5)),
                            q.value(6).toLongLong()};
}
}  // namespace

// The first answer stored wins. On false the caller's text was not saved, and answerOfTurn gives
// the one that was, if the conflict was on the session and turn.
bool SqlStore::insertAnswer(const AnswerRecord &a) {
    return run(QStringLiteral("INSERT INTO answers (") + kAnswerColumns +
                   QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
               {a.sessionId, a.turnId, a.question, a.answer, a.fingerprint, a.createdAtMs,
                qint64(a.typed), QString::fromUtf8(a.sourcesJson), optionalFlag(a.judgeIsQuestion),
                optionalFlag(a.judgeShouldAnswer)})
               .affected() == 1;
}

std::optional<AnswerRecord> SqlStore::answerOfTurn(const QString &sessionId,
                                                   const QString &turnId) {
    auto q = run(QStringLiteral("SELECT ") + kAnswerColumns +
                     QStringLiteral(" FROM answers WHERE session_id = ? AND turn_id = ?"),
                 {sessionId, turnId});
    if (!q.next()) return std::nullopt;
    return answerFrom(q);
}

// As with answers, a conflicting correction is dropped and gives false; the stored one is not
// updated.
bool SqlStore::insertCorrection(const CorrectionRecord &c) {
    return run(QStringLiteral("INSERT INTO judgement_corrections (") + kCorrectionColumns +
                   QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
               {c.userId, c.sessionId, c.turnId, c.kind, optionalFlag(c.judgeIsQuestion),
                optionalFlag(c.judgeShouldAnswer), c.createdAtMs})
               .affected() == 1;
}

QList<CorrectionRecord> SqlStore::correctionsOfUser(const QString &userId) {
    return correctionsWhere(QStringLiteral("user_id"), userId);
}

QList<CorrectionRecord> SqlStore::correctionsOfSession(const QString &sessionId) {
    return correctionsWhere(QStringLiteral("session_id"), sessionId);
}

QList<CorrectionRecord> SqlStore::correctionsWhere(const QString &column, const QString &value) {
    // A column name cannot be a bound parameter, so it is put into the text, while the value is
    // bound. The two-argument arg() fills %1 and %2 in one pass, and {{row_order}} is left for
    // expand().
    auto q = run(QStringLiteral("SELECT %1 FROM judgement_corrections WHERE %2 = ? "
                                "ORDER BY created_at, {{row_order}}")
                     .arg(kCorrectionColumns, column),
                 {value});
    QList<CorrectionRecord> result;
    while (q.next()) result.append(correctionFrom(q));
    return result;
}

// Succeeds when the session has no lease, when the owner already holds it, or when the old one has
// run out. With A's lease expiring at 1000, B gets false at 999, since the update's condition
// fails and no row is affected, and true at 1000, since the limit itself counts as expired. A may
// renew at any time while it is still the owner, and expires_at becomes the new untilMs. Note that
// untilMs is bound before nowMs.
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

// The owner condition protects a successor: if A's lease ran out and B took it, A's late release
// matches no row and B keeps the lease.
void SqlStore::releaseSessionLease(const QString &sessionId, const QString &owner) {
    run(QStringLiteral("DELETE FROM session_leases WHERE session_id = ? AND owner = ?"),
        {sessionId, owner});
}

// An expired lease is returned like a live one until it is released or taken over, so the caller
// compares its expiry with the current time.
std::optional<SessionLeaseRecord> SqlStore::sessionLease(const QString &sessionId) {
    auto q =
        run(QStringLiteral("SELECT owner, expires_at FROM session_leases WHERE session_id = ?"),
            {sessionId});
    if (!q.next()) return std::nullopt;
    return SessionLeaseRecord{sessionId, q.value(0).toString(), q.value(1).toLongLong()};
}

// last_seen only moves forward: with 500 stored, a late call with 400 changes nothing. The time is
// bound twice, once as the new value and once for the comparison.
void SqlStore::noteSessionSeen(const QString &sessionId, qint64 atMs) {
    run(QStringLiteral("UPDATE sessions SET last_seen = ? WHERE id = ? AND last_seen < ?"),
        {atMs, sessionId, atMs});
}

// A delta that conflicts with a stored one is ignored, and unlike insertTurn the caller is not
// told.
void SqlStore::insertLiveDelta(const LiveDeltaRecord &d) {
    run(QStringLiteral("INSERT INTO live_deltas (session_id, turn_id, sequence, question, answer, "
                       "created_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
        {d.sessionId, d.turnId, d.sequence, d.question, d.answer, d.createdAtMs});
}

QList<LiveDeltaRecord> SqlStore::liveDeltasAfter(const QString &sessionId, const QString &turnId,
                                                 int afterSequence) {
    // The comparison is strict, so a reader passes the last sequence it has: after 3 it gets 4, 5
    // and so on, and an empty list if there is nothing newer. The session and turn ids are filled
    // in from the arguments, as they are the same in each row.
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

// Deletes by age alone, across all sessions and turns; a delta created exactly at atMs stays. A
// reader that falls behind this limit no longer finds the older deltas.
void SqlStore::deleteLiveDeltasBefore(qint64 atMs) {
    run(QStringLiteral("DELETE FROM live_deltas WHERE created_at < ?"), {atMs});
}

QList<AnswerRecord> SqlStore::answersOfSession(const QString &sessionId) {
    // Answers created in the same millisecond keep their insertion order, as turns do.
    auto q = run(
        QStringLiteral("SELECT ") + kAnswerColumns +
            QStringLiteral(" FROM answers WHERE session_id = ? ORDER BY created_at, {{row_order}}"),
        {sessionId});
    QList<AnswerRecord> result;
    while (q.next()) result.append(answerFrom(q));
    return result;
}

void SqlStore::insertDocument(const DocumentRecord &d) {
    // There is no ON CONFLICT here, so a document that breaks a constraint of the table throws a
    // StoreError instead of being dropped. The position is the caller's choice and sets the order
    // in documentsOfSession.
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

qint64 SqlStore::documentBytesOfUser(const QString &userId) {
    // The alias d is required, because the text_bytes term refers to d.text. Documents carry no
    // user id, so the join through sessions finds the owner: texts of 1200 and 300 bytes in two
    // sessions of the user give 1500. SUM over no rows is NULL, which COALESCE turns into 0. The
    // count is in UTF-8 bytes, so "é" as a single code point adds 2.
    auto q = run(QStringLiteral("SELECT COALESCE(SUM({{text_bytes}}), 0) "
                                "FROM session_documents d JOIN sessions s ON s.id = d.session_id "
                                "WHERE s.user_id = ?"),
                 {userId});
    return q.next() ? q.value(0).toLongLong() : 0;
}

}  // namespace server
