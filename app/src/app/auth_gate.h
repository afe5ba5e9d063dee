#pragma once

#include "app_environment.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class AuthController;
class DesktopUpdateController;
enum class AuthStatus;

// Chooses the page from the authentication status: a spinner while the
// stored session is restored, the login screen when signed out, the session
// screen when signed in. Starts the restore when it is created, so nothing is
// restored before the update gate lets the application through.
class AuthGate : public QWidget {
    Q_OBJECT
public:
    // The controllers and the environment's objects must outlive the gate.
    AuthGate(AuthController &authController, DesktopUpdateController &updateController,
             const AppEnvironment &environment, QWidget *parent = nullptr);
    ~AuthGate() override;

    // The page now shown (spinner page, LoginScreen or DesktopShell).
    QWidget *page() const { return _page; }

private:
    void _scheduleRefresh();
    void _refresh();

    AuthController &_authController;
    DesktopUpdateController &_updateController;
    AppEnvironment _environment;
    int _listenerId = 0;
    bool _refreshPending = false;
    std::optional<AuthStatus> _shownStatus;
    QPointer<QWidget> _page;
};
