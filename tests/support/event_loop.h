#pragma once

#include "qt_printers.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <chrono>
#include <functional>

namespace testsupport {

// Runs the Qt event loop until predicate() holds or the real-time deadline
// passes; returns whether the predicate held.
bool pumpUntil(const std::function<bool()> &predicate,
               std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Runs the event loop for a while (real time), for "nothing else happens" checks.
void pumpFor(std::chrono::milliseconds duration);

// Runs queued events until none are left (bounded), without waiting for timers.
void drainEvents();

// Runs a task on the event loop while the test goes on (driving a server or
// a virtual clock, which a blocking await cannot do) and keeps its outcome.
template <typename T>
class Running {
public:
    explicit Running(QCoro::Task<T> task) : state_(std::make_shared<State>()) {
        runner_.emplace(run(std::move(task), state_));
    }

    bool done() const { return state_->done; }
    bool waitDone(std::chrono::milliseconds deadline = std::chrono::seconds(10)) const {
        return pumpUntil([state = state_] { return state->done; }, deadline);
    }
    // The result once finished; rethrows the task's failure. Fails the test
    // (and throws) when the task does not finish within the deadline.
    T get(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        if (!waitDone(deadline)) {
            ADD_FAILURE() << "task did not finish within " << deadline.count() << " ms";
            throw std::runtime_error("task did not finish in time");
        }
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
    }
    // The task's failure once finished, or null when it succeeded.
    std::exception_ptr exception() {
        EXPECT_TRUE(waitDone()) << "task did not finish";
        return state_->error;
    }

private:
    struct State {
        bool done = false;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    };

    static QCoro::Task<void> run(QCoro::Task<T> task, std::shared_ptr<State> state) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                state->value.emplace(true);
            } else {
                auto value = co_await std::move(task);
                state->value.emplace(std::move(value));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    }

    std::shared_ptr<State> state_;
    std::optional<QCoro::Task<void>> runner_;
};

// Awaits a task to completion on the event loop, with a real-time deadline;
// rethrows the task's exception. Fails the test (and throws) on time-out.
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    Running<T> running(std::move(task));
    return running.get(deadline);
}

}  // namespace testsupport
