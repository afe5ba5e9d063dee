#include "../shell/shell_fixture.h"
#include "screen_capture.h"
#include "screen_fixtures.h"

#include "src/app/auth_gate.h"
#include "src/app/velquor_app.h"
#include "src/auth/auth_controller.h"
#include "src/screens/desktop_shell.h"
#include "src/screens/login_screen.h"
#include "src/theme/app_theme.h"
#include "src/update/update_gate.h"

#include "support/fake_capture_host.h"
#include "support/fake_file_picker.h"
#include "toolkit/binary_messenger.h"

#include <QNetworkAccessManager>
#include <QPointer>

#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace screentest;
using testsupport::pumpUntil;

// The whole root as the entry point builds it, with scripted sign-in and
// update sources.
class AppShellTest : public ::testing::Test {
protected:
    void start() {
        app = std::make_unique<VelquorApp>(auth, environment, nullptr, [this] {
            return std::make_unique<DesktopUpdateController>(updates.operations(), updates.clock);
        });
        app->resize(1000, 720);
        app->show();
    }
    void TearDown() override {
        if (auto *shell = app ? page<DesktopShell>() : nullptr) {
            EXPECT_TRUE(settled(shell));
        }
        app.reset();
        EXPECT_TRUE(pumpUntil([] { return DesktopShell::pendingDisposals() == 0; }));
    }
    template <typename W>
    W *page() {
        auto *gate = app->findChild<AuthGate *>();
        return gate ? qobject_cast<W *>(gate->page()) : nullptr;
    }
    bool showsSpinner() {
        auto *gate = app->findChild<AuthGate *>();
        return gate && gate->page() && gate->page()->objectName() == "authLoadingPage";
    }

    ScriptedUpdates updates;
    ScriptedAuthRepository repository;
    AuthController auth{repository};
    // The signed-in screen's own needs: a host behind the channels, a file
    // picker, and a service address that refuses at once (these tests look
    // at the gates, not at what the screen loads).
    std::pair<std::unique_ptr<toolkit::BinaryMessenger>, std::unique_ptr<toolkit::BinaryMessenger>>
        link = toolkit::BinaryMessenger::createPair();
    testsupport::FakeCaptureHost host{link.first.get()};
    testsupport::FakeFilePicker picker;
    QNetworkAccessManager network;
    AppEnvironment environment = [this] {
        AppEnvironment e;
        e.messenger = link.second.get();
        e.clock = &updates.clock;
        e.network = &network;
        e.filePicker = &picker;
        e.apiBaseUrl = QStringLiteral("http://127.0.0.1:9/api");
        return e;
    }();
    std::unique_ptr<VelquorApp> app;
};

TEST_F(AppShellTest, RestoreWaitsForTheFirstCheckThenTheGateWalksSignInAndSignOut) {
    updates.holdFetch = true;
    repository.holdRestore = true;
    start();
    ASSERT_TRUE(pumpUntil([this] { return updates.fetchGate.hasWaiters(); }));
    testsupport::drainEvents();
    EXPECT_EQ(repository.restores, 0);
    EXPECT_EQ(app->findChild<AuthGate *>(), nullptr);

    updates.fetchGate.release();
    ASSERT_TRUE(pumpUntil([this] { return repository.restores == 1; }));
    ASSERT_TRUE(pumpUntil([this] { return showsSpinner(); }));
    EXPECT_EQ(auth.status(), AuthStatus::loading);
    testsupport::saveScreen(*app, "auth_spinner");

    // Nothing stored: the login screen.
    repository.restoreGate.release();
    ASSERT_TRUE(pumpUntil([this] { return page<LoginScreen>() != nullptr; }));

    // Sign in: a shell. Sign out: the login screen again. Sign in again: a
    // new shell, not the old one.
    press(app.get(), QStringLiteral("Continue with Google"));
    ASSERT_TRUE(pumpUntil([this] { return repository.signInGate.hasWaiters(); }));
    repository.signInGate.release();
    ASSERT_TRUE(pumpUntil([this] { return page<DesktopShell>() != nullptr; }));
    QPointer<DesktopShell> first = page<DesktopShell>();
    EXPECT_EQ(&first->authController(), &auth);
    EXPECT_EQ(&first->updateController(), &app->updateController());

    ASSERT_TRUE(settled(first.data()));
    signOutThroughAccountPanel(app.get());
    ASSERT_TRUE(pumpUntil([this] { return page<LoginScreen>() != nullptr; }));
    EXPECT_EQ(repository.signOuts, 1);
    EXPECT_TRUE(pumpUntil([&] { return first.isNull(); }));

    press(app.get(), QStringLiteral("Continue with Google"));
    ASSERT_TRUE(pumpUntil([this] { return repository.signInGate.hasWaiters(); }));
    repository.signInGate.release();
    ASSERT_TRUE(pumpUntil([this] { return page<DesktopShell>() != nullptr; }));
    EXPECT_EQ(repository.signIns, 2);
}

