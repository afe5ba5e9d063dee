#pragma once

#include "clock.h"

namespace toolkit {

// Clock on the system time and Qt's event loop (precise timers).
class RealClock : public Clock {
public:
    WallTime now() const override;
    std::unique_ptr<Timer> singleShot(Milliseconds delay, std::function<void()> callback) override;
    std::unique_ptr<Timer> periodic(Milliseconds interval, std::function<void()> callback) override;
};

}  // namespace toolkit
