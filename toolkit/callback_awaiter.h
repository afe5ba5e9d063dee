#pragma once

#include <coroutine>
#include <functional>
#include <optional>
#include <utility>

namespace toolkit {

// Lets a coroutine wait for a one-shot callback API: the starter receives the
// function to call with the result, and the coroutine resumes with that result.
// QCoro 0.8 only awaits Qt signals and its own tasks, so callback-style
// toolkit APIs (channel replies, clock timers) need this small bridge.
// The callback must be invoked at most once, and never from inside the starter.
template <typename T>
class CallbackAwaiter {
public:
    using Starter = std::function<void(std::function<void(T)>)>;

    explicit CallbackAwaiter(Starter starter) : starter_(std::move(starter)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle) {
        starter_([this, handle](T value) {
            result_.emplace(std::move(value));
            handle.resume();
        });
    }

    T await_resume() { return std::move(*result_); }

private:
    Starter starter_;
    std::optional<T> result_;
};

}  // namespace toolkit
