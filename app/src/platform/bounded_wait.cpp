#include "bounded_wait.h"

#include "toolkit/callback_awaiter.h"

#include <memory>

namespace platform {

QCoro::Task<bool> waitForCompletion(toolkit::Clock &clock, toolkit::Milliseconds timeout,
                                    std::function<void(std::function<void()>)> arm) {
    struct State {
        std::function<void(bool)> resume;
        bool settled = false;
    };
    auto state = std::make_shared<State>();
    std::unique_ptr<toolkit::Timer> timer;
    // A named awaiter: GCC 12 may destroy temporaries of a co_await
    // expression twice.
    toolkit::CallbackAwaiter<bool> awaiter([&](std::function<void(bool)> resume) {
        state->resume = std::move(resume);
        // Weak: completions that arrive after the wait must not keep it alive.
        auto settle = [weak = std::weak_ptr<State>(state)](bool value) {
            const auto locked = weak.lock();
            if (!locked || locked->settled) return;
            locked->settled = true;
            auto resumeNow = std::move(locked->resume);
            resumeNow(value);
        };
        timer = clock.singleShot(timeout, [settle] { settle(false); });
        arm([settle] { settle(true); });
    });
    const bool completed = co_await awaiter;
    co_return completed;
}

}  // namespace platform
