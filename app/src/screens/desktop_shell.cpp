#include "desktop_shell.h"

#include "src/auth/auth_controller.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

DesktopShell::DesktopShell(AuthController &authController,
                           DesktopUpdateController &updateController,
                           const AppEnvironment &environment, QWidget *parent)
    : QWidget(parent),
      _authController(authController),
      _updateController(updateController),
      _environment(environment) {
    setObjectName(QStringLiteral("desktopShell"));
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("Velquor"), this);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto *logOut = new QPushButton(QStringLiteral("Log out"), this);
    logOut->setObjectName(QStringLiteral("logOutButton"));
    logOut->setAccessibleName(QStringLiteral("Log out"));
    layout->addWidget(logOut);
    connect(logOut, &QPushButton::clicked, this, [this] {
        // Sign-out never throws (the controller swallows repository failures),
        // but a top-level coroutine must not lose an exception either way.
        [](AuthController &controller) -> QCoro::Task<void> {
            try {
                co_await controller.signOut();
            } catch (...) {
            }
        }(_authController);
    });
}

DesktopShell::~DesktopShell() = default;
