#pragma once

#include "app_environment.h"

#include <QWidget>

#include <functional>
#include <memory>

class AuthController;
class DesktopUpdateController;
class UpdateGate;

// The root view: the application's theme and its only page, the update gate
// wrapping the auth gate. Owns the update controller and disposes it.
class VelquorApp : public QWidget {
    Q_OBJECT
public:
    using UpdateControllerFactory = std::function<std::unique_ptr<DesktopUpdateController>()>;

    // `authController` and the environment's objects must outlive the root,
    // except what `keepAlive` holds: the root releases that last, after every
    // screen is gone. Without `makeUpdateController` the root builds the
    // application's controller from the environment.
    VelquorApp(AuthController &authController, const AppEnvironment &environment,
               QWidget *parent = nullptr, UpdateControllerFactory makeUpdateController = {},
               std::shared_ptr<void> keepAlive = {});
    ~VelquorApp() override;

    DesktopUpdateController &updateController() const { return *_updateController; }
    UpdateGate *updateGate() const { return _updateGate; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::shared_ptr<void> _keepAlive;  // first member: released last
    AuthController &_authController;
    AppEnvironment _environment;
    std::unique_ptr<DesktopUpdateController> _updateController;
    UpdateGate *_updateGate = nullptr;
};
