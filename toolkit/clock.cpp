/*
 * Builds sleep() and nowMs() on the virtual singleShot() and now(), so a replaced clock drives
 * both.
 */
#include "clock.h"

#include "callback_awaiter.h"

namespace toolkit {

QCoro::Task<void> Clock::sleep(Milliseconds delay) {
    // Held in the coroutine frame so the timer outlives the suspension.
    std::unique_ptr<Timer> timer;
    co_await CallbackAwaiter<bool>([&](std::function<void(bool)> done) {
        timer = singleShot(delay, [done = std::move(done)] { done(true); });
    });
}

qint64 Clock::nowMs() const {
    return std::chrono::duration_cast<Milliseconds>(now().time_since_epoch()).count();
}

}  // namespace toolkit
