#include "desktop_shell.h"

#include "desktop_shell_widgets.h"

#include "src/auth/auth_controller.h"
#include "src/platform/platform_texts.h"
#include "src/services/app_error.h"
#include "src/services/desktop_audio_capture_service.h"
#include "src/services/desktop_interview_service.h"
#include "src/theme/app_theme.h"
#include "src/theme/plain_text_label.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QRegularExpression>
#include <QStackedLayout>

using toolkit::Value;
using toolkit::ValueMap;

namespace {

Q_LOGGING_CATEGORY(lcShellSession, "velquor.session")
Q_LOGGING_CATEGORY(lcPermissions, "velquor.permissions")

int gPendingDisposals = 0;

// Engine first (it stops capture and ends the remote session), then the
// channel client; both outlive the screen until they are done.
QCoro::Task<void> disposeEngine(DesktopInterviewService *service,
                                DesktopAudioCaptureService *capture) {
    ++gPendingDisposals;
    try {
        co_await service->dispose();
    } catch (...) {
    }
    delete service;
    try {
        co_await capture->dispose();
    } catch (...) {
    }
    delete capture;
    --gPendingDisposals;
}

QString textOf(const ValueMap &map, const char *key) {
    const Value *value = map.find(QString::fromUtf8(key));
    return value ? value->describe() : QStringLiteral("null");
}

}  // namespace

const QList<std::pair<QString, QString>> &DesktopShell::languageChoices() {
    static const QList<std::pair<QString, QString>> choices{
        {QStringLiteral("en-IN"), QStringLiteral("English (India)")},
        {QStringLiteral("en-US"), QStringLiteral("English (United States)")},
        {QStringLiteral("en-GB"), QStringLiteral("English (United Kingdom)")},
        {QStringLiteral("en-AU"), QStringLiteral("English (Australia)")},
        {QStringLiteral("hi"), QStringLiteral("Hindi")},
        {QStringLiteral("te"), QStringLiteral("Telugu")},
        {QStringLiteral("multi"), QStringLiteral("Automatic multilingual")},
    };
    return choices;
}

const QStringList &DesktopShell::meetingAppKeywords() {
    static const QStringList keywords = [] {
        QStringList list{
            QStringLiteral("zoom"),    QStringLiteral("teams"),  QStringLiteral("webex"),
            QStringLiteral("slack"),   QStringLiteral("chrome"), QStringLiteral("safari"),
            QStringLiteral("edge"),    QStringLiteral("brave"),  QStringLiteral("arc"),
            QStringLiteral("firefox"), QStringLiteral("opera")};
#ifndef Q_OS_MACOS
        // Chromium names itself "Chromium" to the sound server, which holds no "chrome".
        list << QStringLiteral("chromium");
#endif
        return list;
    }();
    return keywords;
}

int DesktopShell::pendingDisposals() {
    return gPendingDisposals;
}

DesktopShell::DesktopShell(AuthController &authController,
                           DesktopUpdateController &updateController,
                           const AppEnvironment &environment, QWidget *parent)
    : QWidget(parent),
      _authController(authController),
      _updateController(updateController),
      _environment(environment),
      _backendClient(environment.apiBaseUrl.isEmpty() ? BackendClient::defaultBaseUrl()
                                                      : environment.apiBaseUrl,
                     environment.clock, environment.network) {
    setObjectName(QStringLiteral("desktopShell"));
    _filePicker = environment.filePicker;
    if (!_filePicker) {
        _ownFilePicker = std::make_unique<DialogFilePicker>(this);
        _filePicker = _ownFilePicker.get();
    }
    _faces = new QStackedLayout(this);
    _faces->setContentsMargins(0, 0, 0, 0);
    _setupFace = _buildSetupFace();
    _overlayFace = _buildOverlayFace();
    _faces->addWidget(_setupFace);
    _faces->addWidget(_overlayFace);
    _notice = new PlainTextLabel(this);
    _notice->setObjectName(QStringLiteral("notice"));
    _notice->setWordWrap(true);
    _notice->setStyleSheet(AppTheme::light().expand(
        QStringLiteral("color: {onSurface}; background: {raised}; border: 1px solid {link/47}; "
                       "border-radius: 10px; padding: 10px 16px;")));
    _notice->hide();
    _initState();
    // After the state: the panel's actions use the engine and the capture client.
    _accountPanel = _accountSidebar();
    _rebuild();
}

