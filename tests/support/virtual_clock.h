#pragma once

#include "toolkit/clock.h"

#include <cstdint>
#include <map>
#include <memory>

namespace testsupport {

// A clock whose time moves only when a test advances it. Advancing fires the
// timers that fall due, in order of due time (ties in order of creation), each
// with now() set to its due time; timers scheduled by a callback fire in the
// same advance if they fall due within it. A cancelled timer never fires.
class VirtualClock : public toolkit::Clock {
public:
    explicit VirtualClock(toolkit::WallTime start = defaultStart());

    toolkit::WallTime now() const override { return now_; }
    std::unique_ptr<toolkit::Timer> singleShot(toolkit::Milliseconds delay,
                                               std::function<void()> callback) override;
    std::unique_ptr<toolkit::Timer> periodic(toolkit::Milliseconds interval,
                                             std::function<void()> callback) override;

    // Moves time forward by duration, firing due timers. Between timers (and at
    // the end) it lets the Qt event loop run its queued events, so coroutines
    // resumed by a timer reach their next wait before time moves on.
    void advance(toolkit::Microseconds duration);
    // Jumps the wall clock without firing anything (a clock change).
    void setNow(toolkit::WallTime now) { now_ = now; }

    int pendingTimers() const;
    // Time until the next timer is due, or -1 ms when none is scheduled.
    toolkit::Milliseconds untilNextTimer() const;

    static toolkit::WallTime defaultStart();

private:
    struct Scheduled;
    friend class VirtualTimer;
    using Key = std::pair<toolkit::WallTime, std::uint64_t>;

    std::unique_ptr<toolkit::Timer> schedule(toolkit::Milliseconds delay,
                                             toolkit::Milliseconds period,
                                             std::function<void()> callback);

    toolkit::WallTime now_;
    std::uint64_t sequence_ = 0;
    std::map<Key, std::shared_ptr<Scheduled>> queue_;
};

}  // namespace testsupport
