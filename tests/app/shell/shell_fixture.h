#pragma once

// A signed-in session screen over a fake capture host, a scripted file picker
// and a backend given by address; the screen's session model is driven and
// read through its public operations.

#include "src/auth/auth_controller.h"
#include "src/screens/desktop_shell.h"
#include "src/services/desktop_interview_service.h"
#include "src/update/desktop_update.h"
#include "support/event_loop.h"
#include "support/fake_capture_host.h"
#include "support/fake_file_picker.h"
#include "support/loopback_backend.h"
#include "toolkit/binary_messenger.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace shelltest {

// The shown dialog of that object name, if any.
inline QDialog *openDialog(const QString &name) {
    // Top-level widgets include hidden ones, so a dialog that was closed but not yet deleted still
    // turns up here; the visibility test keeps it from matching.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(widget);
        if (dialog && dialog->objectName() == name && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

// Restores one fixed session; records sign-outs.
class FakeAuthRepository : public AuthRepository {
public:
    std::optional<AuthSession> session;
    int signOuts = 0;

    // Copies first: a coroutine's co_return of a member moves out of it.
    QCoro::Task<AuthSession> signInWithGoogle() override {
        // Needs a session to be set, since dereferencing an empty optional is undefined. The
        // harness constructor fills it in.
        const AuthSession copy = *session;
        co_return copy;
    }
    QCoro::Task<void> cancelSignIn() override { co_return; }
    // An empty session is allowed here and comes back as nullopt, meaning nobody is signed in.
    QCoro::Task<std::optional<AuthSession>> restoreSession() override {
        const std::optional<AuthSession> copy = session;
        co_return copy;
    }
    QCoro::Task<void> signOut() override {
        // Only counts. The session stays in place, so a later restoreSession() would return it
        // again.
        ++signOuts;
        co_return;
    }
};

// The backend's replies to what a new screen loads: the wallet and whether
// the current policies were agreed to (when not, Start asks for consent first).
inline void scriptStartupLoads(testsupport::LoopbackBackend &backend, qint64 balanceSeconds,
                               bool consentCurrent) {
    backend.setDefault(
        "GET", QStringLiteral("/api/billing/wallet"),
        testsupport::ScriptedReply::json(
            200, toolkit::ValueMap{{QStringLiteral("balanceSeconds"), balanceSeconds}}));
    backend.setDefault("GET", QStringLiteral("/api/privacy/status"),
                       testsupport::ScriptedReply::json(
                           200, toolkit::ValueMap{{QStringLiteral("current"), consentCurrent}}));
}

// A backend a session can start and end against: the speech and live-answer
// sockets, the startup loads (half an hour, policies agreed) and the session
// start and end.
inline void scriptSessionBackend(testsupport::LoopbackBackend &backend) {
    backend.acceptWebSockets(QStringLiteral("/api/companion/stt"));
    backend.acceptWebSockets(QStringLiteral("/api/live/"));
    scriptStartupLoads(backend, 1800, true);
    backend.setDefault(
        "POST", QStringLiteral("/api/session/start"),
        testsupport::ScriptedReply::json(
            200, toolkit::ValueMap{{QStringLiteral("status"), QStringLiteral("active")}}));
    backend.setDefault(
        "POST", QStringLiteral("/api/session/end"),
        testsupport::ScriptedReply::json(200, toolkit::ValueMap{{QStringLiteral("ok"), true}}));
}

// An update controller that is never asked anything by these tests.
inline DesktopUpdateController::Operations idleUpdateOperations() {
    DesktopUpdateController::Operations ops;
    // Each coroutine here finishes without suspending, so none of these operations leaves work
    // pending on the event loop.
    ops.fetchManifest = []() -> QCoro::Task<toolkit::ValueMap> { co_return toolkit::ValueMap(); };
    ops.readInstalledVersion = []() -> QCoro::Task<QString> { co_return QStringLiteral("1.1.9"); };
    ops.openUrl = [](QString) -> QCoro::Task<void> { co_return; };
    ops.readDismissal = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    ops.writeDismissal = [](QString) -> QCoro::Task<void> { co_return; };
    ops.now = [] { return toolkit::WallTime(); };
    return ops;
}

class ShellHarness {
public:
    // The clock is kept by address and must outlive the harness. An empty access token is accepted
    // and changes what open() waits for.
    ShellHarness(toolkit::Clock &clock, const QString &apiBase, const QString &accessToken,
                 const QString &displayName = QStringLiteral("Dana Whitfield"),
                 DesktopUpdateController::Operations updateOperations = idleUpdateOperations())
        : link_(toolkit::BinaryMessenger::createPair()),
          host(link_.first.get()),
          auth(repository),
          update(std::move(updateOperations), clock) {
        // Must come before initialize(), which restores from this repository; the other way round
        // there would be no session to find.
        repository.session =
            AuthSession{{QStringLiteral("dana@example.com"), displayName}, accessToken};
        testsupport::await(auth.initialize());
        environment.messenger = link_.second.get();
        environment.clock = &clock;
        environment.network = &network;
        environment.filePicker = &picker;
        environment.apiBaseUrl = apiBase;
    }

    ~ShellHarness() {
        // The screen was built on the update controller, so it goes first and the controller is
        // disposed of after it.
        close();
        update.dispose();
    }

    // Creates and shows the screen; waits until its start-up loads are done.
    DesktopShell &open(QSize size = QSize(760, 980)) {
        shell = std::make_unique<DesktopShell>(auth, update, environment);
        shell->resize(size);
        shell->show();
        const bool signedIn = !repository.session->accessToken.isEmpty();
        EXPECT_TRUE(testsupport::pumpUntil([this, signedIn] {
            return !model().checkingPermissions() && !(signedIn && model().walletLoading());
        })) << "start-up loads did not finish";
        settle();
        return *shell;
    }

    // A running session as the start sequence leaves it, on the backend's
    // defaults for the session routes.
    void enterRunningSession(const QString &sessionId, const QString &accessToken) {
        testsupport::await(
            model().engine().start(QString(), sessionId, accessToken, QStringLiteral("en-US")));
        model().enterRunningSession(sessionId);
        settle();
    }

    // The open screen's session state and operations.
    InterviewSessionModel &model() const { return shell->model(); }

    void close() {
        shell.reset();
        EXPECT_TRUE(testsupport::pumpUntil([] { return DesktopShell::pendingDisposals() == 0; }))
            << "the engine's disposal did not finish";
        // Requests the screen started before it closed (a wallet refresh after
        // an ending, a draft deletion) still finish on the event loop; their
        // coroutines must not outlive the test.
        EXPECT_TRUE(testsupport::pumpUntil([this] {
            const auto replies = network.findChildren<QNetworkReply *>();
            return std::none_of(replies.begin(), replies.end(),
                                [](const QNetworkReply *reply) { return reply->isRunning(); });
        })) << "requests of the closed screen did not finish";
        testsupport::drainEvents();
    }

    // Lets queued redraws run.
    void settle() {
        testsupport::drainEvents();
        QApplication::processEvents();
    }

    // Needs an open screen. A missing widget records a failure but still returns null, so callers
    // check before using the result.
    template <typename T = QWidget>
    T *find(const QString &name) const {
        T *widget = shell->findChild<T *>(name);
        EXPECT_NE(widget, nullptr) << "no widget named " << name.toStdString();
        return widget;
    }
    void click(const QString &name) {
        auto *button = find<QAbstractButton>(name);
        // A failed ASSERT leaves only this function; the calling test carries on.
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << name.toStdString() << " is disabled";
        button->click();
    }
    QString text(const QString &name) const {
        const auto *label = find<QLabel>(name);
        return label ? label->text() : QString();
    }
    bool waitFor(const std::function<bool()> &predicate,
                 std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        // A timeout is reported through the return value, not as a test failure, so callers should
        // assert on it.
        const bool held = testsupport::pumpUntil(predicate, deadline);
        settle();
        return held;
    }

    // The host's end of the channels, for fakes of the host's other channels.
    toolkit::BinaryMessenger *hostEnd() const { return link_.first.get(); }

    // Saves what the screen (or a dialog) shows under build/screens/ when
    // VELQUOR_SCREENSHOTS is set.
    static void screenshot(QWidget *widget, const QString &name) {
        if (qEnvironmentVariableIsEmpty("VELQUOR_SCREENSHOTS") || !widget) return;
        QApplication::processEvents();
        const QString folder = QStringLiteral(VELQUOR_SCREENS_DIR);
        QDir().mkpath(folder);
        widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

private:
    // Declared first because the host takes the first end during construction and the environment
    // points at the second.
    std::pair<std::unique_ptr<toolkit::BinaryMessenger>, std::unique_ptr<toolkit::BinaryMessenger>>
        link_;

public:
    testsupport::FakeCaptureHost host;
    testsupport::FakeFilePicker picker;
    QNetworkAccessManager network;
    FakeAuthRepository repository;
    AuthController auth;
    DesktopUpdateController update;
    AppEnvironment environment;
    std::unique_ptr<DesktopShell> shell;
};

}  // namespace shelltest