DesktopShell::~DesktopShell() {
    _dispose();
}

void DesktopShell::_initState() {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &DesktopShell::_onApplicationStateChanged);

    _interviewLanguage = QStringLiteral("en-US");
    _audioCapture = std::make_unique<DesktopAudioCaptureService>(_environment.messenger);
    _service = std::make_unique<DesktopInterviewService>(_audioCapture.get(), _backendClient,
                                                         _environment.clock);
    if (const auto &session = _authController.session())
        _nameController->setText(session->user.displayName);

    const std::shared_ptr<bool> alive = _alive;
    _service->onStatus = [this, alive](const QString &text) {
        qCInfo(lcShellSession).noquote() << text;
        if (!*alive) return;
        _status = text;
        _markDirty();
    };
    _service->onInterviewerText = [this, alive](const QString &text) {
        if (!*alive) return;
        const bool wasEmpty = _liveTranscript.isEmpty();
        _liveTranscript = text;
        const QString spoken = text.trimmed();
        const QString shown = _displayedQuestion.trimmed();
        bool reshaped = wasEmpty != text.isEmpty();
        if (_displayedAnswerFinal && !spoken.isEmpty() && !spoken.contains(shown) &&
            !shown.contains(spoken)) {
            _displayedAnswerFinal = false;
            _displayedQuestion.clear();
            _displayedAnswer.clear();
            reshaped = true;
        }
        if (reshaped || !_running || !_overlayWidgets.transcript) {
            _markDirty();
            if (!text.isEmpty()) _scrollOverlayToLatest();
        } else {
            _showTranscriptThrottled();
        }
    };
    _service->onCandidateText = [](const QString &) {};
    _service->onAnswer = [this, alive](const QString &question, const QString &answer) {
        if (!*alive) return;
        _latestQuestion = question;
        _latestAnswer = answer;
        _displayedQuestion = question;
        _displayedAnswer = answer;
        _liveTranscript.clear();
        _displayedAnswerFinal = true;
        _history.prepend({question, answer});
        if (_history.size() > kMaxHistory) _history.removeLast();
        _markDirty();
        _scrollOverlayToLatest();
    };
    _service->onAnswerDelta = [this, alive](const QString &question, const QString &answer) {
        if (!*alive) return;
        _displayedQuestion = question;
        _displayedAnswer = answer;
        _displayedAnswerFinal = false;
        _markDirty();
        _scrollOverlayToLatest();
    };
    _service->onDiagnostics = [this, alive](const ValueMap &entries) {
        if (*alive) _applyDiagnostics(entries);
    };
    _service->onError = [this, alive](const std::exception_ptr &error) {
        qCWarning(lcShellSession).noquote() << "Desktop session error" << AppError::describe(error);
        if (!*alive) return;
        _error = _friendlyError(error);
        _markDirty();
    };

    _levelSubscription = _audioCapture->levels().listen([this, alive](const ValueMap &event) {
        if (!*alive) return;
        const QString channel = event.value(QStringLiteral("channel")).toString();
        const double level = event.value(QStringLiteral("value")).toDouble(0);
        if (channel == QLatin1String("interviewer")) {
            _meetingLevel = level;
        } else if (channel == QLatin1String("candidate")) {
            _microphoneLevel = level;
        } else {
            return;
        }
        // Levels arrive many times a second: they move only their own bars
        // instead of refreshing the whole face (restyled buttons, icons),
        // which kept a third of a core busy while a session listened.
        if (_overlayWidgets.meetingLevel) _overlayWidgets.meetingLevel->setLevel(_meetingLevel);
        if (_overlayWidgets.microphoneLevel)
            _overlayWidgets.microphoneLevel->setLevel(_microphoneLevel);
    });
    _diagnosticsSubscription =
        _audioCapture->diagnostics().listen([this, alive](const ValueMap &entries) {
            if (*alive) _applyDiagnostics(entries);
        });
    _overlayActionSubscription =
        _audioCapture->overlayActions().listen([this, alive](const QString &action) {
            if (!*alive || action != QLatin1String("endSession") || !_running) return;
            _endSession();
        });
    // The tray's "End Session & Hide" must also reach a paused session, when
    // no capture runs.
    _audioCapture->keepListening();

    _refreshPermissions();
    _loadPrivacyStatus();
    _refreshWallet();
}

