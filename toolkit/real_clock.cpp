#include "real_clock.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace toolkit {

namespace {

class QtTimer : public Timer {
public:
    QtTimer(Milliseconds interval, bool repeat, std::function<void()> callback)
        : timer_(new QTimer) {
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setSingleShot(!repeat);
        // A periodic timer of zero interval would spin the loop.
        timer_->setInterval(repeat ? std::max<qint64>(interval.count(), 1)
                                   : std::max<qint64>(interval.count(), 0));
        QObject::connect(timer_, &QTimer::timeout, timer_,
                         [callback = std::move(callback)] { callback(); });
        timer_->start();
    }

    ~QtTimer() override {
        if (!timer_) return;
        timer_->stop();
        // The handle is often dropped from inside its own callback, while the
        // QTimer is still emitting; let the event loop delete it.
        timer_->deleteLater();
    }

    void cancel() override {
        if (timer_) timer_->stop();
    }

    bool isActive() const override { return timer_ && timer_->isActive(); }

private:
    QPointer<QTimer> timer_;
};

}  // namespace

WallTime RealClock::now() const {
    return std::chrono::time_point_cast<Microseconds>(std::chrono::system_clock::now());
}

std::unique_ptr<Timer> RealClock::singleShot(Milliseconds delay, std::function<void()> callback) {
    return std::make_unique<QtTimer>(delay, false, std::move(callback));
}

std::unique_ptr<Timer> RealClock::periodic(Milliseconds interval, std::function<void()> callback) {
    return std::make_unique<QtTimer>(interval, true, std::move(callback));
}

}  // namespace toolkit
