/*
 * Serves the privacy side of an account: the state of the consent, recording it, an export of the
 * stored data, and two kinds of deletion. The handlers take the user from the authorized request
 * and start from that id. Export and interview-data deletion first settle metering, since both
 * depend on the time used so far being booked. The two deletions also demand a typed word in the
 * body, which is checked before anything is touched.
 */
#include "privacy_api.h"

#include "domain/consent_policy.h"
#include "http/api_error.h"
#include "http/request_body.h"
#include "session_sockets.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <optional>

namespace server {

namespace {

using Method = QHttpServerRequest::Method;

// consent() asks for each of these by name and then stores four literal trues, so a new flag has
// to be added in both places.
const char *const kConsentFlags[] = {"termsAccepted", "privacyAccepted", "aiAccepted",
                                     "voiceAccepted"};

// The comparison is exact, so "clear" does not pass for "CLEAR". A missing key gives an undefined
// value, which is not a string, and is refused like a wrong word.
void requireConfirmation(const QJsonObject &body, const QString &word) {
    const auto value = body.value(QStringLiteral("confirmation"));
    if (!value.isString() || value.toString() != word) {
        throw ApiError(400, QStringLiteral("Type %1 to confirm.").arg(word));
    }
}

}  // namespace

PrivacyApi::PrivacyApi(ServerContext &context) : context_(context) {}

void PrivacyApi::registerRoutes(ApiRouter &router) {
    // The consent and the deletions share these options because each reads a small JSON body, the
    // DELETE request included.
    const RouteOptions json{true, BodyKind::Json, 1024};
    router.add(Method::Get, QStringLiteral("/api/privacy/status"), {true, BodyKind::None, 0},
               [this](RequestContext &r) { return status(r); });
    router.add(Method::Post, QStringLiteral("/api/privacy/consent"), json,
               [this](RequestContext &r) { return consent(r); });
    router.add(Method::Get, QStringLiteral("/api/privacy/export"), {true, BodyKind::None, 0},
               [this](RequestContext &r) { return exportData(r); });
    router.add(Method::Post, QStringLiteral("/api/privacy/delete-interview-data"), json,
               [this](RequestContext &r) { return deleteInterviewData(r); });
    router.add(Method::Delete, QStringLiteral("/api/account"), json,
               [this](RequestContext &r) { return deleteAccount(r); });
}

Reply PrivacyApi::status(RequestContext &request) {
    const auto consents = context_.store.consentsOfUser(request.user().userId);
    QJsonObject body{{"ok", true}, {"current", false}, {"policyVersion", kConsentPolicyVersion}};
    // acceptedAt appears only together with a current of true.
    if (const auto current = currentConsent(consents)) {
        body.insert(QStringLiteral("current"), true);
        body.insert(QStringLiteral("acceptedAt"), isoTime(current->acceptedAtMs));
    }
    // Reported even when no consent is current, so a client can tell an earlier acceptance from
    // none at all. It is the last entry of the list, so it depends on the order in which the store
    // returns consents.
    if (!consents.isEmpty())
        body.insert(QStringLiteral("acceptedVersion"), consents.last().policyVersion);
    return Reply::json(body);
}

Reply PrivacyApi::consent(RequestContext &request) {
    const auto version =
        request_body::requireString(request.body, QStringLiteral("policyVersion"), 32);
    // Refusing every other version keeps a client with an outdated text from recording consent to
    // the current one.
    if (version != kConsentPolicyVersion) {
        throw ApiError(400, QStringLiteral("Only the current policy version %1 can be accepted.")
                                .arg(kConsentPolicyVersion));
    }
    for (const auto *flag : kConsentFlags) {
        // One false flag throws before the insert, which is why the record below may state true
        // four times.
        if (!request_body::requireBool(request.body, QString::fromLatin1(flag))) {
            throw ApiError(400, QStringLiteral("All four policies must be accepted."));
        }
    }
    context_.store.insertConsent(
        {request.user().userId, version, true, true, true, true, context_.nowMs()});
    return Reply::json({{"ok", true}, {"current", true}, {"policyVersion", kConsentPolicyVersion}});
}

Reply PrivacyApi::exportData(RequestContext &request) {
    const auto &userId = request.user().userId;
    // Settled before the reads, so that the balance and each session's consumedSeconds in the
    // export include the time metering has just counted.
    context_.metering.settleUser(userId);
    auto &store = context_.store;
    const auto user = store.userById(userId);
    if (!user) throw ApiError(401, QStringLiteral("Session authorization is required."));

    QJsonArray walletEntries;
    for (const auto &e : store.walletEntriesOfUser(userId)) {
        walletEntries.append(QJsonObject{
            {"kind", e.kind}, {"seconds", e.seconds}, {"createdAt", isoTime(e.createdAtMs)}});
    }
    QJsonArray purchases;
    // A checkout that was never paid has no paid time, hence isoTimeOrNull for that field.
    for (const auto &c : store.checkoutsOfUser(userId)) {
        purchases.append(QJsonObject{{"id", c.id},
                                     {"minutes", c.minutes},
                                     {"createdAt", isoTime(c.createdAtMs)},
                                     {"paidAt", isoTimeOrNull(c.paidAtMs)}});
    }
    QJsonArray consents;
    for (const auto &c : store.consentsOfUser(userId)) {
        consents.append(QJsonObject{{"policyVersion", c.policyVersion},
                                    {"termsAccepted", c.termsAccepted},
                                    {"privacyAccepted", c.privacyAccepted},
                                    {"aiAccepted", c.aiAccepted},
                                    {"voiceAccepted", c.voiceAccepted},
                                    {"acceptedAt", isoTime(c.acceptedAtMs)}});
    }
    QJsonArray sessions;
    // Turns, answers and documents are fetched per session and nested in it. Answers carry a
    // turnId, as turns do, so the two lists can be matched.
    for (const auto &s : store.sessionsOfUser(userId)) {
        QJsonArray turns;
        for (const auto &t : store.turnsOfSession(s.id)) {
            turns.append(QJsonObject{{"turnId", t.turnId},
                                     {"speaker", toText(t.speaker)},
                                     {"text", t.text},
                                     {"createdAt", isoTime(t.createdAtMs)}});
        }
        QJsonArray answers;
        for (const auto &a : store.answersOfSession(s.id)) {
            answers.append(QJsonObject{{"turnId", a.turnId},
                                       {"question", a.question},
                                       {"answer", a.answer},
                                       {"typed", a.typed},
                                       {"createdAt", isoTime(a.createdAtMs)}});
        }
        QJsonArray documents;
        for (const auto &d : store.documentsOfSession(s.id)) {
            documents.append(QJsonObject{{"kind", d.kind}, {"name", d.name}, {"text", d.text}});
        }
        // profileJson is parsed so that the export holds an object rather than a quoted string.
        // Empty or malformed text gives an empty object, as fromJson() then returns a null
        // document.
        sessions.append(QJsonObject{{"id", s.id},
                                    {"status", toText(s.status)},
                                    {"studentName", s.studentName},
                                    {"profile", QJsonDocument::fromJson(s.profileJson).object()},
                                    {"createdAt", isoTime(s.createdAtMs)},
                                    {"startedAt", isoTimeOrNull(s.startedAtMs)},
                                    {"endedAt", isoTimeOrNull(s.endedAtMs)},
                                    {"consumedSeconds", s.consumedSeconds},
                                    {"turns", turns},
                                    {"answers", answers},
                                    {"documents", documents}});
    }
    QJsonArray feedback;
    for (const auto &f : store.feedbackOfUser(userId)) {
        // A report made without a session has an empty id, which is exported as null.
        feedback.append(QJsonObject{
            {"id", f.id},
            {"sessionId", f.sessionId.isEmpty() ? QJsonValue() : QJsonValue(f.sessionId)},
            {"category", f.category},
            {"comment", f.comment},
            {"question", f.question},
            {"answer", f.answer},
            {"createdAt", isoTime(f.createdAtMs)}});
    }
    // The candidate's corrections of the judge: ids and verdicts, the turns'
    // words being in the sessions above.
    QJsonArray corrections;
    for (const auto &c : store.correctionsOfUser(userId)) {
        // The optional has three states and the test is for presence, not truth: a stored false is
        // exported as false, and only a missing verdict becomes null.
        const auto flag = [](const std::optional<bool> &value) {
            return value ? QJsonValue(*value) : QJsonValue();
        };
        corrections.append(QJsonObject{{"kind", c.kind},
                                       {"sessionId", c.sessionId},
                                       {"turnId", c.turnId},
                                       {"judgeIsQuestion", flag(c.judgeIsQuestion)},
                                       {"judgeShouldAnswer", flag(c.judgeShouldAnswer)},
                                       {"createdAt", isoTime(c.createdAtMs)}});
    }
    QJsonObject referrals{{"code", user->referralCode}};
    // The claim time is given even when the referrer's account can't be found; then just
    // claimedCode is left out.
    if (const auto referral = store.referralOfReferred(userId)) {
        if (const auto referrer = store.userById(referral->referrerId)) {
            referrals.insert(QStringLiteral("claimedCode"), referrer->referralCode);
        }
        referrals.insert(QStringLiteral("claimedAt"), isoTime(referral->createdAtMs));
    }
    QJsonArray referred;
    // These entries concern other people's accounts, so they hold times and no id, name or email.
    for (const auto &r : store.referralsOfReferrer(userId)) {
        referred.append(QJsonObject{{"createdAt", isoTime(r.createdAtMs)},
                                    {"rewardedAt", isoTimeOrNull(r.rewardedAtMs)}});
    }
    referrals.insert(QStringLiteral("referred"), referred);

    return Reply::json({{"ok", true},
                        {"exportedAt", isoTime(context_.nowMs())},
                        {"user", QJsonObject{{"id", user->id},
                                             {"email", user->email},
                                             {"displayName", user->displayName},
                                             {"createdAt", isoTime(user->createdAtMs)}}},
                        {"wallet", QJsonObject{{"balanceSeconds", user->balanceSeconds},
                                               {"entries", walletEntries}}},
                        {"purchases", purchases},
                        {"consents", consents},
                        {"sessions", sessions},
                        {"feedback", feedback},
                        {"judgementCorrections", corrections},
                        {"referrals", referrals}});
}

Reply PrivacyApi::deleteInterviewData(RequestContext &request) {
    requireConfirmation(request.body, QStringLiteral("CLEAR"));
    const auto &userId = request.user().userId;
    // The sessions are about to vanish, and with them the record of their use, so their time is
    // settled first.
    context_.metering.settleUser(userId);
    // One transaction, so that a failure can't leave the feedback behind without its sessions.
    context_.store.transaction([&] {
        context_.store.deleteSessionsOfUser(userId);
        context_.store.deleteFeedbackOfUser(userId);
    });
    return Reply::json({{"ok", true}});
}

Reply PrivacyApi::deleteAccount(RequestContext &request) {
    requireConfirmation(request.body, QStringLiteral("DELETE"));
    // Tokens, sessions, consents, feedback and referrals go with the user;
    // purchase records stay for bookkeeping with the link to the user cut.
    context_.store.deleteUser(request.user().userId);
    // The sockets are closed after the user is deleted, so a client that reconnects at once finds
    // its tokens gone. Without a socket registry there is nothing to close.
    if (context_.sockets) {
        context_.sockets->closeUser(request.user().userId,
                                    QStringLiteral("The account was deleted."));
    }
    return Reply::json({{"ok", true}});
}

}  // namespace server
