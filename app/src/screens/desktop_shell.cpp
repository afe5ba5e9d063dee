// The signed-in screen's owner: the session model, its two faces and the
// account panel over them.

#include "desktop_shell.h"

#include "overlay_view.h"
#include "session_setup_page.h"

#include "src/theme/app_theme.h"
#include "src/theme/plain_text_label.h"

#include <QLabel>
#include <QStackedLayout>

DesktopShell::DesktopShell(AuthController &authController,
                           DesktopUpdateController &updateController,
                           const AppEnvironment &environment, QWidget *parent)
    : QWidget(parent),
      _authController(authController),
      _updateController(updateController),
      _environment(environment),
      _ownFilePicker(environment.filePicker ? nullptr : std::make_unique<DialogFilePicker>(this)),
      _filePicker(environment.filePicker ? environment.filePicker : _ownFilePicker.get()),
      _model(std::make_unique<InterviewSessionModel>(authController, environment, *_filePicker)),
      _backendClient(_model->backendClient()),
      _audioCapture(&_model->audioCapture()) {
    setObjectName(QStringLiteral("desktopShell"));
    _model->setConsentGate([this] { return _ensureConsent(); });
    _faces = new QStackedLayout(this);
    _faces->setContentsMargins(0, 0, 0, 0);
    _setupFace = new SessionSetupPage(*_model, this);
    _overlayFace = new OverlayView(*_model, this);
    _faces->addWidget(_setupFace);
    _faces->addWidget(_overlayFace);
    connect(_setupFace, &SessionSetupPage::accountPanelRequested, this,
            [this] { _setAccountPanelOpen(true); });
    connect(_setupFace, &SessionSetupPage::buyMinutesRequested, this, [this] { _buyMinutes(); });
    connect(_overlayFace, &OverlayView::signOutRequested, this, [this] { _signOut(); });
    _accountPanel = _accountSidebar();
    _notice = new PlainTextLabel(this);
    _notice->setObjectName(QStringLiteral("notice"));
    _notice->setWordWrap(true);
    _notice->setStyleSheet(AppTheme::light().expand(
        QStringLiteral("color: {onSurface}; background: {raised}; border: 1px solid {link/47}; "
                       "border-radius: 10px; padding: 10px 16px;")));
    _notice->hide();
    connect(_model.get(), &InterviewSessionModel::changed, this, &DesktopShell::_rebuild);
    _rebuild();
}

DesktopShell::~DesktopShell() {
    *_alive = false;
    // The faces go before the model they draw.
    delete _setupFace;
    delete _overlayFace;
    _model.reset();
}

void DesktopShell::_rebuild() {
    _faces->setCurrentWidget(_model->running() ? static_cast<QWidget *>(_overlayFace)
                                               : static_cast<QWidget *>(_setupFace));
    if (_model->running()) {
        _overlayFace->_refreshOverlayFace();
    } else {
        _setupFace->_refreshSetupFace();
    }
}

void DesktopShell::_placeOverlayCard() {
    _overlayFace->_placeOverlayCard();
}
