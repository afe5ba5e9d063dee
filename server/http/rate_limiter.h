#pragma once

#include "toolkit/clock.h"

#include <QHash>
#include <QHostAddress>
#include <QString>

#include <optional>

namespace server {

// A bucket's size: up to `burst` requests, one more back every `refill`.
struct RateRule {
    int burst = 0;  // 0: unlimited
    toolkit::Milliseconds refill{0};
};

// The limits of one kind of request, per peer and per signed-in user.
struct RateClass {
    const char *name;
    RateRule perPeer;
    RateRule perUser;
};

// Token buckets on the server clock, one per key (a route's class and a peer
// or a user). Each bucket holds up to `burst` requests and gets one back every
// `refill`; a request finding it empty is refused with the time until the
// next one is back. Kept as the instant the bucket will be full again (the
// generic cell rate algorithm), so a bucket is one integer and a full one
// needs no entry at all.
class RateLimiter {
public:
    using Rule = RateRule;
    using Class = RateClass;

    // Generous for a person at a desktop (a sign-in every few seconds, a
    // question every two seconds throughout an interview, an upload or a
    // checkout every few minutes), small for a script.
    static constexpr Class kSignInStart{"sign-in", {20, std::chrono::seconds(6)}, {}};
    // The app polls each sign-in about once a second for two minutes.
    static constexpr Class kExchange{"exchange", {60, std::chrono::milliseconds(300)}, {}};
    static constexpr Class kUpload{
        "upload", {20, std::chrono::minutes(1)}, {10, std::chrono::minutes(2)}};
    static constexpr Class kQuestion{
        "question", {60, std::chrono::milliseconds(500)}, {30, std::chrono::seconds(2)}};
    static constexpr Class kCheckout{
        "checkout", {20, std::chrono::minutes(1)}, {10, std::chrono::minutes(6)}};

    explicit RateLimiter(toolkit::Clock &clock);

    // Takes one request from the bucket; none left gives the wait until one is.
    std::optional<toolkit::Milliseconds> take(const QString &key, const Rule &rule);

    // A peer's bucket key: an IPv6 peer is counted by its /64 network, the
    // smallest block one subscriber usually holds.
    static QString peerKey(const QHostAddress &address);

private:
    void prune(qint64 nowMs);

    toolkit::Clock &clock_;
    QHash<QString, qint64> fullAtMs_;
    qint64 nextPruneMs_ = 0;
};

}  // namespace server
