#pragma once

#include "src/app/app_environment.h"
#include "src/platform/file_picker.h"
#include "src/services/backend_client.h"
#include "src/services/recognized_languages.h"
#include "toolkit/clock.h"
#include "toolkit/lifetime_scope.h"
#include "toolkit/subscription.h"
#include "toolkit/timer.h"
#include "toolkit/value.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AuthController;
class DesktopAudioCaptureService;
class DesktopInterviewService;

// Everything of one signed-in stay that is not drawing: the interview engine,
// the capture channel client, the wallet, permissions, sources, the chosen
// documents and the live question and answer state, with the operations that
// change them. The setup page and the overlay read it and call its
// operations; `changed` tells them to redraw, once per turn of the event loop.
class InterviewSessionModel : public QObject {
    Q_OBJECT
public:
    // The one state the overlay's chip names, read at a glance.
    enum class SessionPhase {
        Listening,
        HearingQuestion,
        WritingAnswer,
        AnswerReady,
        Paused,
        Problem
    };
    // One question and its answer, as the overlay's history shows them.
    struct InterviewExchange {
        QString question;
        QString answer;
        // Asked by typing rather than heard.
        bool typed = false;
        // Where the answer came from, one line each ("From your resume: …").
        QStringList sources;
    };
    // The most recent session as the server holds it, shown after it ends.
    struct LastInterview {
        QString sessionId;
        QDateTime startedAt;
        qint64 durationSeconds = 0;
        QList<InterviewExchange> exchanges;  // oldest first
    };
    // What the setup screen tells once a session ended: time used and how
    // many questions were answered in it.
    struct SessionSummary {
        qint64 usedSeconds = 0;
        int questionsAnswered = 0;
    };
    // A document the user chose.
    struct ChosenFile {
        QString name;
        QString path;
        std::optional<qint64> size;
    };
    // Asks for the agreement to the current policies and records it with the
    // backend before answering true; false when the user declined. A failed
    // record is thrown.
    using ConsentGate = std::function<QCoro::Task<bool>()>;

    // Code sent to the engine, label shown.
    static const QList<std::pair<QString, QString>> &languageChoices();
    static const QStringList &meetingAppKeywords();
    static constexpr int kMaxReferenceDocuments = 5;
    static constexpr qint64 kMaxReferenceBytes = 26214400;
    static constexpr int kMaxHistory = 60;

    InterviewSessionModel(AuthController &authController, const AppEnvironment &environment,
                          FilePicker &filePicker, QObject *parent = nullptr);
    ~InterviewSessionModel() override;

    // Engines and capture clients of destroyed models still shutting down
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

    void setConsentGate(ConsentGate gate) { _consentGate = std::move(gate); }

    // --- What the views read ---
    BackendClient &backendClient() { return _backendClient; }
    DesktopAudioCaptureService &audioCapture() const { return *_audioCapture; }
    DesktopInterviewService &engine() const { return *_service; }
    toolkit::Clock &clock() const;
    QString _accessToken() const;

    const QString &status() const { return _status; }
    const std::optional<QString> &error() const { return _error; }
    bool starting() const { return _starting; }
    bool running() const { return _running; }
    bool paused() const { return _paused; }
    bool sessionBusy() const { return _sessionBusy; }
    bool microphoneGranted() const { return _microphoneGranted; }
    bool systemAudioAvailable() const { return _systemAudioAvailable; }
    bool checkingPermissions() const { return _checkingPermissions; }
    bool permissionRequestDenied() const { return _permissionRequestDenied; }
    bool consentCurrent() const { return _consentCurrent; }
    bool walletLoading() const { return _walletLoading; }
    qint64 balanceSeconds() const { return _balanceSeconds; }
    qint64 sessionConsumedSeconds() const { return _sessionConsumedSeconds; }
    const std::optional<QString> &walletSessionId() const { return _walletSessionId; }
    bool hasWalletTimer() const { return _walletTimer != nullptr; }
    const QList<QMap<QString, QString>> &audioSources() const { return _audioSources; }
    QStringList audioSourceNames() const;
    const QString &selectedAudioSourceId() const { return _selectedAudioSourceId; }
    const QString &interviewLanguage() const { return _interviewLanguage; }
    const RecognizedLanguages &recognizedLanguages() const { return _recognizedLanguages; }
    const QString &candidateName() const { return _candidateName; }
    const std::optional<ChosenFile> &resumeFile() const { return _resumeFile; }
    bool hasResume() const { return _resumeFile.has_value(); }
    const QList<ChosenFile> &referenceFiles() const { return _referenceFiles; }
    QStringList referenceNames() const;
    const QString &latestQuestion() const { return _latestQuestion; }
    const QString &latestAnswer() const { return _latestAnswer; }
    const QString &liveTranscript() const { return _liveTranscript; }
    const QString &displayedQuestion() const { return _displayedQuestion; }
    const QString &displayedAnswer() const { return _displayedAnswer; }
    bool displayedAnswerFinal() const { return _displayedAnswerFinal; }
    const QList<InterviewExchange> &history() const { return _history; }
    double meetingLevel() const { return _meetingLevel; }
    double microphoneLevel() const { return _microphoneLevel; }
    const toolkit::ValueMap &diagnostics() const { return _diagnostics; }
    bool showDiagnostics() const { return _showDiagnostics; }
    bool canStart() const;
    // The live card's sources and whether its question was typed.
    const QStringList &displayedSources() const { return _displayedSources; }
    bool displayedTyped() const { return _displayedTyped; }
    // A running, unpaused session in which "Answer now" and typed questions can be sent.
    bool canAskManually() const;
    // Set when "Answer now" had nothing to send ("Nothing heard from the
    // interviewer yet"); cleared by the next ask.
    const std::optional<QString> &controlNotice() const { return _controlNotice; }
    const std::optional<LastInterview> &lastInterview() const { return _lastInterview; }

