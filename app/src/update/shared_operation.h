#pragma once

#include "toolkit/callback_awaiter.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// One running operation that several callers await: each receives a copy of
// its result (or its failure). A QCoro task can be awaited only once, so
// coalesced and memoised operations share one of these instead.
template <typename T>
class SharedOperation {
public:
    using Result = std::conditional_t<std::is_void_v<T>, bool, T>;

    static std::shared_ptr<SharedOperation> start(QCoro::Task<T> task) {
        auto operation = std::shared_ptr<SharedOperation>(new SharedOperation);
        // Runs on its own; a dropped QCoro task still finishes its coroutine.
        run(std::move(task), operation);
        return operation;
    }

    bool isDone() const { return done_; }

    // Called once the operation has finished (at once when it already has).
    // Must not be used to await from inside `start`.
    void whenDone(std::function<void()> callback) {
        if (done_) {
            callback();
            return;
        }
        waiters_.push_back(std::move(callback));
    }

    static QCoro::Task<T> result(std::shared_ptr<SharedOperation> operation) {
        if (!operation->done_) {
            // A named awaiter and a raw pointer: GCC 12 may destroy temporaries
            // of a co_await expression twice, which a captured shared_ptr
            // would not survive. `operation` keeps the object alive meanwhile.
            SharedOperation *const raw = operation.get();
            toolkit::CallbackAwaiter<bool> finished([raw](std::function<void(bool)> resume) {
                raw->waiters_.push_back([resume = std::move(resume)] { resume(true); });
            });
            co_await finished;
        }
        if (operation->error_) std::rethrow_exception(operation->error_);
        if constexpr (!std::is_void_v<T>) co_return *operation->value_;
    }

private:
    SharedOperation() = default;

    static QCoro::Task<void> run(QCoro::Task<T> task, std::shared_ptr<SharedOperation> self) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                self->value_.emplace(true);
            } else {
                self->value_.emplace(co_await std::move(task));
            }
        } catch (...) {
            self->error_ = std::current_exception();
        }
        self->done_ = true;
        auto waiters = std::move(self->waiters_);
        for (auto &waiter : waiters) waiter();
    }

    bool done_ = false;
    std::optional<Result> value_;
    std::exception_ptr error_;
    std::vector<std::function<void()>> waiters_;
};
