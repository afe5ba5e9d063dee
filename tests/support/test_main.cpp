#include <QApplication>

#include <gtest/gtest.h>

// Every test program runs inside a Qt application (offscreen platform unless
// the environment says otherwise), so timers, sockets and widgets work.
int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
