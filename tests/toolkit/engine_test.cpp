/*
 * Runs the engine against shared libraries loaded from disk, checking that a loaded application
 * can fill the root view and answer over the engine's messenger, and that load failures are
 * reported through errorString().
 */
#include "toolkit/engine.h"
#include "support/event_loop.h"
#include "toolkit/method_channel.h"

#include <QLabel>

#include <gtest/gtest.h>

TEST(Engine, LoadsTheLibraryAndLinksItsChannels) {
    toolkit::Engine engine;
    ASSERT_TRUE(engine.run(QStringLiteral(ENGINE_TEST_APP))) << engine.errorString().toStdString();
    EXPECT_NE(engine.rootView()->findChild<QLabel *>("testAppLabel"), nullptr);
    // Talks to the handler that the test library registered in its entry function.
    toolkit::MethodChannel channel(engine.messenger(), QStringLiteral("test/app"));
    EXPECT_EQ(testsupport::await(channel.invokeMethod("ping")), toolkit::Value("pong"));
}

TEST(Engine, LoadsTheRealAppLibrary) {
    toolkit::Engine engine;
    ASSERT_TRUE(engine.run(QStringLiteral(APP_LIBRARY))) << engine.errorString().toStdString();
    EXPECT_FALSE(engine.rootView()->findChildren<QWidget *>().isEmpty());
}

TEST(Engine, ReportsAMissingLibraryOrEntryPoint) {
    toolkit::Engine missing;
    EXPECT_FALSE(missing.run(QStringLiteral("/nonexistent/libApp.so")));
    EXPECT_TRUE(missing.errorString().contains("Could not load"));

    toolkit::Engine noEntry;
    // A library that loads but does not export velquorAppMain, so the failure comes from the
    // symbol lookup.
    EXPECT_FALSE(noEntry.run(QStringLiteral("libc.so.6")));
    EXPECT_TRUE(noEntry.errorString().contains("no entry point"));
}
