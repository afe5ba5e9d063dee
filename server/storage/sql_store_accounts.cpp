/*
 * Stores and reads the account side of the data through SqlStore::run(), with values bound in the
 * order of the placeholders and columns read back by position. Lookups of one row return nullopt
 * when nothing matches, and lists keep the order their query asks for. Steps that may happen only
 * once, such as approving or consuming a request or paying a checkout, put the condition in the
 * UPDATE itself and report through the affected row count whether this call made the change. Calls
 * that must succeed or fail together need a surrounding transaction().
 */
#include "sql_store.h"

#include "sql_values.h"

// Users, their wallets, sign-ins, consents, purchases, referrals and
// feedback.

namespace server {

using namespace sql_values;

// ---- users ----

namespace {
// insertUser binds its values in this order and VQ_USER_FROM reads them by index, so a column
// added or moved here must change in both.
const QString kUserColumns =
    QStringLiteral("id, email, display_name, referral_code, balance_seconds, created_at");
}

// A macro because Query is a protected type of SqlStore, which a free function here could not
// name. next() must have returned true before it is used.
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
    // The lock term belongs to reads of rows about to be changed. Inside a transaction it lets the
    // caller decide on the balance it read and then change it; the lookups by email and referral
    // code are plain reads.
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

// The sum is computed by the database, so two adjustments at once both count, where writing back a
// balance read earlier could lose one. A balance of 600 with a delta of -90 becomes 510. An
// unknown id changes no row and raises no error.
void SqlStore::adjustBalance(const QString &userId, qint64 deltaSeconds) {
    run(QStringLiteral("UPDATE users SET balance_seconds = balance_seconds + ? WHERE id = ?"),
        {deltaSeconds, userId});
}

// The statement names only the users table; what becomes of rows that refer to the user is decided
// by the schema's constraints.
void SqlStore::deleteUser(const QString &userId) {
    run(QStringLiteral("DELETE FROM users WHERE id = ?"), {userId});
}

void SqlStore::insertWalletEntry(const WalletEntryRecord &e) {
    // Qt binds a null QString as SQL NULL, so a missing reference is replaced with a non-null
    // string before it is bound.
    run(QStringLiteral("INSERT INTO wallet_entries (user_id, kind, seconds, reference, created_at) "
                       "VALUES (?, ?, ?, ?, ?)"),
        {e.userId, e.kind, e.seconds, e.reference.isNull() ? QStringLiteral("") : e.reference,
         e.createdAtMs});
}

QList<WalletEntryRecord> SqlStore::walletEntriesOfUser(const QString &userId) {
    // The id is used only for the order and is not part of the record, so entries with equal
    // created_at values still have a fixed order.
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
    // approved_user_id and consumed_at are not set here; approveAuthRequest and consumeAuthRequest
    // fill them later and rely on their being NULL until then.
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
    // A request nobody has approved has NULL in approved_user_id, which toString() turns into an
    // empty string.
    return AuthRequestRecord{q.value(0).toString(),   q.value(1).toString(),
                             q.value(2).toString(),   q.value(3).toLongLong(),
                             q.value(4).toLongLong(), q.value(5).toString(),
                             optionalInt(q.value(6))};
}

// Returns true only for the call that records the approval. An unknown id, a request approved
// before, even by the same user, and one already consumed match no row and give false.
bool SqlStore::approveAuthRequest(const QString &id, const QString &userId) {
    return run(QStringLiteral("UPDATE auth_requests SET approved_user_id = ? WHERE id = ? AND "
                              "approved_user_id IS NULL AND consumed_at IS NULL"),
               {userId, id})
               .affected() == 1;
}

// Of several callers consuming the same request, one gets true: the first update fills
// consumed_at, and the others no longer match. Approval and expiry are not part of the condition;
// the caller can read both through authRequest.
bool SqlStore::consumeAuthRequest(const QString &id, qint64 atMs) {
    return run(QStringLiteral(
                   "UPDATE auth_requests SET consumed_at = ? WHERE id = ? AND consumed_at IS NULL"),
               {atMs, id})
               .affected() == 1;
}

// The comparison is strict: with atMs 1000, a request that expires at 999 is deleted and one that
// expires at 1000 stays.
void SqlStore::deleteAuthRequestsExpiredBefore(qint64 atMs) {
    run(QStringLiteral("DELETE FROM auth_requests WHERE expires_at < ?"), {atMs});
}

// ---- tokens ----

namespace {
// The order is shared by the nine values of insertToken and the indexes 0 to 8 in VQ_TOKEN_FROM;
// change all three together.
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
    // A token without a family starts one under its own id: token "a" is stored with family "a",
    // and a later token joins by passing "a" as its familyId. A family expiry of 0 counts as not
    // given and takes the token's refresh expiry instead. Both fallbacks keep revokeTokenFamily
    // able to reach the first token of a family as well as the later ones.
    run(QStringLiteral("INSERT INTO tokens (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .arg(kTokenColumns),
        {t.id, t.userId, t.accessHash, t.refreshHash, t.accessExpiresAtMs, t.refreshExpiresAtMs,
         optionalValue(t.revokedAtMs), t.familyId.isEmpty() ? t.id : t.familyId,
         t.familyExpiresAtMs ? t.familyExpiresAtMs : t.refreshExpiresAtMs});
}

// The hash is the only condition, so a revoked or expired token is returned too; the caller must
// check revokedAtMs and the expiry times.
std::optional<TokenRecord> SqlStore::tokenByAccessHash(const QByteArray &hash) {
    auto q = run(QStringLiteral("SELECT %1 FROM tokens WHERE access_hash = ?").arg(kTokenColumns),
                 {hash});
    if (!q.next()) return std::nullopt;
    return VQ_TOKEN_FROM(q);
}

std::optional<TokenRecord> SqlStore::tokenByRefreshHash(const QByteArray &hash) {
    // Unlike the access lookup this read carries the lock term, for a caller that goes on to
    // change the token in the same transaction. Revoked tokens are found as well, which lets the
    // caller notice a refresh hash that comes back after its revocation.
    auto q = run(
        QStringLiteral("SELECT %1 FROM tokens WHERE refresh_hash = ?{{lock}}").arg(kTokenColumns),
        {hash});
    if (!q.next()) return std::nullopt;
    return VQ_TOKEN_FROM(q);
}

#undef VQ_TOKEN_FROM

// The NULL condition keeps the first revocation time; revoking again changes nothing and is not an
// error.
void SqlStore::revokeToken(const QString &id, qint64 atMs) {
    run(QStringLiteral("UPDATE tokens SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL"),
        {atMs, id});
}

// Tokens of the family that were revoked earlier keep their own time. Only tokens already stored
// are reached, so one inserted into the family afterwards is not revoked by this call.
void SqlStore::revokeTokenFamily(const QString &familyId, qint64 atMs) {
    run(QStringLiteral(
            "UPDATE tokens SET revoked_at = ? WHERE family_id = ? AND revoked_at IS NULL"),
        {atMs, familyId});
}

// ---- consent ----

void SqlStore::insertConsent(const ConsentRecord &c) {
    // The flags are bound as the integers 0 and 1 and read back with toBool(). A new consent is
    // added as a row of its own, so consentsOfUser returns the user's history in id order.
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
// insertCheckout's values and the indexes in VQ_CHECKOUT_FROM follow this order.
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

// Returns true only for the call that moves paid_at from NULL to a time, so work that must happen
// once per payment can depend on the result. A repeated call or an unknown id gives false, and the
// first payment time stays.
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
    // The insert names referred_id before referrer_id, while both reads below select referrer_id
    // first; the two ids have the same type, so a mix-up would not fail to compile.
    run(QStringLiteral("INSERT INTO referrals (referred_id, referrer_id, created_at, rewarded_at) "
                       "VALUES (?, ?, ?, ?)"),
        {r.referredId, r.referrerId, r.createdAtMs, optionalValue(r.rewardedAtMs)});
}

// The name joined in is that of the referred user, not the referrer. As an inner join, the query
// finds nothing if the referred user has no row in users.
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
    // Referrals made at the same millisecond are ordered by referred_id, so repeated reads list
    // them alike.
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

// The time is set without a condition, so a second call replaces the first value; a caller that
// rewards once looks at rewardedAtMs beforehand.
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
        // The session is optional: a NULL session_id comes back as an empty string.
        result.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                       q.value(3).toString(), q.value(4).toString(), q.value(5).toString(),
                       q.value(6).toString(), q.value(7).toLongLong()});
    }
    return result;
}

void SqlStore::deleteFeedbackOfUser(const QString &userId) {
    run(QStringLiteral("DELETE FROM feedback WHERE user_id = ?"), {userId});
}

}  // namespace server
