/*
 * Builds the root widget: it applies the theme, settles on one clock, takes an update controller
 * from the given factory or builds one from the environment, and lays out an update gate that
 * creates the auth gate through a callback. That callback holds plain pointers into this root. The
 * destructor therefore removes the gate before the objects it points to.
 */
#include "velquor_app.h"

#include "auth_gate.h"

#include "src/services/backend_client.h"
#include "src/theme/app_theme.h"
#include "src/theme/scroll_area_accessibility.h"
#include "src/update/desktop_update.h"
#include "src/update/update_gate.h"

#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

VelquorApp::VelquorApp(AuthController &authController, const AppEnvironment &environment,
                       QWidget *parent, UpdateControllerFactory makeUpdateController,
                       std::shared_ptr<void> keepAlive)
    : QWidget(parent),
      _keepAlive(std::move(keepAlive)),
      _authController(authController),
      _environment(environment) {
    setObjectName(QStringLiteral("velquorApp"));
    setWindowTitle(QStringLiteral("Velquor"));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    AppTheme::light().apply(this);
    installScrollAreaAccessibility();
    // Painted by paintEvent instead: in a translucent window (the floating
    // panel) only the screens' own cards show over the desktop.
    setAutoFillBackground(false);

    toolkit::Clock &clock =
        _environment.clock ? *_environment.clock : BackendClient::defaultClock();
    // A given factory replaces the controller entirely. Without one, packageInfo and secureStorage
    // are dereferenced below, so the environment must have both set.
    if (makeUpdateController) {
        _updateController = makeUpdateController();
    } else {
        const BackendClient client(_environment.apiBaseUrl.isEmpty()
                                       ? BackendClient::defaultBaseUrl()
                                       : _environment.apiBaseUrl,
                                   &clock, _environment.network);
        _updateController = std::make_unique<DesktopUpdateController>(
            DesktopUpdateController::defaultOperations(client, *_environment.packageInfo,
                                                       *_environment.secureStorage,
                                                       _environment.messenger, clock),
            clock);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    DesktopUpdateController *updates = _updateController.get();
    AuthController *auth = &_authController;
    // Points at the root's own copy rather than the constructor's parameter, which may be gone by
    // the time the gate calls the lambda.
    const AppEnvironment *env = &_environment;
    _updateGate = new UpdateGate(
        *updates,
        [auth, updates, env](QWidget *parent) -> QWidget * {
            return new AuthGate(*auth, *updates, *env, parent);
        },
        clock, this);
    layout->addWidget(_updateGate);
}

void VelquorApp::paintEvent(QPaintEvent *) {
    // window() is the top-level widget, so an embedded root follows the attribute of the window
    // around it.
    if (window()->testAttribute(Qt::WA_TranslucentBackground)) return;
    QPainter(this).fillRect(rect(), palette().window());
}

// Left to itself, QWidget would delete its children only after this class's members are destroyed,
// and the screens would then outlive the update controller and whatever `_keepAlive` held.
VelquorApp::~VelquorApp() {
    // Screens first (they listen to both controllers), then the controller
    // this root owns; `_keepAlive` goes last with the members.
    delete _updateGate;
    _updateGate = nullptr;
    _updateController->dispose();
}
