#include "private_desktop.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

// The window tests run as an ordinary X11 client of a desktop of their own,
// started before the Qt application connects to it.
int main(int argc, char **argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing |= std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    auto desktop = std::make_unique<hosttest::PrivateDesktop>();
    if (listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        if (!desktop->start(QSize(1440, 900))) {
            std::fprintf(stderr, "window tests: %s\n", qPrintable(desktop->error()));
            return 1;
        }
        qputenv("DISPLAY", desktop->display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
        // No desktop session bus: the tray item is the XEmbed one trayer shows.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    int status = 0;
    {
        QApplication application(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    desktop.reset();
    return status;
}
