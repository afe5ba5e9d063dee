/*
 * Checks that a coroutine guarded by an owner's scope continues only while that owner exists, and
 * otherwise ends with OwnerGone. Each gated test starts a coroutine on an Owner, which suspends on
 * a Gate, then may destroy the owner before opening the gate. What happened is written to objects
 * the test itself holds, so it can be read after the owner is gone. The remaining tests cover
 * guarded callbacks, a fallback value for a gone owner, and turning failures into a returned
 * value.
 */
#include "toolkit/lifetime_scope.h"
#include "support/event_loop.h"

#include <QCoroSignal>
#include <QObject>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

using testsupport::drainEvents;
using toolkit::LifetimeScope;
using toolkit::OwnerGone;

namespace {

// Something slow the owner waits for; it outlives every owner in these tests.
class Gate : public QObject {
    Q_OBJECT
public:
    void open(int value) { Q_EMIT opened(value); }
Q_SIGNALS:
    void opened(int value);
};

// The failure is thrown after the gate opens, so it comes up while the guard is waiting, not when
// the coroutine starts.
QCoro::Task<int> waitThenMaybeFail(Gate &gate, bool fail) {
    const int value = co_await qCoro(&gate, &Gate::opened);
    if (fail) throw std::runtime_error("the work failed");
    co_return value;
}

struct Outcome {
    bool resumed = false;
    bool ordinaryFailureSeen = false;
    bool ownerGoneSeen = false;
    bool localDestroyed = false;
    int value = 0;
};

// Its destructor runs when the frame of run() is unwound, which shows that the coroutine ended and
// was not merely left suspended.
struct LocalMarker {
    Outcome *outcome;
    ~LocalMarker() { outcome->localDestroyed = true; }
};

// The member writes below run on freed memory (and fail under the address
// sanitizer) if the scope ever resumes a coroutine whose owner is gone.
class Owner {
public:
    // The handler stands for an owner's usual error handling. The cases with a destroyed owner
    // expect OwnerGone to pass it by and reach observe(), since the handler itself writes to the
    // owner.
    QCoro::Task<void> run(Gate &gate, bool fail, Outcome &outcome) {
        LocalMarker marker{&outcome};
        try {
            const int value = co_await _scope.guard(waitThenMaybeFail(gate, fail));
            _lastValue = value;
            outcome.value = value;
            outcome.resumed = true;
        } catch (const std::exception &) {
            _failures += 1;
            outcome.ordinaryFailureSeen = true;
        }
    }

    // Has no handler, so both the work's failure and OwnerGone travel on to whoever awaits the
    // task.
    QCoro::Task<int> fetch(Gate &gate, bool fail) {
        const int value = co_await _scope.guard(waitThenMaybeFail(gate, fail));
        _lastValue = value;
        co_return value;
    }

    // Counts calls into the owner; runs freed memory if the scope lets a
    // call through after the owner is gone.
    std::function<void(int)> counter() {
        // The lambda holds a bare pointer to the owner; the wrapper from whileAlive() is all that
        // keeps a late call from using it.
        return _scope.whileAlive([this](int step) { _lastValue += step; });
    }
    int lastValue() const { return _lastValue; }

    QCoro::Task<void> runVoid(Gate &gate, Outcome &outcome) {
        // Guards the signal's awaitable directly, without a coroutine of our own around it, and
        // drops the result.
        co_await _scope.guard(qCoro(&gate, &Gate::opened));
        _lastValue = -1;
        outcome.resumed = true;
    }

private:
    int _lastValue = 0;
    int _failures = 0;
    // Declared last and so destroyed first, while the members that the coroutines write to still
    // exist.
    LifetimeScope _scope;
};

// Plays the outer caller. It takes the task by value, so the inner coroutine stays alive in this
// frame while it waits.
QCoro::Task<void> observe(QCoro::Task<void> task, Outcome &outcome) {
    try {
        co_await std::move(task);
    } catch (const OwnerGone &) {
        outcome.ownerGoneSeen = true;
    }
}

}  // namespace

// Two inputs, then the three flags expected in Outcome. No row expects more than one of them, as
// each run ends in exactly one way.
struct ScopeCase {
    const char *name;
    bool ownerDestroyedWhileWaiting;
    bool workFails;
    bool resumed;
    bool ordinaryFailureSeen;
    bool ownerGoneSeen;
};

class LifetimeScopeTest : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(LifetimeScopeTest, ResumesOnlyWhileTheOwnerLives) {
    const ScopeCase &c = GetParam();
    // Declared before the owner and the task, so it is destroyed after both.
    Gate gate;
    Outcome outcome;
    auto owner = std::make_unique<Owner>();
    auto task = observe(owner->run(gate, c.workFails, outcome), outcome);
    drainEvents();
    ASSERT_FALSE(outcome.resumed) << "still waiting for the gate";
    // The owner goes while its coroutine is suspended, before the gate opens. Opening the gate
    // first would test an ordinary completion.
    if (c.ownerDestroyedWhileWaiting) owner.reset();
    gate.open(42);
    drainEvents();

