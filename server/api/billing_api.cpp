/*
 * Serves the wallet and the purchase of minute packs. A signed-in app asks for a checkout and gets
 * a link, the browser opens that link as a page, and a POST to the same link credits the pack. The
 * checkout record ties these requests together: it names the user to credit, the minutes, the
 * expiry and whether the pack is paid. The two page handlers answer 503 unless devStandIns is on.
 * Balances are kept in seconds, packs and rewards in minutes.
 */
#include "billing_api.h"

#include "http/api_error.h"
#include "http/html_pages.h"
#include "http/request_body.h"
#include "secure_random.h"
#include "speech/speech_socket_api.h"

#include <QJsonArray>

namespace server {

namespace {

using Method = QHttpServerRequest::Method;

// Unknown ids, checkouts with an empty userId and expired checkouts all end in this one 404 page.
Reply checkoutUnavailable() {
    return Reply::html(
        html_pages::message(QStringLiteral("Checkout unavailable"),
                            QStringLiteral("This checkout link is not valid any more. Start a new "
                                           "purchase from the Velquor app.")),
        404);
}

}  // namespace

BillingApi::BillingApi(ServerContext &context) : context_(context) {}

void BillingApi::registerRoutes(ApiRouter &router) {
    router.add(Method::Get, QStringLiteral("/api/billing/wallet"), {true, BodyKind::None, 0},
               [this](RequestContext &r) { return wallet(r); });
    router.add(Method::Post, QStringLiteral("/api/billing/checkout-session"),
               {true, BodyKind::Json, 1024, &RateLimiter::kCheckout},
               [this](RequestContext &r) { return createCheckout(r); });
    // Both /checkout handlers work without request.user(): the record found by the id in the path
    // says whom to credit, so the browser needs no session of its own.
    router.add(Method::Get, QStringLiteral("/checkout/<arg>"), {false, BodyKind::None, 0},
               [this](RequestContext &r) { return checkoutPage(r); });
    router.add(Method::Post, QStringLiteral("/checkout/<arg>"), {false, BodyKind::None, 1024},
               [this](RequestContext &r) { return pay(r); });
}

Reply BillingApi::wallet(RequestContext &request) {
    const auto &userId = request.user().userId;
    // Settling comes before the user is read, so that the balance below takes in what metering has
    // just counted for a running session.
    context_.metering.settleUser(userId);
    const auto user = context_.store.userById(userId);
    if (!user) throw ApiError(401, QStringLiteral("Session authorization is required."));
    QJsonObject body{{"ok", true},
                     {"balanceSeconds", user->balanceSeconds},
                     {"balanceMinutes", user->balanceSeconds / 60},
                     {"sessionConsumedSeconds", 0},
                     // Read by the setup screen, which marks the other languages.
                     {"recognizedLanguages",
                      QJsonArray::fromStringList(SpeechSocketApi::recognizedLanguages())}};
    // An active session replaces the 0 set above; without one the body has no activeSessionId.
    // balanceMinutes is rounded down: 119 seconds show as 1 minute.
    for (const auto &session : context_.store.sessionsOfUser(userId)) {
        if (session.status == SessionStatus::Active) {
            body.insert(QStringLiteral("activeSessionId"), session.id);
            body.insert(QStringLiteral("sessionConsumedSeconds"), session.consumedSeconds);
        }
    }
    return Reply::json(body);
}

Reply BillingApi::createCheckout(RequestContext &request) {
    const auto minutes =
        request_body::requireInteger(request.body, QStringLiteral("minutes"), 10, 600);
    CheckoutRecord checkout;
    checkout.id = QStringLiteral("cs_") + secure_random::urlSafe(24);
    checkout.userId = request.user().userId;
    checkout.minutes = int(minutes);
    checkout.createdAtMs = context_.nowMs();
    checkout.expiresAtMs = checkout.createdAtMs + kCheckoutLifetimeMs;
    context_.store.insertCheckout(checkout);
    return Reply::json(
        {{"ok", true},
         {"checkoutId", checkout.id},
         {"minutes", checkout.minutes},
         {"checkoutUrl", context_.publicOrigin + QStringLiteral("/checkout/") + checkout.id}});
}

Reply BillingApi::checkoutPage(RequestContext &request) {
    if (!context_.config.devStandIns) return Reply::html(html_pages::noPaymentProvider(), 503);
    const auto checkout = context_.store.checkoutById(request.pathArgument);
    // An empty userId means the purchase no longer belongs to an account, so there is no wallet to
    // credit.
    if (!checkout || checkout->userId.isEmpty()) return checkoutUnavailable();
    // Paid is tested before expired, so a buyer who reopens the link after 24 hours still reads
    // that the payment was received.
    if (checkout->paidAtMs) {
        return Reply::html(html_pages::message(
            QStringLiteral("Payment received"),
            QStringLiteral("This pack of %1 minutes is already paid.").arg(checkout->minutes)));
    }
    if (context_.nowMs() >= checkout->expiresAtMs) return checkoutUnavailable();
    return Reply::html(html_pages::checkoutForm(checkout->minutes));
}

Reply BillingApi::pay(RequestContext &request) {
    if (!context_.config.devStandIns) return Reply::html(html_pages::noPaymentProvider(), 503);
    const auto now = context_.nowMs();
    bool credited = false;
    std::optional<CheckoutRecord> checkout;
    // The lookup, the paid mark and the balance changes share one transaction, so that a pack
    // can't be marked paid without its credit. checkout and credited live outside the lambda
    // because the reply is chosen from them afterwards.
    context_.store.transaction([&] {
        checkout = context_.store.checkoutById(request.pathArgument);
        if (!checkout || checkout->userId.isEmpty() || checkout->paidAtMs ||
            now >= checkout->expiresAtMs) {
            return;
        }
        // A false result means this request did not mark the checkout, so it must leave before any
        // balance changes.
        if (!context_.store.markCheckoutPaid(checkout->id, now)) return;
        const auto &userId = checkout->userId;
        const qint64 seconds = qint64(checkout->minutes) * 60;
        context_.store.adjustBalance(userId, seconds);
        context_.store.insertWalletEntry(
            {userId, QStringLiteral("purchase"), seconds, checkout->id, now});
        // The referrer is rewarded once, for the referred user's first
        // purchase of a qualifying pack.
        const auto referral = context_.store.referralOfReferred(userId);
        // The threshold looks at this pack alone: a 10-minute pack leaves the referral open, and a
        // later 30-minute pack earns the referrer 30 * 60 = 1800 seconds.
        if (referral && !referral->rewardedAtMs &&
            checkout->minutes >= kReferralQualifyingMinutes) {
            const qint64 reward = qint64(kReferralRewardMinutes) * 60;
            context_.store.adjustBalance(referral->referrerId, reward);
            context_.store.insertWalletEntry(
                {referral->referrerId, QStringLiteral("referral"), reward, QString(), now});
            context_.store.markReferralRewarded(userId, now);
        }
        credited = true;
    });
    if (credited) {
        return Reply::html(html_pages::message(
            QStringLiteral("Payment received"),
            QStringLiteral("%1 minutes were added to your wallet. Return to the Velquor app.")
                .arg(checkout->minutes)));
    }
    if (checkout && !checkout->userId.isEmpty() && checkout->paidAtMs) {
        return Reply::html(
            html_pages::message(
                QStringLiteral("Payment received"),
                QStringLiteral("This pack of %1 minutes is already paid.").arg(checkout->minutes)),
            409);
    }
    return checkoutUnavailable();
}

}  // namespace server
