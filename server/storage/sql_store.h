#pragma once

#include "store.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace server {

// The Store on a Qt SQL database: every query, written once, parameterised,
// and the numbered migrations that bring the schema up to date. The
// databases' subclasses open the connection, keep the schema version and name
// the few dialect terms ({{name}} in the SQL) that differ between them.
class SqlStore : public Store {
public:
    ~SqlStore() override;
    SqlStore(const SqlStore &) = delete;
    SqlStore &operator=(const SqlStore &) = delete;

    virtual int schemaVersion() = 0;
    // The version migrate() brings a database to.
    static int latestSchemaVersion();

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
    QList<SessionRecord> sessionsWithStatus(SessionStatus status) override;
    void updateSession(const SessionRecord &session) override;
    void deleteSession(const QString &id) override;
    void deleteSessionsOfUser(const QString &userId) override;

    bool insertTurn(const TurnRecord &turn) override;
    QList<TurnRecord> turnsOfSession(const QString &sessionId) override;
    bool insertAnswer(const AnswerRecord &answer) override;
    std::optional<AnswerRecord> answerOfTurn(const QString &sessionId,
                                             const QString &turnId) override;
    QList<AnswerRecord> answersOfSession(const QString &sessionId) override;
    bool insertCorrection(const CorrectionRecord &correction) override;
    QList<CorrectionRecord> correctionsOfUser(const QString &userId) override;
    QList<CorrectionRecord> correctionsOfSession(const QString &sessionId) override;
    bool takeSessionLease(const QString &sessionId, const QString &owner, qint64 nowMs,
                          qint64 untilMs) override;
    void releaseSessionLease(const QString &sessionId, const QString &owner) override;
    std::optional<SessionLeaseRecord> sessionLease(const QString &sessionId) override;
    void noteSessionSeen(const QString &sessionId, qint64 atMs) override;
    void insertLiveDelta(const LiveDeltaRecord &delta) override;
    QList<LiveDeltaRecord> liveDeltasAfter(const QString &sessionId, const QString &turnId,
                                           int afterSequence) override;
    void deleteLiveDeltasBefore(qint64 atMs) override;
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

protected:
    class Query;

    // Registers a connection of the Qt SQL driver; the subclass opens it.
    explicit SqlStore(const QString &driver);

    QSqlDatabase database() const;
    Query run(const QString &sql, const QVariantList &params = {});
    // Brings the schema to the latest version, one migration per transaction.
    void migrate();
    virtual void setSchemaVersion(int version) = 0;
    // The text of a dialect term: "int" (a 64-bit integer column), "serial"
    // (an auto-numbered primary key), "blob", "insertion_order" (a column
    // definition, with its leading comma, that numbers rows as inserted;
    // "row_order" the column to order by in insertion order), "text_bytes" (UTF-8 bytes of
    // d.text), "begin" (the statement that starts a transaction, empty for the driver's own),
    // "lock" (appended to reads of rows about to be changed).
    virtual QString term(const QString &name) const = 0;
    bool inTransaction() const { return transactionDepth_ > 0; }

private:
    QString expand(const QString &sql) const;
    // column is one of this class's own names, never a caller's text.
    QList<CorrectionRecord> correctionsWhere(const QString &column, const QString &value);

    QString connectionName_;
    int transactionDepth_ = 0;
};

class SqlStore::Query {
public:
    explicit Query(QSqlQuery query) : query_(std::move(query)) {}
    bool next() { return query_.next(); }
    QVariant value(int i) const { return query_.value(i); }
    int affected() const { return query_.numRowsAffected(); }

private:
    QSqlQuery query_;
};

}  // namespace server
