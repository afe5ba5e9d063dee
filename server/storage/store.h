#pragma once

#include "domain/session_status.h"
#include "domain/speaker.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace server {

// Times are milliseconds since the Unix epoch on the server clock; durations of
// usage are whole seconds.

struct UserRecord {
    QString id;
    QString email;
    QString displayName;
    QString referralCode;
    qint64 balanceSeconds = 0;
    qint64 createdAtMs = 0;
};

struct AuthRequestRecord {
    QString id;
    QString codeChallenge;
    QString platform;
    qint64 createdAtMs = 0;
    qint64 expiresAtMs = 0;
    QString approvedUserId;  // empty until the browser step approves it
    std::optional<qint64> consumedAtMs;
};

// One sign-in: an access token and the refresh token issued with it, both
// stored only as SHA-256 hashes.
struct TokenRecord {
    QString id;
    QString userId;
    QByteArray accessHash;
    QByteArray refreshHash;
    qint64 accessExpiresAtMs = 0;
    qint64 refreshExpiresAtMs = 0;
    std::optional<qint64> revokedAtMs;
    // Every token rotated from one sign-in shares its family; a family ends
    // at familyExpiresAtMs however often it is refreshed.
    QString familyId;
    qint64 familyExpiresAtMs = 0;
};

struct SessionRecord {
    QString id;
    QString userId;
    SessionStatus status = SessionStatus::Draft;
    QString studentName;
    QByteArray profileJson;  // a JSON object, "{}" when none was sent
    qint64 createdAtMs = 0;
    std::optional<qint64> startedAtMs;
    std::optional<qint64> endedAtMs;
    qint64 consumedSeconds = 0;
    // Usage is charged up to this instant; the fraction of a second after it
    // is carried into the next charge.
    qint64 billedUntilMs = 0;
    qint64 lastSeenMs = 0;
};

struct TurnRecord {
    QString sessionId;
    QString turnId;
    Speaker speaker = Speaker::Interviewer;
    QString text;
    qint64 createdAtMs = 0;
};

// The answer given to one interviewer question of a session.
struct AnswerRecord {
    QString sessionId;
    QString turnId;
    QString question;  // as cleaned up for answering
    QString answer;
    QString fingerprint;  // the question's words, for spotting repeats
    qint64 createdAtMs = 0;
    // Asked by typing on the candidate's side rather than heard.
    bool typed = false;
    // The document lines the answer drew on, a JSON array as the reply
    // carries it.
    QByteArray sourcesJson = QByteArrayLiteral("[]");
    // What the judge made of the turn when it was asked; unknown for answers
    // kept before this was recorded.
    std::optional<bool> judgeIsQuestion = std::nullopt;
    std::optional<bool> judgeShouldAnswer = std::nullopt;
};

// The candidate told the judge it was wrong about one turn: "not_a_question"
// (an answered remark dismissed) or "answer_now" (a turn answered on
// demand). Only the turn's id: its words stay in the session's own turns.
struct CorrectionRecord {
    QString userId;
    QString sessionId;
    QString turnId;
    QString kind;
    std::optional<bool> judgeIsQuestion;  // the verdict at the time, when known
    std::optional<bool> judgeShouldAnswer;
    qint64 createdAtMs = 0;
};

// A document uploaded with a session: its resume or a reference document,
// kept as extracted text for answering.
struct DocumentRecord {
    QString sessionId;
    int position = 0;  // 0 is the resume, references follow in upload order
    QString kind;      // resume, reference
    QString name;
    QString text;
};

struct ConsentRecord {
    QString userId;
    QString policyVersion;
    bool termsAccepted = false;
    bool privacyAccepted = false;
    bool aiAccepted = false;
    bool voiceAccepted = false;
    qint64 acceptedAtMs = 0;
};

struct CheckoutRecord {
    QString id;
    QString userId;  // empty once the buyer's account is deleted
    int minutes = 0;
    qint64 createdAtMs = 0;
    qint64 expiresAtMs = 0;
    std::optional<qint64> paidAtMs;
};

struct ReferralRecord {
    QString referrerId;
    QString referredId;
    QString referredName;
    qint64 createdAtMs = 0;
    std::optional<qint64> rewardedAtMs;
};

struct FeedbackRecord {
    QString id;
    QString userId;
    QString sessionId;  // empty when the report names no session
    QString category;
    QString comment;
    QString question;
    QString answer;
    qint64 createdAtMs = 0;
};

// An answer as it stood after one of its updates (sequence 1, 2, ... within
// the turn), kept for a short while so that the server process holding the
// session's live socket can read it when another process answered.
struct LiveDeltaRecord {
    QString sessionId;
    QString turnId;
    int sequence = 0;
    QString question;
    QString answer;
    qint64 createdAtMs = 0;
};

// Which server process holds a running session's sockets, until when. The
// holder renews it while it holds them; another process may take it over
// once it has expired.
struct SessionLeaseRecord {
    QString sessionId;
    QString owner;  // the process's instance id
    qint64 expiresAtMs = 0;
};

struct WalletEntryRecord {
    QString userId;
    QString kind;  // grant, purchase, referral
    qint64 seconds = 0;
    QString reference;
    qint64 createdAtMs = 0;
};

// Thrown by a store when the database refuses an operation; handlers turn it
// into a 500 answer without details.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Everything the handlers need from persistent storage. Every operation is
// parameterised; implementations keep foreign keys so that deleting a user
// removes what belongs to them.
class Store {
public:
    virtual ~Store() = default;

