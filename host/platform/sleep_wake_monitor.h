#pragma once

#include <functional>

namespace host {

// Tells the main thread when the computer is about to sleep and when it woke.
class SleepWakeMonitor {
public:
    virtual ~SleepWakeMonitor() = default;
    // Registers both observers; they are called on the main thread.
    virtual void observe(std::function<void()> willSleep, std::function<void()> didWake) = 0;
};

}  // namespace host
