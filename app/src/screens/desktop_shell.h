#pragma once

#include "src/app/app_environment.h"

#include <QWidget>

class AuthController;
class DesktopUpdateController;

// The signed-in screen. A stand-in until the setup face lands: it carries the
// two controllers it is given and offers "Log out".
class DesktopShell : public QWidget {
    Q_OBJECT
public:
    DesktopShell(AuthController &authController, DesktopUpdateController &updateController,
                 const AppEnvironment &environment, QWidget *parent = nullptr);
    ~DesktopShell() override;

    AuthController &authController() const { return _authController; }
    DesktopUpdateController &updateController() const { return _updateController; }

private:
    AuthController &_authController;
    DesktopUpdateController &_updateController;
    AppEnvironment _environment;
};
