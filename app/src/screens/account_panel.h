#pragma once

#include "toolkit/lifetime_scope.h"

#include <QCoroTask>
#include <QFrame>
#include <QString>

class AuthController;
class BackendClient;
class DesktopAudioCaptureService;
class DesktopInterviewService;
class DesktopUpdateController;
class QDate;

namespace toolkit {
class BinaryMessenger;
class Clock;
}  // namespace toolkit

// The account panel: 336 wide at the trailing edge of the screen it slides
// in over (its parent), above a scrim that dims that screen and closes the
// panel when pressed. It shows who is signed in and runs the account-level
// actions; what they report goes to the screen's status and error lines
// through the signals below, and brief texts as notices.
class AccountPanel : public QFrame {
    Q_OBJECT
public:
    // What the actions need. All of them outlive the panel.
    struct Services {
        BackendClient &backend;
        AuthController &auth;
        DesktopUpdateController &updates;
        // Opens the checkout in the user's browser.
        DesktopAudioCaptureService &host;
        // Stopped (the remote session ended) before the account is deleted.
        DesktopInterviewService &engine;
        // The host's file channel, which saves the privacy export.
        toolkit::BinaryMessenger *files;
        toolkit::Clock &clock;
    };

    static constexpr int kPanelWidth = 336;

    AccountPanel(const Services &services, QWidget *screen);
    ~AccountPanel() override;

    bool isOpen() const { return _open; }
    // Slides the panel in or out.
    void setOpen(bool open);

    // The entry with that key; any other key is ignored.
    void _handleAccountAction(const QString &key);
    // The setup screen's "Buy minutes".
    QCoro::Task<void> _buyMinutes();
    // One legal document ("terms", "privacy", "ai", "voice", "purchases",
    // "refunds") over `parent`; other types are ignored.
    static void _showLegalDocument(const QString &type, QWidget *parent);
    // The file name the privacy export proposes for that day.
    static QString exportFileName(const QDate &day);

Q_SIGNALS:
    void statusReported(const QString &status);
    void errorReported(const QString &error);
    void errorCleared();
    void noticeRequested(const QString &text);
    // "Log out": the screen ends what runs, then signs out.
    void signOutRequested();
    // The service removed the stored interviews and their context.
    void interviewDataCleared();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _place();
    QString _accessToken() const;
    void _reportFailure(const std::exception_ptr &failure);

    QCoro::Task<void> _showReferrals();
    QCoro::Task<void> _checkForUpdates();
    QCoro::Task<void> _exportData();
    QCoro::Task<void> _clearInterviewData();
    QCoro::Task<void> _deleteAccount();

    Services _services;
    QWidget *_screen;
    QWidget *_scrim = nullptr;
    bool _open = false;

    toolkit::LifetimeScope _scope;
};
