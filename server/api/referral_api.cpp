/*
 * Shows users their own referral code with the people it brought in, and lets them apply the code
 * of somebody else. A claim stores a referral without a reward time, and the listing shows it as
 * pending until that time is set. Both handlers take the user from the authorized request, not
 * from its body.
 */
#include "referral_api.h"

#include "http/api_error.h"
#include "http/request_body.h"

#include <QJsonArray>

namespace server {

namespace {
using Method = QHttpServerRequest::Method;
}

ReferralApi::ReferralApi(ServerContext &context) : context_(context) {}

void ReferralApi::registerRoutes(ApiRouter &router) {
    router.add(Method::Get, QStringLiteral("/api/referrals/me"), {true, BodyKind::None, 0},
               [this](RequestContext &r) { return me(r); });
    router.add(Method::Post, QStringLiteral("/api/referrals/claim"), {true, BodyKind::Json, 1024},
               [this](RequestContext &r) { return claim(r); });
}

Reply ReferralApi::me(RequestContext &request) {
    const auto &userId = request.user().userId;
    const auto user = context_.store.userById(userId);
    if (!user) throw ApiError(401, QStringLiteral("Session authorization is required."));
    QJsonArray history;
    int rewarded = 0;
    for (const auto &r : context_.store.referralsOfReferrer(userId)) {
        // Only the first name of the referred person is shown to the referrer.
        QJsonObject entry{
            {"name", r.referredName.section(u' ', 0, 0)},
            {"status", r.rewardedAtMs ? QStringLiteral("Rewarded") : QStringLiteral("Pending")}};
        if (r.rewardedAtMs) {
            entry.insert(QStringLiteral("rewardedAt"), isoTime(*r.rewardedAtMs));
            ++rewarded;
        }
        history.append(entry);
    }
    return Reply::json({{"ok", true},
                        {"code", user->referralCode},
                        {"rewardedReferrals", rewarded},
                        {"rewardMinutes", 30},
                        {"history", history}});
}

Reply ReferralApi::claim(RequestContext &request) {
    // The limit of 64 applies before trimming. Lookup is by upper case, so " ab12 " is searched as
    // "AB12".
    const auto code =
        request_body::requireString(request.body, QStringLiteral("code"), 64).trimmed().toUpper();
    const auto &userId = request.user().userId;
    // The checks and the insert share one transaction, so that no other claim by this user can
    // come between finding no referral and storing one. A refusal is thrown before anything is
    // inserted.
    context_.store.transaction([&] {
        const auto referrer = context_.store.userByReferralCode(code);
        if (!referrer) throw ApiError(404, QStringLiteral("This referral code does not exist."));
        if (referrer->id == userId) {
            throw ApiError(400, QStringLiteral("You cannot use your own referral code."));
        }
        if (context_.store.referralOfReferred(userId)) {
            throw ApiError(
                409, QStringLiteral("A referral code has already been applied to this account."));
        }
        // The last field, the reward time, starts empty, which makes me() list the referral as
        // "Pending".
        context_.store.insertReferral(
            {referrer->id, userId, QString(), context_.nowMs(), std::nullopt});
    });
    return Reply::json({{"ok", true}});
}

}  // namespace server
