#pragma once

#include "src/app/app_environment.h"
#include "src/platform/file_picker.h"
#include "src/services/backend_client.h"
#include "src/services/recognized_languages.h"
#include "toolkit/subscription.h"
#include "toolkit/timer.h"
#include "toolkit/value.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

class AccountPanel;
class AudioLevelIndicator;
class AuthController;
class DesktopAudioCaptureService;
class ElidedLabel;
class QFrame;
class DesktopInterviewService;
class DesktopUpdateController;
class QAbstractButton;
class QBoxLayout;
class QCheckBox;
class QDate;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

// The signed-in screen: everything of one signed-in stay (the interview
// engine, the capture channel client, the wallet, the chosen documents and
// the live question and answer state). It draws the session setup face while
// no session runs and the compact overlay panel while one does; the account
// panel slides in over the setup face.
class DesktopShell : public QWidget {
    Q_OBJECT
public:
    // One question and its answer, as the overlay's history shows them.
    struct InterviewExchange {
        QString question;
        QString answer;
    };

    // Code sent to the engine, label shown.
    static const QList<std::pair<QString, QString>> &languageChoices();
    static const QStringList &meetingAppKeywords();
    static constexpr int kMaxReferenceDocuments = 5;
    static constexpr qint64 kMaxReferenceBytes = 26214400;
    static constexpr int kMaxHistory = 60;
    static constexpr const char *kConsentPolicyVersion = "2026-08-27";

    DesktopShell(AuthController &authController, DesktopUpdateController &updateController,
                 const AppEnvironment &environment, QWidget *parent = nullptr);
    ~DesktopShell() override;

    AuthController &authController() const { return _authController; }
    DesktopUpdateController &updateController() const { return _updateController; }

    // Engines and capture clients of destroyed shells still shutting down
    // (their remote session end and capture stop run after the screen is gone).
    static int pendingDisposals();

    // The texts the screens show for a failure.
    static QString _friendlyError(const std::exception_ptr &error);
    static QString _friendlyError(const QString &text);
    static QString _durationLabel(qint64 seconds);
    // "2.0s"; "no frame yet" for anything but a number of zero or more.
    static QString _diagnosticSeconds(const toolkit::Value &value);
    // "412ms"; "not measured" when absent.
    static QString _diagnosticMillis(const toolkit::Value &value);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class DesktopShellProbe;
    friend class OverlayProbe;

    // A document the user chose.
    struct ChosenFile {
        QString name;
        QString path;
        std::optional<qint64> size;
    };

    // State, wiring and start-up loads (desktop_shell.cpp).
    void _initState();
    void _dispose();
    void _onApplicationStateChanged(Qt::ApplicationState state);
    QString _accessToken() const;
    toolkit::Clock &_clock() const;
    void _markDirty();
    void _rebuild();
    void _applyDiagnostics(const toolkit::ValueMap &entries);

    // Permissions and sources.
    QCoro::Task<void> _refreshPermissions();
    QCoro::Task<void> _enablePermissions();
    QCoro::Task<void> _openPermissionSettings();
    static void _logPermissionSnapshot(const toolkit::ValueMap &report);
    void _applyPermissionReport(const toolkit::ValueMap &report);
    // Takes "balanceSeconds" and "sessionConsumedSeconds" where present.
    void _applyUsageFigures(const toolkit::ValueMap &usage);
    void _showFailure(const std::exception_ptr &failure);
    QCoro::Task<void> _loadAudioSources();
    QString _permissionActionLabel() const;
    QString _missingPermissionLabel() const;
    QString _selectedAudioSourceName() const;

    // Documents.
    QCoro::Task<void> _pickResume();
    QCoro::Task<void> _pickReferenceDocument();
    static qint64 _totalFileBytes(const QList<ChosenFile> &files);
    void _removeReferenceDocument(int index);

    // Wallet and privacy status.
    QCoro::Task<void> _refreshWallet();
    QCoro::Task<void> _loadPrivacyStatus();

    // Consent, start and wallet countdown (desktop_shell_start.cpp).
    QCoro::Task<bool> _ensureConsent();
    QCoro::Task<bool> _showConsentDialog();
    QCoro::Task<void> _start();
    void _startWalletTimer(const QString &sessionId, bool resetConsumed = true);
    void _cancelWalletTimer();
    // Stops the engine (remote session ended), then hides the overlay; false
    // when the screen went away meanwhile.
    QCoro::Task<bool> _stopSessionAndHideOverlay();
    QCoro::Task<void> _refreshSessionUsage(QString sessionId);
    // Ends a running session; `reason` stands in for "Ending session..." while it runs.
    QCoro::Task<void> _endSession(std::optional<QString> reason = std::nullopt);

    // Setup face (desktop_shell_setup.cpp).
    QWidget *_buildSetupFace();
    void _refreshSetupFace();
    void _rebuildReferenceTiles();

    // Overlay face and account actions.
    QWidget *_buildOverlayFace();
    void _placeOverlayCard();
    // The answers' list never shrinks below this for the blocks around it.
    static constexpr int kAnswerListMinimumHeight = 120;
    void _refreshOverlayFace();
    // The overlay's two wallet figures alone.
    void _refreshOverlayWallet();
    void _refreshHistoryCards();
    QList<QWidget *> _historyCardWidgets() const;
    QString _diagnosticsText() const;
    void _scrollOverlayToLatest();
    QCoro::Task<void> _toggleSessionPause();
    QCoro::Task<void> _reportCurrentAnswer();
    // The account panel, wired to this screen (desktop_shell_account.cpp).
    AccountPanel *_accountSidebar();
    void _setAccountPanelOpen(bool open);
    QCoro::Task<void> _signOut();
    // A brief line at the bottom of the window, gone after 4 seconds.
    void _showNotice(const QString &text);
    void _placeNotice();
    QCoro::Task<void> _buyMinutes();

