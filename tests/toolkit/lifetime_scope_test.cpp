#include "toolkit/lifetime_scope.h"
#include "support/event_loop.h"

#include <QCoroSignal>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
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

struct LocalMarker {
    Outcome *outcome;
    ~LocalMarker() { outcome->localDestroyed = true; }
};

// The member writes below run on freed memory (and fail under the address
// sanitizer) if the scope ever resumes a coroutine whose owner is gone.
class Owner {
public:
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

    QCoro::Task<void> runVoid(Gate &gate, Outcome &outcome) {
        co_await _scope.guard(qCoro(&gate, &Gate::opened));
        _lastValue = -1;
        outcome.resumed = true;
    }

private:
    int _lastValue = 0;
    int _failures = 0;
    LifetimeScope _scope;
};

QCoro::Task<void> observe(QCoro::Task<void> task, Outcome &outcome) {
    try {
        co_await std::move(task);
    } catch (const OwnerGone &) {
        outcome.ownerGoneSeen = true;
    }
}

}  // namespace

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
    Gate gate;
    Outcome outcome;
    auto owner = std::make_unique<Owner>();
    auto task = observe(owner->run(gate, c.workFails, outcome), outcome);
    drainEvents();
    ASSERT_FALSE(outcome.resumed) << "still waiting for the gate";
    if (c.ownerDestroyedWhileWaiting) owner.reset();
    gate.open(42);
    drainEvents();

    EXPECT_EQ(outcome.resumed, c.resumed);
    EXPECT_EQ(outcome.ordinaryFailureSeen, c.ordinaryFailureSeen);
    EXPECT_EQ(outcome.ownerGoneSeen, c.ownerGoneSeen);
    EXPECT_TRUE(outcome.localDestroyed) << "the coroutine ended and unwound its locals";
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

#include "lifetime_scope_test.moc"