    EXPECT_EQ(outcome.resumed, c.resumed);
    EXPECT_EQ(outcome.ordinaryFailureSeen, c.ordinaryFailureSeen);
    EXPECT_EQ(outcome.ownerGoneSeen, c.ownerGoneSeen);
    EXPECT_TRUE(outcome.localDestroyed) << "the coroutine ended and unwound its locals";
    // Without a resumption the value just keeps its initial 0, so there is nothing to compare.
    if (c.resumed) {
        EXPECT_EQ(outcome.value, 42);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LifetimeScopeTest,
    ::testing::Values(ScopeCase{"OwnerAliveGetsTheValue", false, false, true, false, false},
                      ScopeCase{"OwnerAliveSeesTheFailure", false, true, false, true, false},
                      ScopeCase{"OwnerGoneEndsTheCoroutine", true, false, false, false, true},
                      ScopeCase{"OwnerGoneHidesTheFailureFromItsHandler", true, true, false, false,
                                true}),
    [](const auto &info) { return std::string(info.param.name); });

// Two owners wait for the same signal and only one is destroyed, so ending one scope must not
// disturb the other. QCoro tasks start at once, so both are already waiting when the owner goes.
TEST(LifetimeScope, GuardsAwaitablesWithoutAValue) {
    Gate gate;
    Outcome kept, ended;
    Owner keeper;
    auto gone = std::make_unique<Owner>();
    auto first = observe(keeper.runVoid(gate, kept), kept);
    auto second = observe(gone->runVoid(gate, ended), ended);
    gone.reset();
    gate.open(1);
    drainEvents();
    EXPECT_TRUE(kept.resumed);
    EXPECT_FALSE(ended.resumed);
    EXPECT_TRUE(ended.ownerGoneSeen);
}

TEST(LifetimeScope, WhileAliveCallsThroughOnlyWhileTheOwnerLives) {
    auto owner = std::make_unique<Owner>();
    const std::function<void(int)> call = owner->counter();
    call(2);
    call(3);
    // Both calls went through: 0 + 2 + 3 = 5.
    EXPECT_EQ(owner->lastValue(), 5);
    owner.reset();
    call(4);  // skipped, not run on the freed owner
}

struct FallbackCase {
    const char *name;
    bool ownerDestroyedWhileWaiting;
    bool workFails;
    // Otherwise 42 is the gate's value and -1 the fallback given to orWhenGone().
    int expected;  // 0: the ordinary failure reaches the caller
};

class LifetimeScopeFallbackTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(LifetimeScopeFallbackTest, GivesTheFallbackOnlyForAGoneOwner) {
    const FallbackCase &c = GetParam();
    Gate gate;
    auto owner = std::make_unique<Owner>();
    std::optional<int> value;
    bool failed = false;
    // All it uses comes in as parameters, which live in the coroutine frame. The lambda object is
    // gone after this statement, while the coroutine still waits for the gate, so captures would
    // dangle.
    auto caller = [](QCoro::Task<int> task, std::optional<int> &value,
                     bool &failed) -> QCoro::Task<void> {
        try {
            value = co_await std::move(task);
        } catch (const std::runtime_error &) {
            failed = true;
        }
    }(LifetimeScope::orWhenGone(owner->fetch(gate, c.workFails), -1), value, failed);
    drainEvents();
    if (c.ownerDestroyedWhileWaiting) owner.reset();
    gate.open(42);
    drainEvents();

    // Catches a coroutine that was never resumed, which would leave both value and failed
    // untouched.
    EXPECT_TRUE(caller.isReady());
    if (c.expected == 0) {
        EXPECT_TRUE(failed);
        EXPECT_FALSE(value);
    } else {
        EXPECT_FALSE(failed);
        // An empty optional never equals a number, so this also fails if no value arrived.
        EXPECT_EQ(value, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LifetimeScopeFallbackTest,
    ::testing::Values(FallbackCase{"OwnerAliveGetsTheValue", false, false, 42},
                      FallbackCase{"OwnerAliveSeesTheFailure", false, true, 0},
                      FallbackCase{"OwnerGoneGetsTheFallback", true, false, -1},
                      FallbackCase{"OwnerGoneHidesTheFailure", true, true, -1}),
    [](const auto &info) { return std::string(info.param.name); });

// Reporting a failure instead of unwinding with it must still end the
// coroutine of a gone owner: failureOf hands back ordinary failures only.
TEST(LifetimeScope, FailureOfReportsOrdinaryFailuresAndLetsTheOwnersEndPass) {
    // Returns whether OwnerGone came through and whether a failure was handed back, in that order.
    const auto outcomeOf = [](QCoro::Task<void> work) {
        bool ownerGone = false;
        std::exception_ptr failure;
        auto run = [&]() -> QCoro::Task<void> {
            try {
                failure = co_await LifetimeScope::failureOf(std::move(work));
            } catch (const OwnerGone &) {
                ownerGone = true;
            }
        }();
        drainEvents();
        return std::pair{ownerGone, failure != nullptr};
    };
    EXPECT_EQ(outcomeOf([]() -> QCoro::Task<void> { co_return; }()), std::pair(false, false));
    // The unreachable co_return makes this lambda a coroutine. Without it the throw would leave
    // the call itself, before failureOf() had a task to await.
    EXPECT_EQ(outcomeOf([]() -> QCoro::Task<void> {
                  throw std::runtime_error("refused");
                  co_return;
              }()),
              std::pair(false, true));
    EXPECT_EQ(outcomeOf([]() -> QCoro::Task<void> {
                  throw OwnerGone{};
                  co_return;
              }()),
              std::pair(true, false));
}

#include "lifetime_scope_test.moc"
