#include "auth_gate.h"

#include "src/auth/auth_controller.h"
#include "src/screens/desktop_shell.h"
#include "src/screens/login_screen.h"
#include "src/theme/progress_spinner.h"

#include <QCoroTask>
#include <QGridLayout>
#include <QTimer>
#include <QVBoxLayout>

AuthGate::AuthGate(AuthController &authController, DesktopUpdateController &updateController,
                   const AppEnvironment &environment, QWidget *parent)
    : QWidget(parent),
      _authController(authController),
      _updateController(updateController),
      _environment(environment) {
    setObjectName(QStringLiteral("authGate"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _listenerId = _authController.addListener([this] { _scheduleRefresh(); });
    _refresh();
    // Not awaited: the gate follows the controller's notifications.
    [](AuthController *controller) -> QCoro::Task<void> {
        try {
            co_await controller->initialize();
        } catch (...) {
        }
    }(&_authController);
}

AuthGate::~AuthGate() {
    // The controller belongs to the application root and outlives the gate;
    // the gate only stops listening to it.
    _authController.removeListener(_listenerId);
}

void AuthGate::_scheduleRefresh() {
    if (_refreshPending) return;
    _refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        _refreshPending = false;
        _refresh();
    });
}

void AuthGate::_refresh() {
    const AuthStatus status = _authController.status();
    // A page keeps its state while the status stays; every change of status
    // builds the new page afresh (no setup choices survive a sign-out).
    if (_page && _shownStatus == status) return;
    if (_page) {
        _page->hide();
        _page->deleteLater();
    }
    switch (status) {
        case AuthStatus::loading: {
            auto *page = new QWidget(this);
            page->setObjectName(QStringLiteral("authLoadingPage"));
            auto *grid = new QGridLayout(page);
            auto *spinner = new ProgressSpinner(36, page);
            spinner->setObjectName(QStringLiteral("authLoadingSpinner"));
            grid->addWidget(spinner, 0, 0, Qt::AlignCenter);
            _page = page;
            break;
        }
        case AuthStatus::unauthenticated:
            _page = new LoginScreen(_authController, this);
            break;
        case AuthStatus::authenticated:
            _page = new DesktopShell(_authController, _updateController, _environment, this);
            break;
    }
    _shownStatus = status;
    layout()->addWidget(_page);
    _page->show();
}
