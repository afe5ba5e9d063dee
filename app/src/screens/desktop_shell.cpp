// The signed-in screen's owner: the session model, its two faces and the
// account panel over them, with the sign-out and the notices.

#include "desktop_shell.h"

#include "account_panel.h"
#include "consent_dialog.h"
#include "overlay_view.h"
#include "session_setup_page.h"
#include "shell_accessibility.h"

#include "src/auth/auth_controller.h"
#include "src/theme/app_theme.h"
#include "src/theme/plain_text_label.h"

#include <QAccessible>
#include <QLabel>
#include <QResizeEvent>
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
      _model(std::make_unique<InterviewSessionModel>(authController, environment, *_filePicker)) {
    setObjectName(QStringLiteral("desktopShell"));
    ShownChildrenAccessible::installFor("DesktopShell");
    // The dialog over this screen asks, records the agreement and then
    // answers; it deletes itself once done.
    _model->setConsentGate([this] {
        return (new ConsentDialog(_model->backendClient(), this))
            ->ensureConsent(_model->_accessToken());
    });
    _faces = new QStackedLayout(this);
    _faces->setContentsMargins(0, 0, 0, 0);
    _setupFace = new SessionSetupPage(*_model, this);
    _overlayFace = new OverlayView(*_model, this);
    _faces->addWidget(_setupFace);
    _faces->addWidget(_overlayFace);
    _accountPanel = _accountSidebar();
    // The panel belongs to the setup face: a running session keeps it shut.
    connect(_setupFace, &SessionSetupPage::accountPanelRequested, this, [this] {
        if (!_model->running()) _accountPanel->setOpen(true);
    });
    connect(_setupFace, &SessionSetupPage::buyMinutesRequested, this,
            [this] { _accountPanel->_buyMinutes(); });
    connect(_overlayFace, &OverlayView::signOutRequested, this, [this] { _signOut(); });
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
    // The faces and the panel go before the model they draw and use.
    delete _setupFace;
    delete _overlayFace;
    delete _accountPanel;
    _model.reset();
}

void DesktopShell::_rebuild() {
    QWidget *face = _model->running() ? static_cast<QWidget *>(_overlayFace)
                                      : static_cast<QWidget *>(_setupFace);
    if (_faces->currentWidget() != face) {
        _faces->setCurrentWidget(face);
        // The screen now lists another face (see ShownChildrenAccessible):
        // readers that keep a copy of the tree are told it joined.
        QAccessibleEvent joined(face, QAccessible::ObjectCreated);
        QAccessible::updateAccessibility(&joined);
    }
    if (_model->running()) {
        _overlayFace->_refreshOverlayFace();
    } else {
        _setupFace->_refreshSetupFace();
    }
}

AccountPanel *DesktopShell::_accountSidebar() {
    InterviewSessionModel &model = *_model;
    auto *panel = new AccountPanel(
        {model.backendClient(), _authController, _updateController, model.audioCapture(),
         model.engine(), _environment.messenger, model.clock()},
        this);
    connect(panel, &AccountPanel::statusReported, &model, &InterviewSessionModel::setStatus);
    connect(panel, &AccountPanel::errorReported, &model,
            [&model](const QString &error) { model.setError(error); });
    connect(panel, &AccountPanel::errorCleared, &model, [&model] { model.setError(std::nullopt); });
    connect(panel, &AccountPanel::noticeRequested, this, &DesktopShell::_showNotice);
    connect(panel, &AccountPanel::signOutRequested, this, [this] { _signOut(); });
    connect(panel, &AccountPanel::interviewDataCleared, &model,
            &InterviewSessionModel::clearInterviewHistory);
    return panel;
}

QCoro::Task<void> DesktopShell::_signOut() {
    InterviewSessionModel &model = *_model;
    AuthController &auth = _authController;
    model.leaveSessionForSignOut(QStringLiteral("Signing out..."));
    // Ends with OwnerGone when the screen goes meanwhile.
    if (!co_await model._stopSessionAndHideOverlay()) co_return;
    // Signing out makes the gate replace (and destroy) this screen.
    co_await auth.signOut();
}

void DesktopShell::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _overlayFace->_placeOverlayCard();
    _placeNotice();
}

// --- Notices ---

void DesktopShell::_showNotice(const QString &text) {
    _notice->setText(text);
    _notice->setAccessibleName(text);
    _notice->adjustSize();
    _placeNotice();
    _notice->show();
    _notice->raise();
    _noticeTimer = _model->clock().singleShot(std::chrono::seconds(4), [this] { _notice->hide(); });
}

void DesktopShell::_placeNotice() {
    if (!_notice) return;
    const int width = std::min(_notice->sizeHint().width(), this->width() - 32);
    _notice->setFixedWidth(width);
    _notice->adjustSize();
    _notice->move((this->width() - width) / 2, height() - _notice->height() - 20);
}
