#pragma once

// Scripted controllers' dependencies for the shell's screen tests: an update
// manifest source and an authentication repository whose answers the test
// releases step by step, and helpers to find and press controls the way a
// screen reader would (by accessible name).

#include "src/auth/auth_repository.h"
#include "src/platform/build_info.h"
#include "src/update/desktop_update.h"

#include "support/event_loop.h"
#include "support/virtual_clock.h"
#include "toolkit/callback_awaiter.h"
#include "toolkit/value.h"

#include <QAbstractButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace screentest {

using toolkit::ValueList;
using toolkit::ValueMap;

// A valid manifest of the service this build talks to.
inline ValueMap manifest(const QString &latest, const QString &minimum,
                         ValueList notes = {"Faster answers", "Clearer audio levels"}) {
    return ValueMap{{"ok", true},
                    {"manifestVersion", 1},
                    {"platform", buildinfo::platform()},
                    {"latestVersion", latest},
                    {"minimumVersion", minimum},
                    {"downloadUrl", buildinfo::serviceOrigin() + QStringLiteral("/download")},
                    {"releaseNotes", notes},
                    {"checkIntervalSeconds", 3600}};
}

// Parks a coroutine until the test lets it go on.
class Gate {
public:
    QCoro::Task<void> wait() {
        co_await toolkit::CallbackAwaiter<bool>(
            [this](std::function<void(bool)> resume) { waiting_.push_back(std::move(resume)); });
    }
    bool hasWaiters() const { return !waiting_.empty(); }
    void release() {
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto &resume : waiting) resume(true);
    }

private:
    std::vector<std::function<void(bool)>> waiting_;
};

// The update controller's operations over a scripted manifest source.
class ScriptedUpdates {
public:
    testsupport::VirtualClock clock;
    std::function<ValueMap()> answer = [] { return manifest(buildinfo::version(), "1.0.0"); };
    bool holdFetch = false;
    Gate fetchGate;
    int fetches = 0;
    bool holdOpen = false;
    Gate openGate;
    bool openFails = false;
    QStringList opened;
    std::optional<QString> dismissal;

    DesktopUpdateController::Operations operations() {
        DesktopUpdateController::Operations ops;
        ops.fetchManifest = [this] { return fetch(this); };
        ops.readInstalledVersion = []() -> QCoro::Task<QString> {
            co_return QStringLiteral("1.1.9");
        };
        ops.openUrl = [this](QString url) { return open(this, std::move(url)); };
        ops.readDismissal = [this]() -> QCoro::Task<std::optional<QString>> {
            co_return dismissal;
        };
        ops.writeDismissal = [this](QString value) -> QCoro::Task<void> {
            dismissal = value;
            co_return;
        };
        ops.now = [this] { return clock.now(); };
        return ops;
    }

private:
    static QCoro::Task<ValueMap> fetch(ScriptedUpdates *self) {
        ++self->fetches;
        if (self->holdFetch) co_await self->fetchGate.wait();
        co_return self->answer();
    }
    static QCoro::Task<void> open(ScriptedUpdates *self, QString url) {
        if (self->holdOpen) co_await self->openGate.wait();
        if (self->openFails) throw std::runtime_error("no browser");
        self->opened << url;
    }
};

// An authentication repository whose restore and sign-in wait for the test.
class ScriptedAuthRepository : public AuthRepository {
public:
    std::optional<AuthSession> storedSession;
    bool holdRestore = false;
    Gate restoreGate;
    int restores = 0;

    int signIns = 0;
    Gate signInGate;
    // What the held sign-in ends with: a session, or this failure.
    std::exception_ptr signInFailure;
    bool cancelled = false;
    int signOuts = 0;

    static AuthSession session() {
        return AuthSession{AuthUser{QStringLiteral("ada@example.com"), QStringLiteral("Ada")},
                           QStringLiteral("access-token")};
    }

    QCoro::Task<AuthSession> signInWithGoogle() override {
        ++signIns;
        cancelled = false;
        signInFailure = nullptr;
        co_await signInGate.wait();
        if (cancelled) throw AuthException(QStringLiteral("Sign-in was cancelled."));
        if (signInFailure) std::rethrow_exception(signInFailure);
        co_return session();
    }
    QCoro::Task<void> cancelSignIn() override {
        cancelled = true;
        signInGate.release();
        co_return;
    }
    QCoro::Task<std::optional<AuthSession>> restoreSession() override {
        ++restores;
        if (holdRestore) co_await restoreGate.wait();
        co_return storedSession;
    }
    QCoro::Task<void> signOut() override {
        ++signOuts;
        storedSession.reset();
        co_return;
    }

    void failSignIn(std::exception_ptr failure) {
        signInFailure = std::move(failure);
        signInGate.release();
    }
};

// The visible widget below `root` whose accessible name is `name`.
template <typename W = QWidget>
W *findByName(QWidget *root, const QString &name) {
    for (W *widget : root->findChildren<W *>()) {
        if (widget->accessibleName() == name && widget->isVisibleTo(root)) return widget;
    }
    return nullptr;
}

// Whether a visible control with that accessible name exists below `root`.
inline bool shows(QWidget *root, const QString &name) {
    return findByName(root, name) != nullptr;
}

// Presses the visible, enabled button called `name` with the mouse; fails
// the test otherwise.
inline void press(QWidget *root, const QString &name) {
    auto *button = findByName<QAbstractButton>(root, name);
    ASSERT_NE(button, nullptr) << "no button " << name.toStdString();
    ASSERT_TRUE(button->isEnabled()) << name.toStdString() << " is disabled";
    QTest::mouseClick(button, Qt::LeftButton);
}

// Waits until the signed-in screen's start-up loads (permissions, wallet)
// have finished, so that nothing of it is left waiting when a test ends.
template <typename Shell>
bool settled(Shell *shell) {
    return shell && testsupport::pumpUntil([shell] {
               const auto &model = shell->model();
               return !model.checkingPermissions() && !model.walletLoading();
           });
}

// Signs out the way a person does: the account panel, then "Log out".
inline void signOutThroughAccountPanel(QWidget *root) {
    press(root, QStringLiteral("Open account panel"));
    ASSERT_TRUE(testsupport::pumpUntil([root] { return shows(root, QStringLiteral("Log out")); }));
    press(root, QStringLiteral("Log out"));
}

}  // namespace screentest
