// The screen's side of the account panel: what its actions change here, the
// sign-out, and the brief notices at the bottom of the window.

#include "account_panel.h"
#include "desktop_shell.h"

#include "src/auth/auth_controller.h"
#include "src/services/desktop_audio_capture_service.h"
#include "src/services/desktop_interview_service.h"

#include <QLabel>
#include <QResizeEvent>

AccountPanel *DesktopShell::_accountSidebar() {
    auto *panel = new AccountPanel({_backendClient, _authController, _updateController,
                                    *_audioCapture, *_service, _environment.messenger, _clock()},
                                   this);
    connect(panel, &AccountPanel::statusReported, this, [this](const QString &status) {
        _status = status;
        _markDirty();
    });
    connect(panel, &AccountPanel::errorReported, this, [this](const QString &error) {
        _error = error;
        _markDirty();
    });
    connect(panel, &AccountPanel::errorCleared, this, [this] {
        _error.reset();
        _markDirty();
    });
    connect(panel, &AccountPanel::noticeRequested, this, &DesktopShell::_showNotice);
    connect(panel, &AccountPanel::signOutRequested, this, [this] { _signOut(); });
    // Nothing of the cleared interviews stays on this screen either.
    connect(panel, &AccountPanel::interviewDataCleared, this, [this] {
        _history.clear();
        _latestQuestion.clear();
        _latestAnswer.clear();
        _markDirty();
    });
    return panel;
}

void DesktopShell::_setAccountPanelOpen(bool open) {
    if (open && _running) return;
    _accountPanel->setOpen(open);
}

QCoro::Task<void> DesktopShell::_buyMinutes() {
    return _accountPanel->_buyMinutes();
}

QCoro::Task<void> DesktopShell::_signOut() {
    _cancelWalletTimer();
    _starting = false;
    _running = false;
    _status = QStringLiteral("Signing out...");
    _error.reset();
    _markDirty();
    AuthController &auth = _authController;
    if (!co_await _stopSessionAndHideOverlay()) co_return;
    // Signing out makes the gate replace (and destroy) this screen.
    co_await auth.signOut();
}

void DesktopShell::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _placeOverlayCard();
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
    // The timer goes with the screen, and with it the callback.
    _noticeTimer = _clock().singleShot(std::chrono::seconds(4), [this] { _notice->hide(); });
}

void DesktopShell::_placeNotice() {
    if (!_notice) return;
    const int width = std::min(_notice->sizeHint().width(), this->width() - 32);
    _notice->setFixedWidth(width);
    _notice->adjustSize();
    _notice->move((this->width() - width) / 2, height() - _notice->height() - 20);
}