void DesktopShell::_dispose() {
    if (_disposed) return;
    _disposed = true;
    *_alive = false;
    disconnect(qGuiApp, &QGuiApplication::applicationStateChanged, this, nullptr);
    // The engine's callbacks point at this screen; late reports are dropped.
    _service->onStatus = nullptr;
    _service->onInterviewerText = nullptr;
    _service->onCandidateText = nullptr;
    _service->onAnswer = nullptr;
    _service->onAnswerDelta = nullptr;
    _service->onDiagnostics = nullptr;
    _service->onError = nullptr;
    disposeEngine(_service.release(), _audioCapture.release());
    _levelSubscription.cancel();
    _diagnosticsSubscription.cancel();
    _overlayActionSubscription.cancel();
    _cancelWalletTimer();
}

void DesktopShell::_onApplicationStateChanged(Qt::ApplicationState state) {
    // Permissions granted in the desktop's settings while the app was in the
    // background show up here.
    if (state == Qt::ApplicationActive && !_running && !_disposed) _refreshPermissions();
}

QString DesktopShell::_accessToken() const {
    const auto &session = _authController.session();
    return session ? session->accessToken : QString();
}

toolkit::Clock &DesktopShell::_clock() const {
    return _environment.clock ? *_environment.clock : BackendClient::defaultClock();
}

void DesktopShell::_applyDiagnostics(const ValueMap &entries) {
    ValueMap merged = _diagnostics;
    for (const auto &[key, value] : entries) merged.insert(key, value);
    _diagnostics = std::move(merged);
    _markDirty();
}

void DesktopShell::_markDirty() {
    if (_refreshQueued || _disposed) return;
    _refreshQueued = true;
    // One redraw per turn of the event loop, however many fields changed.
    QMetaObject::invokeMethod(
        this,
        [this] {
            _refreshQueued = false;
            _rebuild();
        },
        Qt::QueuedConnection);
}

void DesktopShell::_rebuild() {
    if (_disposed) return;
    _faces->setCurrentWidget(_running ? _overlayFace : _setupFace);
    if (_running) {
        _refreshOverlayFace();
    } else {
        _refreshSetupFace();
    }
}

// --- Permissions and sources ---

QCoro::Task<void> DesktopShell::_refreshPermissions() {
    const std::shared_ptr<bool> alive = _alive;
    std::exception_ptr failure;
    try {
        const ValueMap report = co_await _service->checkPermissions();
        _logPermissionSnapshot(report);
        if (!*alive) co_return;
        _applyPermissionReport(report);
        _permissionRequestDenied = false;
        if (_microphoneGranted) _status = QStringLiteral("Permissions ready");
        _markDirty();
        if (_microphoneGranted) co_await _loadAudioSources();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !*alive) co_return;
    _checkingPermissions = false;
    _showFailure(failure);
}

void DesktopShell::_applyPermissionReport(const ValueMap &report) {
    _microphoneGranted = report.value(QStringLiteral("microphone")) == Value(true);
    _systemAudioAvailable = report.value(QStringLiteral("screenAudio")) == Value(true);
    _checkingPermissions = false;
}

