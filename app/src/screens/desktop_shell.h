#pragma once

#include "interview_session_model.h"

#include "src/app/app_environment.h"
#include "src/platform/file_picker.h"
#include "toolkit/timer.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <memory>

class AccountPanel;
class AuthController;
class DesktopUpdateController;
class OverlayView;
class QLabel;
class QStackedLayout;
class SessionSetupPage;

// The signed-in screen: the owner of one signed-in stay. It builds the
// session model, the two faces bound to it (the setup page while no session
// runs, the compact overlay while one does) and the account panel that
// slides in over the setup face; it switches faces as the model changes,
// carries what the panel reports to the model, signs out and shows the brief
// notices at the bottom of the window.
class DesktopShell : public QWidget {
    Q_OBJECT
public:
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

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _rebuild();
    // The account panel over this screen, its reports wired to the model.
    AccountPanel *_accountSidebar();
    // Ends what runs (the remote session too), then signs out; the gate then
    // replaces this screen by the login screen.
    QCoro::Task<void> _signOut();
    // A brief line at the bottom of the window, gone after 4 seconds.
    void _showNotice(const QString &text);
    void _placeNotice();

    AuthController &_authController;
    DesktopUpdateController &_updateController;
    AppEnvironment _environment;
    std::unique_ptr<DialogFilePicker> _ownFilePicker;
    FilePicker *_filePicker = nullptr;

    std::unique_ptr<InterviewSessionModel> _model;

    QStackedLayout *_faces = nullptr;
    SessionSetupPage *_setupFace = nullptr;
    OverlayView *_overlayFace = nullptr;
    AccountPanel *_accountPanel = nullptr;

    QLabel *_notice = nullptr;
    // Owned here, so its callback goes with the screen.
    std::unique_ptr<toolkit::Timer> _noticeTimer;
};
