#pragma once

#include "timer.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace toolkit {

using Microseconds = std::chrono::microseconds;
using Milliseconds = std::chrono::milliseconds;
// Wall-clock time with microsecond resolution.
using WallTime = std::chrono::sys_time<Microseconds>;

// The single source of "now", timers and sleeps for application and host
// logic, so that tests can replace time. Timer callbacks run on the thread
// that owns the clock (the main thread).
class Clock {
public:
    virtual ~Clock() = default;

    virtual WallTime now() const = 0;
    virtual std::unique_ptr<Timer> singleShot(Milliseconds delay,
                                              std::function<void()> callback) = 0;
    // Fires every interval until cancelled; the first time one interval from now.
    virtual std::unique_ptr<Timer> periodic(Milliseconds interval,
                                            std::function<void()> callback) = 0;

    // Resumes the awaiting coroutine after delay (a zero or negative delay still
    // waits for a later turn of the event loop).
    QCoro::Task<void> sleep(Milliseconds delay);

    // Milliseconds since the Unix epoch.
    qint64 nowMs() const;
};

}  // namespace toolkit
