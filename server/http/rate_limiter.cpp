#include "rate_limiter.h"

#include <algorithm>

namespace server {

namespace {

constexpr qint64 kPruneIntervalMs = 60'000;
constexpr qsizetype kPruneAbove = 10'000;

}  // namespace

RateLimiter::RateLimiter(toolkit::Clock &clock) : clock_(clock) {}

std::optional<toolkit::Milliseconds> RateLimiter::take(const QString &key, const Rule &rule) {
    if (rule.burst <= 0) return std::nullopt;
    const qint64 now = clock_.nowMs();
    prune(now);
    const qint64 interval = rule.refill.count();
    // The bucket is full at fullAt; each request held moves it one interval
    // later, and it may be at most `burst` intervals ahead of now.
    const qint64 fullAt = std::max(fullAtMs_.value(key, now), now);
    const qint64 next = fullAt + interval;
    const qint64 allowedUntil = now + interval * rule.burst;
    if (next > allowedUntil) return toolkit::Milliseconds(next - allowedUntil);
    fullAtMs_.insert(key, next);
    return std::nullopt;
}

void RateLimiter::prune(qint64 nowMs) {
    if (nowMs < nextPruneMs_ && fullAtMs_.size() <= kPruneAbove) return;
    nextPruneMs_ = nowMs + kPruneIntervalMs;
    // A bucket that is full again is the same as no bucket.
    fullAtMs_.removeIf([nowMs](const auto &entry) { return entry.value() <= nowMs; });
}

QString RateLimiter::peerKey(const QHostAddress &address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) return QHostAddress(v4).toString();
    Q_IPV6ADDR v6 = address.toIPv6Address();
    std::fill(std::begin(v6.c) + 8, std::end(v6.c), quint8(0));
    return QHostAddress(v6).toString() + QStringLiteral("/64");
}

}  // namespace server
