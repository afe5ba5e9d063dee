#pragma once

namespace toolkit {

// A handle to a scheduled callback. Destroying the handle cancels the timer;
// a cancelled timer never fires, even when it was already due.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
    // True while a one-shot timer has not fired or a periodic one has not been
    // cancelled.
    virtual bool isActive() const = 0;
};

}  // namespace toolkit
