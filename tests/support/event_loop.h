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

// Awaits a task to completion on the event loop, with a real-time deadline;
// rethrows the task's exception. Fails the test (and throws) on time-out.
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    struct Outcome {
        bool done = false;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    };
    auto outcome = std::make_shared<Outcome>();
    auto runner = [](QCoro::Task<T> inner, std::shared_ptr<Outcome> out) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                out->value.emplace(true);
            } else {
                out->value.emplace(co_await std::move(inner));
            }
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    };
    auto running = runner(std::move(task), outcome);
    if (!pumpUntil([&] { return outcome->done; }, deadline)) {
        ADD_FAILURE() << "task did not finish within " << deadline.count() << " ms";
        throw std::runtime_error("task did not finish in time");
    }
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

}  // namespace testsupport