void DesktopShell::_applyUsageFigures(const ValueMap &usage) {
    if (const Value *balance = usage.find(QStringLiteral("balanceSeconds"));
        balance && balance->isNumber())
        _balanceSeconds = balance->toInt();
    if (const Value *consumed = usage.find(QStringLiteral("sessionConsumedSeconds"));
        consumed && consumed->isNumber())
        _sessionConsumedSeconds = consumed->toInt();
}

void DesktopShell::_showFailure(const std::exception_ptr &failure) {
    _error = _friendlyError(failure);
    _markDirty();
}

void DesktopShell::_logPermissionSnapshot(const ValueMap &report) {
    qCInfo(lcPermissions).noquote()
        << QStringLiteral("microphone=") + textOf(report, "microphone") +
               QStringLiteral(" microphoneAuthorization=") +
               textOf(report, "microphoneAuthorization") + QStringLiteral(" screenAudio=") +
               textOf(report, "screenAudio") + QStringLiteral(" screenCapturePreflight=") +
               textOf(report, "screenCapturePreflight") + QStringLiteral(" bundleIdentifier=") +
               textOf(report, "bundleIdentifier") + QStringLiteral(" bundlePath=") +
               textOf(report, "bundlePath");
}

QCoro::Task<void> DesktopShell::_enablePermissions() {
    const std::shared_ptr<bool> alive = _alive;
    _checkingPermissions = true;
    _error.reset();
    _status = QStringLiteral("Requesting microphone and system-audio access…");
    _markDirty();
    std::exception_ptr failure;
    try {
        const ValueMap report = co_await _service->requestPermissions();
        _logPermissionSnapshot(report);
        if (!*alive) co_return;
        _applyPermissionReport(report);
        _permissionRequestDenied = !_microphoneGranted;
        if (_microphoneGranted) {
            _status = QStringLiteral("Permissions ready");
            _error.reset();
        } else {
            _status = QStringLiteral("Permissions require attention");
            _error = appPlatformText(appPlatformTexts.microphoneAdvice);
        }
        _markDirty();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !*alive) co_return;
    _checkingPermissions = false;
    _permissionRequestDenied = true;
    _showFailure(failure);
}

QCoro::Task<void> DesktopShell::_openPermissionSettings() {
    const std::shared_ptr<bool> alive = _alive;
    std::exception_ptr failure;
    try {
        co_await _audioCapture->openPermissionSettings(!_microphoneGranted);
    } catch (...) {
        failure = std::current_exception();
    }
    // The host answers with an error when no settings program opens.
    if (failure && *alive) _showFailure(failure);
}

QString DesktopShell::_missingPermissionLabel() const {
    if (!_microphoneGranted && !_systemAudioAvailable)
        return appPlatformText(appPlatformTexts.bothPermissionsLabel);
    if (_microphoneGranted && !_systemAudioAvailable)
        return appPlatformText(appPlatformTexts.systemAudioPermissionLabel);
    return appPlatformText(appPlatformTexts.microphonePermissionLabel);
}

QString DesktopShell::_permissionActionLabel() const {
    if (_permissionRequestDenied)
        return QStringLiteral("Open ") + _missingPermissionLabel() + QStringLiteral(" Settings");
    return QStringLiteral("Enable access");
}

QCoro::Task<void> DesktopShell::_loadAudioSources() {
    const std::shared_ptr<bool> alive = _alive;
    try {
        const auto sources = co_await _audioCapture->listAudioSources();
        if (!*alive) co_return;
        QList<QMap<QString, QString>> meetingApps;
        for (const auto &source : sources) {
            const QString name = source.value(QStringLiteral("name")).toLower();
            for (const QString &keyword : meetingAppKeywords()) {
                if (name.contains(keyword)) {
                    meetingApps << source;
                    break;
                }
            }
        }
        _audioSources = meetingApps;
        _markDirty();
    } catch (...) {
        // The list stays as it was; the fallback entry is always there.
    }
}

