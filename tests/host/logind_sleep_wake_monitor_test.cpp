// The logind monitor on a private message bus that stands in for the system
// bus, with a stand-in logind that owns its name there and sends
// PrepareForSleep as logind does around a suspend.
#include "host/platform/linux/logind_sleep_wake_monitor.h"

#include "support/event_loop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class LogindSleepWakeMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1"),
                   QStringLiteral("--address=unix:path=") + dir.filePath(QStringLiteral("bus"))});
        ASSERT_TRUE(bus.waitForStarted(10000))
            << "dbus-daemon did not start (is the dbus package installed?)";
        ASSERT_TRUE(
            testsupport::pumpUntil([&] { return bus.canReadLine(); }, std::chrono::seconds(10)))
            << "dbus-daemon printed no address";
        address = QString::fromUtf8(bus.readLine()).trimmed();
        // The monitor reads the system bus from here.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
        logind = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("velquor-test-logind")));
        ASSERT_TRUE(logind->isConnected());
        ASSERT_TRUE(logind->interface()
                        ->registerService(QStringLiteral("org.freedesktop.login1"))
                        .value() == QDBusConnectionInterface::ServiceRegistered);
    }

    void TearDown() override {
        logind.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("velquor-test-logind"));
        bus.kill();
        bus.waitForFinished(5000);
    }

    static void prepareForSleep(QDBusConnection &sender, bool sleeping) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        ASSERT_TRUE(sender.send(signal));
    }

    QTemporaryDir dir;
    QProcess bus;
    QString address;
    std::unique_ptr<QDBusConnection> logind;
};

}  // namespace

TEST_F(LogindSleepWakeMonitorTest, PrepareForSleepReachesTheObserversOnceEach) {
    host::LogindSleepWakeMonitor monitor;
    int sleeps = 0, wakes = 0;
    monitor.observe([&] { sleeps += 100; }, [&] { wakes += 100; });
    // Observing again replaces the observers and does not subscribe twice.
    monitor.observe([&] { ++sleeps; }, [&] { ++wakes; });

    // Only logind's own signal counts: another client sending the same one is ignored.
    QDBusConnection other =
        QDBusConnection::connectToBus(address, QStringLiteral("velquor-test-other"));
    ASSERT_TRUE(other.isConnected());
    prepareForSleep(other, true);
    testsupport::pumpFor(std::chrono::milliseconds(500));
    QDBusConnection::disconnectFromBus(QStringLiteral("velquor-test-other"));
    EXPECT_EQ(sleeps, 0);

    prepareForSleep(*logind, true);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return sleeps > 0; }, std::chrono::seconds(10)));
    prepareForSleep(*logind, false);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return wakes > 0; }, std::chrono::seconds(10)));
    testsupport::pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(sleeps, 1);
    EXPECT_EQ(wakes, 1);
}
