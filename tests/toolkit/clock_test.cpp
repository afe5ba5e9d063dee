/*
 * Tests the manually advanced clock that other tests can rely on, and then the real one against
 * the event loop. Virtual time moves through advance(), which runs due callbacks on the way, so
 * those tests need no waiting. Timers belong to the returned handle, so each handle is kept in a
 * variable for as long as its timer should run.
 */
#include "support/event_loop.h"
#include "support/virtual_clock.h"
#include "toolkit/real_clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::VirtualClock;
using toolkit::Milliseconds;

TEST(VirtualClock, FiresDueTimersInOrderWithTheirDueTime) {
    VirtualClock clock;
    const auto start = clock.now();
    std::vector<std::pair<int, Milliseconds>> fired;
    auto record = [&](int id) {
        // The id is captured by value because the parameter is gone once record() returns, long
        // before the timer fires.
        return [&, id] {
            // During a callback now() reads the due time of that timer, 100 ms for the first, and
            // not the 500 ms that advance() is heading for.
            fired.emplace_back(id, std::chrono::duration_cast<Milliseconds>(clock.now() - start));
        };
    };
    // Created first but due last, so creation order decides just the tie at 100 ms.
    auto late = clock.singleShot(300ms, record(3));
    auto early = clock.singleShot(100ms, record(1));
    auto tie = clock.singleShot(100ms, record(2));
    auto beyond = clock.singleShot(1000ms, record(4));
    clock.advance(500ms);
    EXPECT_EQ(fired,
              (std::vector<std::pair<int, Milliseconds>>{{1, 100ms}, {2, 100ms}, {3, 300ms}}));
    EXPECT_EQ(clock.now() - start, 500ms);
    EXPECT_TRUE(beyond->isActive());
    EXPECT_FALSE(early->isActive());
}

TEST(VirtualClock, CancelledTimersNeverFire) {
    VirtualClock clock;
    int fired = 0;
    auto cancelled = clock.singleShot(10ms, [&] { ++fired; });
    cancelled->cancel();
    {
        // Destroying the handle at the end of this block cancels the timer.
        auto dropped = clock.singleShot(10ms, [&] { ++fired; });
    }
    // A timer cancelled by an earlier callback of the same advance.
    std::unique_ptr<toolkit::Timer> victim;
    // Both timers are due at 5 ms; this one was created first, so it runs first and cancels the
    // other within the same advance.
    auto killer = clock.singleShot(5ms, [&] { victim->cancel(); });
    victim = clock.singleShot(5ms, [&] { ++fired; });
    clock.advance(1s);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(VirtualClock, PeriodicTimersRepeatAndCallbacksMayScheduleMore) {
    VirtualClock clock;
    int ticks = 0;
    std::unique_ptr<toolkit::Timer> chained;
    int chainedFired = 0;
    auto periodic = clock.periodic(2s, [&] {
        ++ticks;
        if (ticks == 1) chained = clock.singleShot(500ms, [&] { ++chainedFired; });
    });
    clock.advance(7s);
    // Ticks fall at 2, 4 and 6 s; the timer chained at 2 s fires at 2.5 s, still inside the same
    // advance.
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(chainedFired, 1);
    periodic->cancel();
    clock.advance(10s);
    EXPECT_EQ(ticks, 3);
}

TEST(VirtualClock, SleepResumesWhenTimeIsAdvanced) {
    VirtualClock clock;
    bool woke = false;
    auto sleeper = [](toolkit::Clock &c, bool &flag) -> QCoro::Task<void> {
        co_await c.sleep(32s);
        flag = true;
    };
    auto task = sleeper(clock, woke);
    clock.advance(31s);
    EXPECT_FALSE(woke);
    clock.advance(1s);
    EXPECT_TRUE(woke);
}

TEST(RealClock, TimersAndSleepRunOnTheEventLoop) {
    toolkit::RealClock clock;
    const auto before = clock.now();
    int fired = 0;
    auto once = clock.singleShot(20ms, [&] { ++fired; });
    // Adds 100 so that a wrongly surviving timer would show in the final count, which has to be
    // exactly 1.
    auto cancelled = clock.singleShot(10ms, [&] { fired += 100; });
    cancelled.reset();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return fired > 0; }));
    testsupport::await(clock.sleep(30ms));
    EXPECT_EQ(fired, 1);
    EXPECT_GE(clock.now() - before, 20ms);
    EXPECT_GT(clock.nowMs(), 1700000000000LL);
}
