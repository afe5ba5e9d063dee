#pragma once

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace toolkit {

// Thrown into a coroutine whose owner was destroyed while it waited. It is
// deliberately not a std::exception: handlers for ordinary failures must not
// catch it, because the first thing they usually do is touch the owner.
struct OwnerGone {};

// Ties the coroutines an object runs to the object's lifetime. QCoro 0.8 has
// no such guard, and a coroutine resumed after its owner died would run on
// freed members; checking a flag by hand after every co_await is one
// forgotten line away from that. An owner holds a scope as a member and
// awaits through it:
//
//     const auto reply = co_await _scope.guard(_client.fetchWallet());
//
// When the owner is gone by the time the awaited work completes, the
// coroutine does not continue: it unwinds with OwnerGone, running only the
// destructors of its locals. A `catch (...)` in such a coroutine that would
// touch the owner must let OwnerGone pass first
// (`catch (const toolkit::OwnerGone &) { throw; }`). A top-level coroutine
// that nobody awaits simply ends: QCoro drops the exception with the task.
//
// Destroy the scope before the members its coroutines use (declare it last),
// so no coroutine resumes into a half-destroyed owner.
class LifetimeScope {
public:
    LifetimeScope() = default;
    ~LifetimeScope() { *_alive = false; }
    LifetimeScope(const LifetimeScope &) = delete;
    LifetimeScope &operator=(const LifetimeScope &) = delete;

    // Anything a QCoro::Task can co_await: another task, a QNetworkReply*,
    // a qCoro() signal awaitable, QCoro::sleepFor(...).
    template <typename Awaitable>
    auto guard(Awaitable &&awaitable) {
        using Transformed =
            decltype(std::declval<QCoro::detail::TaskPromiseBase &>().await_transform(
                std::declval<Awaitable>()));
        using Result = QCoro::detail::awaitable_return_type_t<Transformed>;
        return guarded<Result>(_alive, std::forward<Awaitable>(awaitable));
    }

    // For the rare check that is not after an await (a callback from a
    // queued signal, a timer that may outlive its owner).
    [[nodiscard]] std::weak_ptr<const bool> token() const { return _alive; }

    // A callback that may be called after the owner is gone (a completion
    // registered with an object that outlives it): it runs only while the
    // owner lives, and is silently skipped afterwards.
    template <typename Callback>
    [[nodiscard]] auto whileAlive(Callback callback) const {
        return [alive = token(), callback = std::move(callback)](auto &&...args) {
            const auto locked = alive.lock();
            if (locked && *locked) callback(std::forward<decltype(args)>(args)...);
        };
    }

    // For a coroutine whose callers may outlive its owner and were promised
    // a value either way: the task's result, or `fallback` when the task
    // ended with OwnerGone. Every other failure passes unchanged.
    template <typename Result>
    static QCoro::Task<Result> orWhenGone(QCoro::Task<Result> task, Result fallback) {
        std::optional<Result> result;
        try {
            result.emplace(co_await std::move(task));
        } catch (const OwnerGone &) {
        }
        if (!result) co_return std::move(fallback);
        co_return std::move(*result);
    }

    // The ordinary failure of `work`, or none, for code that reports a
    // failure instead of unwinding with it. The owner's end (OwnerGone) is no
    // failure: it passes through and ends the awaiting coroutine too, so
    // nothing after it touches the owner. (A task's result cannot itself be
    // an exception_ptr, hence the wrapper.)
    struct Failure {
        std::exception_ptr error;
        operator std::exception_ptr() const { return error; }
    };
    static QCoro::Task<Failure> failureOf(QCoro::Task<void> work) {
        try {
            co_await std::move(work);
        } catch (const OwnerGone &) {
            throw;
        } catch (...) {
            co_return Failure{std::current_exception()};
        }
        co_return Failure{};
    }

private:
    template <typename Result, typename Awaitable>
    static QCoro::Task<Result> guarded(std::shared_ptr<bool> alive, Awaitable awaitable) {
        std::exception_ptr failure;
        if constexpr (std::is_void_v<Result>) {
            try {
                co_await std::move(awaitable);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!*alive) throw OwnerGone{};
            if (failure) std::rethrow_exception(failure);
        } else {
            std::optional<Result> result;
            try {
                result.emplace(co_await std::move(awaitable));
            } catch (...) {
                failure = std::current_exception();
            }
            if (!*alive) throw OwnerGone{};
            if (failure) std::rethrow_exception(failure);
            co_return std::move(*result);
        }
    }

    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace toolkit