QString DesktopShell::_selectedAudioSourceName() const {
    if (_selectedAudioSourceId.isEmpty()) return appPlatformText(appPlatformTexts.allAudioSource);
    for (const auto &source : _audioSources) {
        if (source.value(QStringLiteral("bundleIdentifier")) != _selectedAudioSourceId) continue;
        const QString name = source.value(QStringLiteral("name"));
        return name.isEmpty() ? _selectedAudioSourceId : name;
    }
    return _selectedAudioSourceId;
}

// --- Documents ---

QCoro::Task<void> DesktopShell::_pickResume() {
    const std::shared_ptr<bool> alive = _alive;
    _status = QStringLiteral("Opening file picker…");
    _error.reset();
    _markDirty();
    std::exception_ptr failure;
    try {
        const QStringList extensions{QStringLiteral("doc"), QStringLiteral("docx")};
        const std::optional<FilePicker::File> file = co_await _filePicker->pickFile(extensions);
        if (!*alive) co_return;
        if (!file || !file->location.isLocalFile()) {
            _status = _resumeFile ? QStringLiteral("Resume selected — ready to upload")
                                  : QStringLiteral("No resume selected");
        } else {
            _resumeFile = ChosenFile{file->name, file->location.toLocalFile(), file->size};
            _status = QStringLiteral("Resume selected — ready to upload");
            _error.reset();
        }
        _markDirty();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !*alive) co_return;
    _status = QStringLiteral("Ready");
    _error = QStringLiteral("Could not open the resume picker: ") + AppError::describe(failure);
    _markDirty();
}

QCoro::Task<void> DesktopShell::_pickReferenceDocument() {
    const std::shared_ptr<bool> alive = _alive;
    const QString tooMany = QStringLiteral("You can add up to 5 reference documents.");
    if (_referenceFiles.size() >= kMaxReferenceDocuments) {
        _error = tooMany;
        _markDirty();
        co_return;
    }
    _status = QStringLiteral("Opening file picker…");
    _error.reset();
    _markDirty();
    std::exception_ptr failure;
    try {
        const QStringList extensions{QStringLiteral("doc"), QStringLiteral("docx")};
        const QList<FilePicker::File> picked = co_await _filePicker->pickFiles(extensions);
        if (!*alive) co_return;
        const auto refuse = [this](const QString &message) {
            _status = QStringLiteral("Ready");
            _error = message;
            _markDirty();
        };
        if (picked.isEmpty()) {
            _status = QStringLiteral("Ready");
            _markDirty();
            co_return;
        }
        if (picked.size() > kMaxReferenceDocuments - _referenceFiles.size()) {
            refuse(tooMany);
            co_return;
        }
        QList<ChosenFile> taken;
        for (const FilePicker::File &file : picked) {
            if (!file.location.isLocalFile()) {
                throw AppError::service(QStringLiteral("Could not access ") + file.name +
                                        QStringLiteral(". Please choose a local Word file."));
            }
            const QString path = file.location.toLocalFile();
            const auto samePath = [&path](const ChosenFile &chosen) { return chosen.path == path; };
            if (std::any_of(_referenceFiles.begin(), _referenceFiles.end(), samePath) ||
                std::any_of(taken.begin(), taken.end(), samePath))
                continue;
            taken << ChosenFile{file.name, path, file.size};
        }
        if (_referenceFiles.size() + taken.size() > kMaxReferenceDocuments) {
            refuse(tooMany);
            co_return;
        }
        if (_totalFileBytes(_referenceFiles + taken) > kMaxReferenceBytes) {
            refuse(QStringLiteral("Reference documents must total 25 MB or less."));
            co_return;
        }
        if (taken.isEmpty()) {
            refuse(QStringLiteral("Those reference documents are already selected."));
            co_return;
        }
        _referenceFiles += taken;
        _status = taken.size() == 1 ? QStringLiteral("Reference document added")
                                    : QString::number(taken.size()) +
                                          QStringLiteral(" reference documents added");
        _markDirty();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !*alive) co_return;
    _status = QStringLiteral("Ready");
    _error = QStringLiteral("Could not open the reference document picker: ") +
             AppError::describe(failure);
    _markDirty();
}