    // At a glance (interview_session_model_glance.cpp).
    // Meeting audio silent this long while capture runs earns a warning; the
    // microphone, which is quiet whenever the candidate listens, far longer.
    static constexpr toolkit::Milliseconds kMeetingSilenceLimit{20'000};
    static constexpr toolkit::Milliseconds kMicrophoneSilenceLimit{60'000};
    // A level above this is sound: the level bars turn green there.
    static constexpr double kAudibleLevel = 0.0025;
    static constexpr int kMinReadingScale = 85;
    static constexpr int kMaxReadingScale = 160;
    static constexpr int kReadingScaleStep = 15;
    SessionPhase phase() const;
    // The most pressing audio problem of a running, unpaused session in
    // words (capture stopped, then meeting, then microphone silence); none
    // while sound arrives.
    std::optional<QString> audioWarning() const;
    // The overlay's reading size in percent, remembered for the signed-in account.
    int readingScale() const { return _readingScale; }
    void setReadingScale(int percent);
    // Where the reading size is remembered.
    static QString preferencesFile();
    // The setup screen's glance (interview_session_model_setup.cpp).
    // The first thing that still keeps Start disabled, in words, in the order
    // the screen asks for them; nothing while Start can be pressed or runs.
    std::optional<QString> startBlocker() const;
    // The session that ended last, until dismissed or the next one ends.
    const std::optional<SessionSummary> &lastSessionSummary() const { return _lastSessionSummary; }
    // "Interview ended · 12 min used · 5 questions answered".
    static QString sessionSummaryText(const SessionSummary &summary);
    void dismissSessionSummary();
    // Tests set the card's interview here instead of through a server
    // recording; the screens only ever read it.
    void setLastInterviewForTesting(std::optional<LastInterview> interview);

    QString _permissionActionLabel() const;
    QString _missingPermissionLabel() const;
    QString _selectedAudioSourceName() const;
    QString _diagnosticsText() const;

    // --- What the views change ---
    void setStatus(const QString &status);
    void setError(std::optional<QString> error);
    void selectAudioSource(const QString &bundleIdentifier);
    void selectLanguage(const QString &code);
    void setCandidateName(const QString &name) { _candidateName = name; }
    void setShowDiagnostics(bool shown);

    // --- Operations ---
    QCoro::Task<void> _refreshPermissions();
    QCoro::Task<void> _enablePermissions();
    QCoro::Task<void> _openPermissionSettings();
    // The button's operation: a first request, or the settings once refused.
    QCoro::Task<void> requestAccess();
    QCoro::Task<void> _loadAudioSources();
    QCoro::Task<void> _pickResume();
    QCoro::Task<void> _pickReferenceDocument();
    void _removeReferenceDocument(int index);
    QCoro::Task<void> _refreshWallet();
    QCoro::Task<void> _loadPrivacyStatus();
    // The service removed the stored interviews: the exchanges shown go too.
    void clearInterviewHistory();

    // Start, countdown and ending (interview_session_model_session.cpp).
    // True at once while the policies are accepted; otherwise the consent
    // gate asks, and an agreement it recorded makes them current.
    QCoro::Task<bool> _ensureConsent();
    QCoro::Task<void> _start();
    // What the start does once the engine runs: the overlay face and the
    // wallet countdown for that session.
    void enterRunningSession(const QString &sessionId);
    void _startWalletTimer(const QString &sessionId, bool resetConsumed = true);
    QCoro::Task<void> _refreshSessionUsage(QString sessionId);
    // Ends a running session; `reason` stands in for "Ending session..." while it runs.
    QCoro::Task<void> _endSession(std::optional<QString> reason = std::nullopt);
    // Stops the engine (remote session ended), then hides the overlay.
    QCoro::Task<bool> _stopSessionAndHideOverlay();
    // Signing out: nothing runs or starts any more.
    void leaveSessionForSignOut(const QString &status);
    QCoro::Task<void> _toggleSessionPause();
    // Sends the report of the latest answer the user filled in.
    QCoro::Task<void> reportAnswer(QString answer, QString question, QString category,
                                   QString note);
    // The grip's drag, as the change since the previous movement.
    void resizeOverlay(double dx, double dy);

    // The candidate's own controls (interview_session_model_controls.cpp).
    // Sends the interviewer's latest turn (finished, or the words heard so
    // far) as a question whatever the judge thinks; with no interviewer
    // speech in the last 60 s it sets `controlNotice` instead.
    void answerNow();
    // A typed question, answered like a spoken one and marked typed.
    void askTyped(const QString &question);
    // "Not a question": the live answer is no longer shown, nothing goes
    // into the history, and the server is told the turn was judged wrongly.
    void dismissLiveAnswer();
    // Reads the most recent session's questions and answers from the server.
    QCoro::Task<void> loadLastInterview();
    // "Save as Markdown…" through the host's file channel.
    QCoro::Task<void> saveLastInterview();
    void clearLastInterview();
    static QString lastInterviewMarkdown(const LastInterview &interview);

Q_SIGNALS:
    // Some state changed; queued so many changes draw once.
    void changed();
    // The two audio levels moved (many times a second).
    void levelsChanged();
    // The countdown moved the wallet figures and nothing else.
    void walletTicked();
    // The interviewer's text grew within the shown shape.
    void transcriptGrew();
    // New text arrived that the overlay should bring into view.
    void latestShown();

private:
    // Screen tests put the model in states its engine cannot reach yet.
    friend class InterviewSessionModelProbe;

    // Asks the views to redraw, once this turn of the event loop ends.
    void _markDirty();
    void _showFailure(const std::exception_ptr &failure);
    void _cancelWalletTimer();
    void _wireEngine();
    void _dispose();
    void _onApplicationStateChanged(Qt::ApplicationState state);
    void _applyDiagnostics(const toolkit::ValueMap &entries);
    void _onInterviewerText(const QString &text);
    void _onAnswer(const QString &question, const QString &answer);
    // Empties the live answer card (question, answer, sources, typed mark).
    void _clearLiveCard();
    static void _logPermissionSnapshot(const toolkit::ValueMap &report);
    void _applyPermissionReport(const toolkit::ValueMap &report);
    // Takes "balanceSeconds" and "sessionConsumedSeconds" where present.
    void _applyUsageFigures(const toolkit::ValueMap &usage);
    static qint64 _totalFileBytes(const QList<ChosenFile> &files);
    // Keeps the ending session's figures before its history is cleared.
    void _recordSessionSummary();
    static constexpr auto failureOf = &toolkit::LifetimeScope::failureOf;
    // At a glance (interview_session_model_glance.cpp).
    void _wireGlance();
    // Silence is counted from now while a session listens, and not while it
    // is paused, ending or gone.
    void _startAudioWatch();
    void _stopAudioWatch();
    void _onGlanceLevel(bool meeting, double level);
    void _onGlanceCaptureStatus(const QString &text);
    void _armSilenceTimer();
    void _checkSilence();
    QString _readingScaleKey() const;

    AuthController &_authController;
    AppEnvironment _environment;
    FilePicker &_filePicker;
    ConsentGate _consentGate;

    BackendClient _backendClient;
    std::unique_ptr<DesktopAudioCaptureService> _audioCapture;
    std::unique_ptr<DesktopInterviewService> _service;
    QString _candidateName;
    std::optional<ChosenFile> _resumeFile;
    QList<ChosenFile> _referenceFiles;
    QString _status = QStringLiteral("Ready");
    QString _latestQuestion;
    QString _latestAnswer;
    QString _liveTranscript;
    QString _displayedQuestion;
    QString _displayedAnswer;
    bool _displayedAnswerFinal = false;
    QStringList _displayedSources;
    bool _displayedTyped = false;
    std::optional<QString> _controlNotice;
    std::optional<LastInterview> _lastInterview;
    std::optional<SessionSummary> _lastSessionSummary;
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
    bool _refreshQueued = false;
    bool _disposed = false;
    // At a glance.
    // The last error the engine reported; the chip says "Problem" while the
    // error box still shows it.
    std::optional<QString> _engineError;
    bool _audioWatching = false;
    bool _captureStopped = false;
    bool _meetingSilent = false;
    bool _microphoneSilent = false;
    toolkit::WallTime _meetingSoundAt{};
    toolkit::WallTime _microphoneSoundAt{};
    std::unique_ptr<toolkit::Timer> _silenceTimer;
    toolkit::Subscription _glanceLevelSubscription;
    toolkit::Subscription _glanceStatusSubscription;
    int _readingScale = 100;

    // Last: ends the coroutines still waiting before the members they use go.
    toolkit::LifetimeScope _scope;
};