TEST_F(AppShellTest, AStoredSessionGoesStraightToTheShell) {
    repository.storedSession = ScriptedAuthRepository::session();
    start();
    bool sawLogin = false;
    ASSERT_TRUE(pumpUntil([&] {
        sawLogin = sawLogin || app->findChild<LoginScreen *>() != nullptr;
        return page<DesktopShell>() != nullptr;
    }));
    EXPECT_FALSE(sawLogin);
    EXPECT_EQ(app->findChild<LoginScreen *>(), nullptr);
}

TEST_F(AppShellTest, ARequiredUpdateAtStartBuildsNeitherLoginNorShell) {
    updates.answer = [] { return manifest("1.3.0", "1.2.0"); };
    start();
    ASSERT_TRUE(pumpUntil([this] {
        return shows(app.get(), QStringLiteral("A required application update is available"));
    }));
    testsupport::drainEvents();
    EXPECT_EQ(app->findChild<AuthGate *>(), nullptr);
    EXPECT_EQ(app->findChild<LoginScreen *>(), nullptr);
    EXPECT_EQ(app->findChild<DesktopShell *>(), nullptr);
    EXPECT_EQ(repository.restores, 0);
}

// The root lays the page colour under every screen in the main window, and
// nothing in the host's translucent floating panel, where only the screens'
// own cards may cover the desktop.
TEST_F(AppShellTest, PageColourOnlyInAnOpaqueWindow) {
    updates.holdFetch = true;
    start();
    // Inside a window of the host's own, as the host shows it.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(app.get());
    window.resize(1000, 720);
    const auto corner = [&] {
        QImage picture(window.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        window.render(&picture, {}, {}, QWidget::DrawChildren);
        return picture.pixelColor(2, 2);
    };
    EXPECT_EQ(corner(), AppTheme::light().pageBackground);
    window.setAttribute(Qt::WA_TranslucentBackground);
    EXPECT_EQ(corner().alpha(), 0);
    app->setParent(nullptr);
    // The check held above finishes, so that nothing it started outlives the test.
    updates.fetchGate.release();
    EXPECT_TRUE(pumpUntil([this] { return page<LoginScreen>() != nullptr; }));
}

TEST_F(AppShellTest, TearingDownTheRootStopsTheUpdateController) {
    start();
    ASSERT_TRUE(pumpUntil([this] { return page<LoginScreen>() != nullptr; }));
    ASSERT_TRUE(app->updateController().hasScheduledCheck());
    DesktopUpdateController *controller = &app->updateController();
    bool disposedBeforeGone = false;
    QObject::connect(app->updateGate(), &QObject::destroyed,
                     [&] { disposedBeforeGone = !controller->isDisposed(); });
    app.reset();
    // The screens went first, while the controller still ran.
    EXPECT_TRUE(disposedBeforeGone);
    // No listener is left on the sign-in state.
    testsupport::await(auth.initialize());
    EXPECT_EQ(auth.status(), AuthStatus::unauthenticated);
}

}  // namespace