    // Runs work atomically: commits when it returns, rolls back when it throws
    // (and rethrows). Nested calls join the outer transaction.
    virtual void transaction(const std::function<void()> &work) = 0;

    virtual void insertUser(const UserRecord &user) = 0;
    virtual std::optional<UserRecord> userById(const QString &id) = 0;
    virtual std::optional<UserRecord> userByEmail(const QString &email) = 0;
    virtual std::optional<UserRecord> userByReferralCode(const QString &code) = 0;
    virtual void adjustBalance(const QString &userId, qint64 deltaSeconds) = 0;
    virtual void deleteUser(const QString &userId) = 0;

    virtual void insertWalletEntry(const WalletEntryRecord &entry) = 0;
    virtual QList<WalletEntryRecord> walletEntriesOfUser(const QString &userId) = 0;

    virtual void insertAuthRequest(const AuthRequestRecord &request) = 0;
    virtual std::optional<AuthRequestRecord> authRequest(const QString &id) = 0;
    // Both return false when the request was already approved / consumed.
    virtual bool approveAuthRequest(const QString &id, const QString &userId) = 0;
    virtual bool consumeAuthRequest(const QString &id, qint64 atMs) = 0;
    virtual void deleteAuthRequestsExpiredBefore(qint64 atMs) = 0;

    virtual void insertToken(const TokenRecord &token) = 0;
    virtual std::optional<TokenRecord> tokenByAccessHash(const QByteArray &hash) = 0;
    virtual std::optional<TokenRecord> tokenByRefreshHash(const QByteArray &hash) = 0;
    virtual void revokeToken(const QString &id, qint64 atMs) = 0;
    virtual void revokeTokenFamily(const QString &familyId, qint64 atMs) = 0;

    virtual void insertSession(const SessionRecord &session) = 0;
    virtual std::optional<SessionRecord> sessionById(const QString &id) = 0;
    virtual QList<SessionRecord> sessionsOfUser(const QString &userId) = 0;
    virtual QList<SessionRecord> sessionsWithStatus(SessionStatus status) = 0;
    virtual void updateSession(const SessionRecord &session) = 0;
    virtual void deleteSession(const QString &id) = 0;
    virtual void deleteSessionsOfUser(const QString &userId) = 0;

    // False when a turn with this id was already recorded for the session.
    virtual bool insertTurn(const TurnRecord &turn) = 0;
    virtual QList<TurnRecord> turnsOfSession(const QString &sessionId) = 0;

    // False when the turn already has an answer.
    virtual bool insertAnswer(const AnswerRecord &answer) = 0;
    virtual std::optional<AnswerRecord> answerOfTurn(const QString &sessionId,
                                                     const QString &turnId) = 0;
    virtual QList<AnswerRecord> answersOfSession(const QString &sessionId) = 0;

    // False when this kind of correction was recorded for the turn already.
    virtual bool insertCorrection(const CorrectionRecord &correction) = 0;
    virtual QList<CorrectionRecord> correctionsOfUser(const QString &userId) = 0;
    virtual QList<CorrectionRecord> correctionsOfSession(const QString &sessionId) = 0;

    // Takes the session's lease for owner until untilMs, or renews it: true
    // when owner holds it now, false while another owner's is unexpired at nowMs.
    virtual bool takeSessionLease(const QString &sessionId, const QString &owner, qint64 nowMs,
                                  qint64 untilMs) = 0;
    // Gives the lease up if owner holds it.
    virtual void releaseSessionLease(const QString &sessionId, const QString &owner) = 0;
    virtual std::optional<SessionLeaseRecord> sessionLease(const QString &sessionId) = 0;
    // Moves the session's last sign of life to atMs unless it is later already.
    virtual void noteSessionSeen(const QString &sessionId, qint64 atMs) = 0;

    // An update that was already recorded is left as it is.
    virtual void insertLiveDelta(const LiveDeltaRecord &delta) = 0;
    // The turn's updates after afterSequence, in sequence order.
    virtual QList<LiveDeltaRecord> liveDeltasAfter(const QString &sessionId, const QString &turnId,
                                                   int afterSequence) = 0;
    virtual void deleteLiveDeltasBefore(qint64 atMs) = 0;

    virtual void insertDocument(const DocumentRecord &document) = 0;
    virtual QList<DocumentRecord> documentsOfSession(const QString &sessionId) = 0;

    virtual void insertConsent(const ConsentRecord &consent) = 0;
    virtual QList<ConsentRecord> consentsOfUser(const QString &userId) = 0;

    virtual void insertCheckout(const CheckoutRecord &checkout) = 0;
    virtual std::optional<CheckoutRecord> checkoutById(const QString &id) = 0;
    // False when it was paid already.
    virtual bool markCheckoutPaid(const QString &id, qint64 atMs) = 0;
    virtual QList<CheckoutRecord> checkoutsOfUser(const QString &userId) = 0;

    virtual void insertReferral(const ReferralRecord &referral) = 0;
    virtual std::optional<ReferralRecord> referralOfReferred(const QString &referredId) = 0;
    virtual QList<ReferralRecord> referralsOfReferrer(const QString &referrerId) = 0;
    virtual void markReferralRewarded(const QString &referredId, qint64 atMs) = 0;

    virtual void insertFeedback(const FeedbackRecord &feedback) = 0;
    virtual QList<FeedbackRecord> feedbackOfUser(const QString &userId) = 0;
    virtual void deleteFeedbackOfUser(const QString &userId) = 0;

    // UTF-8 bytes of the document text kept for all of a user's sessions.
    virtual qint64 documentBytesOfUser(const QString &userId) = 0;
};

}  // namespace server
