/*
 * Listens for one system bus signal and passes it to one of two handlers: its flag is true before
 * a suspend and false after the resume. Nothing is delivered until observe() has connected it.
 */
#include "logind_sleep_wake_monitor.h"

#include <QDBusConnection>
#include <QLoggingCategory>

namespace host {

Q_LOGGING_CATEGORY(lcSleep, "velquor.host.sleep")

void LogindSleepWakeMonitor::observe(std::function<void()> willSleep, std::function<void()> didWake) {
    willSleep_ = std::move(willSleep);
    didWake_ = std::move(didWake);
    // A later observe() swaps the handlers and keeps the subscription; after a failed connect it
    // tries again.
    if (connected_) return;
    QDBusConnection bus = QDBusConnection::systemBus();
    connected_ = bus.isConnected() &&
                 bus.connect(QStringLiteral("org.freedesktop.login1"),
                             QStringLiteral("/org/freedesktop/login1"),
                             QStringLiteral("org.freedesktop.login1.Manager"),
                             QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    if (!connected_) {
        qCWarning(lcSleep) << "Velquor sleep: logind is not reachable; sleep and wake go unnoticed";
    }
}

void LogindSleepWakeMonitor::prepareForSleep(bool sleeping) {
    if (sleeping) {
        if (willSleep_) willSleep_();
    } else if (didWake_) {
        didWake_();
    }
}

}  // namespace host