qint64 DesktopShell::_totalFileBytes(const QList<ChosenFile> &files) {
    qint64 total = 0;
    for (const ChosenFile &file : files) {
        if (file.size) {
            total += *file.size;
            continue;
        }
        const QFileInfo info(file.path);
        if (file.path.isEmpty() || !info.exists()) {
            throw AppError::service(QStringLiteral("Could not determine the size of ") + file.name +
                                    QStringLiteral("."));
        }
        total += info.size();
    }
    return total;
}

void DesktopShell::_removeReferenceDocument(int index) {
    if (_starting || index < 0 || index >= _referenceFiles.size()) return;
    _referenceFiles.removeAt(index);
    _markDirty();
}

// --- Wallet and privacy status ---

QCoro::Task<void> DesktopShell::_refreshWallet() {
    const QString token = _accessToken();
    if (token.isEmpty()) co_return;
    const std::shared_ptr<bool> alive = _alive;
    std::exception_ptr failure;
    try {
        const ValueMap wallet = co_await _backendClient.fetchWallet(token);
        if (!*alive) co_return;
        _balanceSeconds = wallet.value(QStringLiteral("balanceSeconds")).toInt(0);
        _recognizedLanguages = RecognizedLanguages::fromReply(wallet);
        if (const Value *consumed = wallet.find(QStringLiteral("sessionConsumedSeconds"));
            consumed && consumed->isNumber())
            _sessionConsumedSeconds = consumed->toInt();
        _walletLoading = false;
        _markDirty();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !*alive) co_return;
    _walletLoading = false;
    _showFailure(failure);
}

QCoro::Task<void> DesktopShell::_loadPrivacyStatus() {
    const QString token = _accessToken();
    if (token.isEmpty()) co_return;
    const std::shared_ptr<bool> alive = _alive;
    bool current = false;
    try {
        const ValueMap status = co_await _backendClient.fetchPrivacyStatus(token);
        current = status.value(QStringLiteral("current")) == Value(true);
    } catch (...) {
    }
    if (!*alive) co_return;
    _consentCurrent = current;
}

// --- Texts ---

QString DesktopShell::_durationLabel(qint64 seconds) {
    const qint64 value = std::max<qint64>(0, seconds);
    return QString::number(value / 60) + QStringLiteral("m ") +
           QStringLiteral("%1").arg(value % 60, 2, 10, QLatin1Char('0')) + QStringLiteral("s");
}

QString DesktopShell::_friendlyError(const std::exception_ptr &error) {
    return _friendlyError(AppError::describe(error));
}

QString DesktopShell::_friendlyError(const QString &text) {
    static const QRegularExpression prefix(QStringLiteral("^(Exception|Bad state):\\s*"));
    QString cleaned = text;
    cleaned.remove(prefix);
    const QString pressAgain =
        QStringLiteral("Free beta access was just enabled. Please press Start again.");
    const QString permissions = appPlatformText(appPlatformTexts.permissionsRequiredAdvice);
    const QString systemAudio = appPlatformText(appPlatformTexts.systemAudioStartFailedAdvice);
    const QList<std::pair<QLatin1String, QString>> table{
        {QLatin1String("Session authorization is required"),
         QStringLiteral("Your session could not be authorized. Please sign out, sign in with "
                        "Google again, and retry.")},
        {QLatin1String("Add at least 30 interview minutes"), pressAgain},
        {QLatin1String("Interview time is paused or exhausted"), pressAgain},
        {QLatin1String("Audio permissions are required"), permissions},
        {QLatin1String("Microphone and system-audio permissions"), permissions},
        {QLatin1String("SYSTEM_AUDIO_START_FAILED"), systemAudio},
        {QLatin1String("user declined TCCs"), systemAudio},
        {QLatin1String("screen recording permission"), systemAudio},
        {QLatin1String("Null check operator used on a null value"),
         QStringLiteral("A background interview task restarted safely. Please press Start "
                        "again.")},
    };
    for (const auto &[needle, message] : table) {
        if (cleaned.contains(needle)) return message;
    }
    return cleaned;
}