    AuthController &_authController;
    DesktopUpdateController &_updateController;
    AppEnvironment _environment;
    std::unique_ptr<DialogFilePicker> _ownFilePicker;
    FilePicker *_filePicker = nullptr;

    // --- State of one signed-in stay ---
    QLineEdit *_nameController = nullptr;
    QScrollArea *_setupScrollController = nullptr;
    QScrollArea *_overlayScrollController = nullptr;
    BackendClient _backendClient;
    std::unique_ptr<DesktopAudioCaptureService> _audioCapture;
    std::unique_ptr<DesktopInterviewService> _service;
    std::optional<ChosenFile> _resumeFile;
    QList<ChosenFile> _referenceFiles;
    QString _status = QStringLiteral("Ready");
    QString _latestQuestion;
    QString _latestAnswer;
    QString _liveTranscript;
    QString _displayedQuestion;
    QString _displayedAnswer;
    bool _displayedAnswerFinal = false;
    QList<InterviewExchange> _history;
    std::optional<QString> _error;
    bool _starting = false;
    bool _running = false;
    bool _paused = false;
    bool _sessionBusy = false;
    bool _microphoneGranted = false;
    bool _systemAudioAvailable = false;
    bool _checkingPermissions = true;
    bool _permissionRequestDenied = false;
    bool _consentCurrent = false;
    QList<QMap<QString, QString>> _audioSources;
    QString _selectedAudioSourceId;
    QString _interviewLanguage = QStringLiteral("en-US");
    // What the backend's latest wallet reply said it recognises.
    RecognizedLanguages _recognizedLanguages;
    double _meetingLevel = 0;
    double _microphoneLevel = 0;
    toolkit::Subscription _levelSubscription;
    toolkit::Subscription _diagnosticsSubscription;
    toolkit::Subscription _overlayActionSubscription;
    toolkit::ValueMap _diagnostics;
    bool _showDiagnostics = false;
    qint64 _balanceSeconds = 0;
    qint64 _sessionConsumedSeconds = 0;
    bool _walletLoading = true;
    std::unique_ptr<toolkit::Timer> _walletTimer;
    std::optional<QString> _walletSessionId;

    // --- Drawing ---
    bool _refreshQueued = false;
    bool _disposed = false;
    QStackedLayout *_faces = nullptr;
    QWidget *_setupFace = nullptr;
    QWidget *_overlayFace = nullptr;

    // Setup face widgets, updated from the state by _refreshSetupFace.
    struct SetupWidgets {
        QLabel *wallet = nullptr;
        QPushButton *buyMinutes = nullptr;
        QToolButton *refreshWallet = nullptr;
        QLabel *microphoneIcon = nullptr;
        QWidget *microphoneSpinner = nullptr;
        QLabel *microphoneState = nullptr;
        QLabel *meetingIcon = nullptr;
        QLabel *meetingState = nullptr;
        QPushButton *permissionButton = nullptr;
        QLabel *permissionNote = nullptr;
        QComboBox *audioSource = nullptr;
        QComboBox *language = nullptr;
        QLabel *languageNote = nullptr;  // shown while the chosen language is not recognised
        QWidget *resumeTile = nullptr;
        QLabel *resumeName = nullptr;
        QToolButton *resumeButton = nullptr;
        QVBoxLayout *referenceTiles = nullptr;
        QList<QToolButton *> removeButtons;
        QStringList referencePaths;  // the documents the tiles show
        QPushButton *addReferences = nullptr;
        QLabel *error = nullptr;
        QLabel *status = nullptr;
        QPushButton *start = nullptr;
        QWidget *startSpinner = nullptr;
        QToolButton *accountButton = nullptr;
        QStringList sourceIds;  // what the source list shows, to rebuild only on change
    } _setup;

    // Overlay face widgets.
    class HistoryCard;
    class ResizeGrip;
    struct OverlayWidgets {
        QFrame *card = nullptr;
        ElidedLabel *status = nullptr;
        QLabel *left = nullptr;
        QLabel *used = nullptr;
        QFrame *listening = nullptr;
        QLabel *transcript = nullptr;
        QFrame *live = nullptr;
        QLabel *liveQuestion = nullptr;
        QLabel *liveAnswer = nullptr;
        QLabel *historyHeading = nullptr;
        QVBoxLayout *historyLayout = nullptr;
        QList<HistoryCard *> historyCards;  // in the order shown
        QLabel *placeholder = nullptr;
        QFrame *errorBox = nullptr;
        QLabel *error = nullptr;
        AudioLevelIndicator *meetingLevel = nullptr;
        AudioLevelIndicator *microphoneLevel = nullptr;
        QPushButton *diagnosticsToggle = nullptr;
        QLabel *diagnostics = nullptr;
        QScrollArea *diagnosticsScroll = nullptr;  // holds `diagnostics`
        QPushButton *end = nullptr;
        QPushButton *pause = nullptr;
        QWidget *pauseSpinner = nullptr;
        QPushButton *logOut = nullptr;
    } _overlayWidgets;
    bool _scrollQueued = false;
    // The running scroll to the newest entry; a newer one takes over from where it is.
    QPointer<QPropertyAnimation> _overlayScroll;

    QLabel *_notice = nullptr;
    std::unique_ptr<toolkit::Timer> _noticeTimer;
    // The live transcript's label, at most once per interval while it grows.
    static constexpr toolkit::Milliseconds kTranscriptInterval{250};
    std::unique_ptr<toolkit::Timer> _transcriptTimer;
    void _showTranscriptThrottled();
    AccountPanel *_accountPanel = nullptr;

    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
