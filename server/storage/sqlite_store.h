#pragma once

#include "store.h"

#include <QSqlDatabase>
#include <QVariant>

namespace server {

// SQLite storage in one file, in WAL mode with foreign keys enforced. The
// schema is brought up to date by numbered migrations recorded in the
// database's user_version.
class SqliteStore : public Store {
public:
    // Opens (creating when needed) the database file and migrates it; throws
    // StoreError when that fails.
    explicit SqliteStore(const QString &path);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore &) = delete;
    SqliteStore &operator=(const SqliteStore &) = delete;

    int schemaVersion();

    void transaction(const std::function<void()> &work) override;

    void insertUser(const UserRecord &user) override;
    std::optional<UserRecord> userById(const QString &id) override;
    std::optional<UserRecord> userByEmail(const QString &email) override;
    std::optional<UserRecord> userByReferralCode(const QString &code) override;
    void adjustBalance(const QString &userId, qint64 deltaSeconds) override;
    void deleteUser(const QString &userId) override;

    void insertWalletEntry(const WalletEntryRecord &entry) override;
    QList<WalletEntryRecord> walletEntriesOfUser(const QString &userId) override;

    void insertAuthRequest(const AuthRequestRecord &request) override;
    std::optional<AuthRequestRecord> authRequest(const QString &id) override;
    bool approveAuthRequest(const QString &id, const QString &userId) override;
    bool consumeAuthRequest(const QString &id, qint64 atMs) override;
    void deleteAuthRequestsExpiredBefore(qint64 atMs) override;

    void insertToken(const TokenRecord &token) override;
    std::optional<TokenRecord> tokenByAccessHash(const QByteArray &hash) override;
    std::optional<TokenRecord> tokenByRefreshHash(const QByteArray &hash) override;
    void revokeToken(const QString &id, qint64 atMs) override;
    void revokeTokenFamily(const QString &familyId, qint64 atMs) override;

    void insertSession(const SessionRecord &session) override;
    std::optional<SessionRecord> sessionById(const QString &id) override;
    QList<SessionRecord> sessionsOfUser(const QString &userId) override;
    QList<SessionRecord> sessionsWithStatus(const QString &status) override;
    void updateSession(const SessionRecord &session) override;
    void deleteSession(const QString &id) override;
    void deleteSessionsOfUser(const QString &userId) override;

    bool insertTurn(const TurnRecord &turn) override;
    QList<TurnRecord> turnsOfSession(const QString &sessionId) override;
    bool insertAnswer(const AnswerRecord &answer) override;
    std::optional<AnswerRecord> answerOfTurn(const QString &sessionId,
                                             const QString &turnId) override;
    QList<AnswerRecord> answersOfSession(const QString &sessionId) override;
    void insertDocument(const DocumentRecord &document) override;
    QList<DocumentRecord> documentsOfSession(const QString &sessionId) override;

    void insertConsent(const ConsentRecord &consent) override;
    QList<ConsentRecord> consentsOfUser(const QString &userId) override;

    void insertCheckout(const CheckoutRecord &checkout) override;
    std::optional<CheckoutRecord> checkoutById(const QString &id) override;
    bool markCheckoutPaid(const QString &id, qint64 atMs) override;
    QList<CheckoutRecord> checkoutsOfUser(const QString &userId) override;

    void insertReferral(const ReferralRecord &referral) override;
    std::optional<ReferralRecord> referralOfReferred(const QString &referredId) override;
    QList<ReferralRecord> referralsOfReferrer(const QString &referrerId) override;
    void markReferralRewarded(const QString &referredId, qint64 atMs) override;

    void insertFeedback(const FeedbackRecord &feedback) override;
    QList<FeedbackRecord> feedbackOfUser(const QString &userId) override;
    void deleteFeedbackOfUser(const QString &userId) override;

    qint64 documentBytesOfUser(const QString &userId) override;

private:
    class Query;

    Query run(const QString &sql, const QVariantList &params = {});
    void migrate();

    QString connectionName_;
    int transactionDepth_ = 0;
};

}  // namespace server
