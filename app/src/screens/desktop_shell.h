#pragma once

#include "interview_session_model.h"

#include "src/app/app_environment.h"
#include "src/platform/file_picker.h"
#include "src/services/backend_client.h"
#include "toolkit/timer.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

class AuthController;
class DesktopAudioCaptureService;
class DesktopUpdateController;
class OverlayView;
class QDate;
class QDialog;
class QLabel;
class QStackedLayout;
class SessionSetupPage;

// The signed-in screen: the owner of one signed-in stay. It builds the
// session model and the two faces bound to it (the setup page while no
// session runs, the compact overlay while one does), switches between them as
// the model changes, and holds the account panel that slides in over the
// setup face with the account-level actions and dialogs.
class DesktopShell : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *kConsentPolicyVersion = "2026-08-27";

    DesktopShell(AuthController &authController, DesktopUpdateController &updateController,
                 const AppEnvironment &environment, QWidget *parent = nullptr);
    ~DesktopShell() override;

    AuthController &authController() const { return _authController; }
    DesktopUpdateController &updateController() const { return _updateController; }
    // The state and operations of this stay, as the faces see them.
    InterviewSessionModel &model() const { return *_model; }

    // Engines and capture clients of destroyed shells still shutting down
    // (their remote session end and capture stop run after the screen is gone).
    static int pendingDisposals() { return InterviewSessionModel::pendingDisposals(); }

    // The text shown for a failure (the account actions' notices use it).
    static QString _friendlyError(const std::exception_ptr &error) {
        return InterviewSessionModel::_friendlyError(error);
    }
    // The file name the privacy export proposes for that day.
    static QString exportFileName(const QDate &day);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _rebuild();

    // What the account actions and the consent check use of the session
    // (desktop_shell_account.cpp, desktop_shell_start.cpp).
    QString _accessToken() const { return _model->_accessToken(); }
    toolkit::Clock &_clock() const { return _model->clock(); }
    void _markDirty() { _model->_markDirty(); }
    void _showFailure(const std::exception_ptr &failure) { _model->_showFailure(failure); }
    void _cancelWalletTimer() { _model->_cancelWalletTimer(); }
    QCoro::Task<bool> _stopSessionAndHideOverlay() { return _model->_stopSessionAndHideOverlay(); }
    void _placeOverlayCard();

    // Consent (desktop_shell_start.cpp).
    QCoro::Task<bool> _ensureConsent();
    QCoro::Task<bool> _showConsentDialog();

    // Account panel and account actions (desktop_shell_account.cpp).
    QWidget *_accountSidebar();
    void _setAccountPanelOpen(bool open);
    void _placeAccountPanel();
    void _handleAccountAction(const QString &key);
    QCoro::Task<void> _signOut();
    QCoro::Task<void> _showReferrals();
    QCoro::Task<void> _claimReferral(QString code, QString token, QPointer<QDialog> dialog);
    QCoro::Task<void> _checkForUpdates();
    QCoro::Task<void> _exportData();
    QCoro::Task<void> _clearInterviewData();
    QCoro::Task<void> _deleteAccount();
    // A brief line at the bottom of the window, gone after 4 seconds.
    void _showNotice(const QString &text);
    void _placeNotice();
    QCoro::Task<void> _buyMinutes();
    void _showLegalDocument(const QString &type, QWidget *parentWidget = nullptr);

    AuthController &_authController;
    DesktopUpdateController &_updateController;
    AppEnvironment _environment;
    std::unique_ptr<DialogFilePicker> _ownFilePicker;
    FilePicker *_filePicker = nullptr;

    std::unique_ptr<InterviewSessionModel> _model;
    // The model's, under the names the account actions use.
    BackendClient &_backendClient;
    DesktopAudioCaptureService *const _audioCapture;

    QStackedLayout *_faces = nullptr;
    SessionSetupPage *_setupFace = nullptr;
    OverlayView *_overlayFace = nullptr;

    QLabel *_notice = nullptr;
    std::unique_ptr<toolkit::Timer> _noticeTimer;
    QWidget *_accountPanel = nullptr;
    QWidget *_accountScrim = nullptr;  // under the panel while it is open
    bool _accountPanelOpen = false;

    // The account actions' coroutines check it after each await; the
    // session's own operations are guarded by the model's lifetime scope.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
