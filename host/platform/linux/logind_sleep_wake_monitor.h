#pragma once

#include "host/platform/sleep_wake_monitor.h"

#include <QObject>

namespace host {

// Sleep and wake from logind's PrepareForSleep signal on the system bus.
class LogindSleepWakeMonitor : public QObject, public SleepWakeMonitor {
    Q_OBJECT

public:
    using QObject::QObject;
    void observe(std::function<void()> willSleep, std::function<void()> didWake) override;

private Q_SLOTS:
    void prepareForSleep(bool sleeping);

private:
    std::function<void()> willSleep_;
    std::function<void()> didWake_;
    bool connected_ = false;
};

}  // namespace host
