/*
 * Keeps timers in a map sorted by due time and then by sequence number, so the first entry is
 * always the next to fire. The map and the VirtualTimer handle share each entry, whose stored key
 * lets the handle remove it. Destroying a handle cancels its timer, so callers must keep it, and
 * an active handle must not outlive the clock.
 */
#include "virtual_clock.h"

#include "event_loop.h"

#include <QCoreApplication>

namespace testsupport {

using toolkit::Microseconds;
using toolkit::Milliseconds;
using toolkit::WallTime;

struct VirtualClock::Scheduled {
    std::shared_ptr<std::function<void()>> callback;
    Milliseconds period{0};
    bool active = true;
    Key key;
};

class VirtualTimer : public toolkit::Timer {
public:
    VirtualTimer(VirtualClock *clock, std::shared_ptr<VirtualClock::Scheduled> scheduled)
        : clock_(clock), scheduled_(std::move(scheduled)) {}
    ~VirtualTimer() override { cancel(); }

    void cancel() override {
        if (!scheduled_->active) return;
        scheduled_->active = false;
        clock_->queue_.erase(scheduled_->key);
    }
    bool isActive() const override { return scheduled_->active; }

private:
    VirtualClock *clock_;
    std::shared_ptr<VirtualClock::Scheduled> scheduled_;
};

VirtualClock::VirtualClock(WallTime start) : now_(start) {}

WallTime VirtualClock::defaultStart() {
    // 2026-01-01T09:00:00Z, a fixed and readable origin for every test.
    return WallTime(std::chrono::seconds(1767258000));
}

std::unique_ptr<toolkit::Timer> VirtualClock::singleShot(Milliseconds delay,
                                                         std::function<void()> callback) {
    return schedule(delay, Milliseconds(0), std::move(callback));
}

std::unique_ptr<toolkit::Timer> VirtualClock::periodic(Milliseconds interval,
                                                       std::function<void()> callback) {
    // A period of 0 marks a single shot, so a periodic interval of 0 is raised to 1 ms for the
    // repeats.
    return schedule(interval, std::max(interval, Milliseconds(1)), std::move(callback));
}

std::unique_ptr<toolkit::Timer> VirtualClock::schedule(Milliseconds delay, Milliseconds period,
                                                       std::function<void()> callback) {
    auto scheduled = std::make_shared<Scheduled>();
    scheduled->callback = std::make_shared<std::function<void()>>(std::move(callback));
    scheduled->period = period;
    scheduled->key = {now_ + Microseconds(std::max(delay, Milliseconds(0))), sequence_++};
    queue_.emplace(scheduled->key, scheduled);
    return std::make_unique<VirtualTimer>(this, scheduled);
}

void VirtualClock::advance(Microseconds duration) {
    const WallTime target = now_ + duration;
    drainEvents();
    // The first entry is looked up afresh each time, since callbacks can add or cancel timers.
    // With a 10 ms period, advance(25 ms) from the start fires at 10 and 20 and leaves the next at
    // 30.
    while (!queue_.empty() && queue_.begin()->first.first <= target) {
        auto scheduled = queue_.begin()->second;
        queue_.erase(queue_.begin());
        // After setNow() has jumped forward, an overdue timer must not pull the time back.
        now_ = std::max(now_, scheduled->key.first);
        if (scheduled->period.count() > 0) {
            // Queued again before the callback runs, so that a cancel() inside it finds and
            // removes the next firing.
            scheduled->key = {now_ + Microseconds(scheduled->period), sequence_++};
            queue_.emplace(scheduled->key, scheduled);
        } else {
            scheduled->active = false;
        }
        // The callback may drop its own timer handle; keep the function alive.
        const auto callback = scheduled->callback;
        (*callback)();
        drainEvents();
    }
    now_ = std::max(now_, target);
    drainEvents();
}

int VirtualClock::pendingTimers() const {
    return static_cast<int>(queue_.size());
}

Milliseconds VirtualClock::untilNextTimer() const {
    if (queue_.empty()) return Milliseconds(-1);
    // Rounded up so that advancing by the result reaches the timer: 1.2 ms gives 2, while 1 would
    // stop short.
    return std::chrono::ceil<Milliseconds>(queue_.begin()->first.first - now_);
}

}  // namespace testsupport
