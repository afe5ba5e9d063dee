// The signed-in stay's state and its operations: wiring to the engine and
// the capture client, permissions, sources, documents, wallet and the texts
// shown for failures.

#include "interview_session_model.h"
#include "protocol/desktop_audio_protocol.h"

#include "src/auth/auth_controller.h"
#include "src/platform/platform_texts.h"
#include "src/services/app_error.h"
#include "src/services/desktop_audio_capture_service.h"
#include "src/services/desktop_interview_service.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMetaObject>

#include <algorithm>

using toolkit::Value;
using toolkit::ValueMap;

namespace audio = protocol::desktop_audio;

namespace {

// Two separate categories, so the host's permission answers can be filtered apart from the
// session's status and error lines.
Q_LOGGING_CATEGORY(lcShellSession, "velquor.session")
Q_LOGGING_CATEGORY(lcPermissions, "velquor.permissions")

int gPendingDisposals = 0;

// Engine first (it stops capture and ends the remote session), then the
// channel client; both outlive the screen until they are done.
QCoro::Task<void> disposeEngine(DesktopInterviewService *service,
                                DesktopAudioCaptureService *capture) {
    // Counted before the first wait and uncounted only after both deletes, so pendingDisposals()
    // reads 0 only when no engine or capture client is still shutting down.
    ++gPendingDisposals;
    // A failed shutdown is swallowed: the engine must still be deleted and the capture client must
    // still get its own turn to stop.
    try {
        co_await service->dispose();
    } catch (...) {
    }
    // The engine was built with a plain pointer to the capture client, so it has to be gone before
    // the client is deleted. Both were released from their unique_ptrs, which makes this coroutine
    // their sole owner.
    delete service;
    try {
        co_await capture->dispose();
    } catch (...) {
    }
    delete capture;
    --gPendingDisposals;
}

// "microphone=true microphoneAuthorization=… bundlePath=…": the host's whole
// answer, each key as the host named it, for the support log.
QString permissionSnapshotLine(const ValueMap &report) {
    namespace key = audio::key;
    QStringList parts;
    // Goes through a fixed list of keys rather than the report's own entries, so the order in the
    // log is the same each time and a key the host left out still appears, as "name=null".
    for (const char *name :
         {key::kMicrophone, key::kMicrophoneAuthorization, key::kScreenAudio,
          key::kScreenCapturePreflight, key::kBundleIdentifier, key::kBundlePath}) {
        const Value *value = report.find(audio::name(name));
        parts << audio::name(name) + QLatin1Char('=') +
                     (value ? value->describe() : QStringLiteral("null"));
    }
    return parts.join(QLatin1Char(' '));
}

}  // namespace

// Built on the first call and kept for the rest of the program, so callers may hold on to the
// reference. The first of each pair is the code that selectLanguage() takes, the second the label.
const QList<std::pair<QString, QString>> &InterviewSessionModel::languageChoices() {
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

// Lower-case fragments that _loadAudioSources() looks for inside a source's lower-cased name. A
// new entry must be lower case too, or it can never match.
const QStringList &InterviewSessionModel::meetingAppKeywords() {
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

int InterviewSessionModel::pendingDisposals() {
    return gPendingDisposals;
}

// An empty apiBaseUrl in the environment selects the backend client's default address. The body
// builds the capture client, then the engine, then the wiring, and only then starts the first
// loads, so no early report finds its callback unset.
InterviewSessionModel::InterviewSessionModel(AuthController &authController,
                                             const AppEnvironment &environment,
                                             FilePicker &filePicker, QObject *parent)
    : QObject(parent),
      _authController(authController),
      _environment(environment),
      _filePicker(filePicker),
      _backendClient(environment.apiBaseUrl.isEmpty() ? BackendClient::defaultBaseUrl()
                                                      : environment.apiBaseUrl,
                     environment.clock, environment.network) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &InterviewSessionModel::_onApplicationStateChanged);

    _interviewLanguage = QStringLiteral("en-US");
    // Must exist before the engine, which is handed a plain pointer to it on the next line.
    _audioCapture = std::make_unique<DesktopAudioCaptureService>(_environment.messenger);
    _service = std::make_unique<DesktopInterviewService>(_audioCapture.get(), _backendClient,
                                                         _environment.clock);
    // Only a first suggestion taken from the account; setCandidateName() can replace it later.
    if (const auto &session = _authController.session()) _candidateName = session->user.displayName;
    _wireEngine();
    _wireGlance();

    // The returned tasks are not awaited. Each runs to its first wait and then continues from the
    // event loop, so permissions, privacy status and wallet load side by side and may finish in
    // any order. Each one deals with its own failures, as nobody here would see an exception.
    _refreshPermissions();
    _loadPrivacyStatus();
    _refreshWallet();
    // The most recent interview, also one from before a restart.
    loadLastInterview();
}

// Coroutines still waiting are ended by _scope, which is declared last in the class and therefore
// destroyed first among the members, after this body has run.
InterviewSessionModel::~InterviewSessionModel() {
    _dispose();
}

void InterviewSessionModel::_wireEngine() {
    // The engine and the capture client outlive this model while they shut
    // down (see _dispose); their reports are cut off there, so every callback
    // below runs while the model exists.
    _service->onStatus = [this](const QString &text) {
        qCInfo(lcShellSession).noquote() << text;
        _status = text;
        _markDirty();
    };
    _service->onInterviewerText = [this](const QString &text) { _onInterviewerText(text); };
    _service->onCandidateText = [](const QString &) {};
    _service->onAnswer = [this](const QString &question, const QString &answer) {
        _onAnswer(question, answer);
    };
    // A partial answer replaces the shown one instead of being appended to it. It stays out of the
    // history and out of _latestAnswer, and with the final flag off _onInterviewerText() will not
    // clear it when new words arrive.
    _service->onAnswerDelta = [this](const QString &question, const QString &answer) {
        const auto &shown = _service->shownAnswer();
        _displayedQuestion = question;
        _displayedAnswer = answer;
        _displayedAnswerFinal = false;
        _displayedSources = shown.sources;
        _displayedTyped = shown.typed;
        _markDirty();
        Q_EMIT latestShown();
    };
    _service->onDiagnostics = [this](const ValueMap &entries) { _applyDiagnostics(entries); };
    // The friendly text is stored twice: _error can be reset or overwritten by other operations,
    // while _engineError remembers what the engine last reported so the two can be compared.
    _service->onError = [this](const std::exception_ptr &error) {
        qCWarning(lcShellSession).noquote() << "Desktop session error" << AppError::describe(error);
        _error = _friendlyError(error);
        _engineError = _error;
        _markDirty();
    };

    // An event whose channel is not recognised is dropped. Otherwise the level goes to the meeting
    // bar for the interviewer channel and to the microphone bar for the other.
    _levelSubscription = _audioCapture->levels().listen([this](const ValueMap &event) {
        const auto channel = audio::audioChannel(event.value(audio::name(audio::key::kChannel)));
        if (!channel) return;
        const double level = event.value(audio::name(audio::key::kValue)).toDouble(0);
        (*channel == audio::AudioChannel::interviewer ? _meetingLevel : _microphoneLevel) = level;
        // Levels arrive many times a second: they move only their own bars
        // instead of refreshing the whole face (restyled buttons, icons),
        // which kept a third of a core busy while a session listened.
        Q_EMIT levelsChanged();
    });
    _diagnosticsSubscription = _audioCapture->diagnostics().listen(
        [this](const ValueMap &entries) { _applyDiagnostics(entries); });
    _overlayActionSubscription =
        _audioCapture->overlayActions().listen([this](const QString &action) {
            // Passed on without looking at _running, unlike the end action below, which is ignored
            // unless a session runs.
            if (action == QLatin1String(audio::overlay_action::kAnswerNow)) {
                answerNow();
                return;
            }
            if (action != QLatin1String(audio::overlay_action::kEndSession) || !_running) return;
            _endSession();
        });
    // The tray's "End Session & Hide" must also reach a paused session, when
    // no capture runs.
    _audioCapture->keepListening();
}

// Chooses between a full redraw and the lighter transcriptGrew(). The full one is needed when the
// transcript appears or disappears, when a finished answer makes way for a new question, or when
// no session runs.
void InterviewSessionModel::_onInterviewerText(const QString &text) {
    const bool wasEmpty = _liveTranscript.isEmpty();
    _liveTranscript = text;
    const QString spoken = text.trimmed();
    const QString shown = _displayedQuestion.trimmed();
    // True when the text went from empty to filled or back, because the transcript then appears or
    // vanishes. Growth from "Tell me" to "Tell me about" leaves it false.
    bool reshaped = wasEmpty != text.isEmpty();
    // A finished answer stays up while the words still belong to its question. With "Tell me about
    // yourself" shown, hearing "Tell me about" keeps it, as one contains the other, while "Why
    // this role" clears it. An empty shown question is contained in any text, so nothing is
    // cleared then.
    if (_displayedAnswerFinal && !spoken.isEmpty() && !spoken.contains(shown) &&
        !shown.contains(spoken)) {
        _displayedAnswerFinal = false;
        _displayedQuestion.clear();
        _displayedAnswer.clear();
        reshaped = true;
    }
    if (reshaped || !_running) {
        _markDirty();
        if (!text.isEmpty()) Q_EMIT latestShown();
    } else {
        Q_EMIT transcriptGrew();
    }
}

// Takes a finished answer: it becomes the latest and the displayed one, the transcript that led to
// it is emptied, and the exchange enters the history. Setting the final flag lets the next
// unrelated speech replace the card.
void InterviewSessionModel::_onAnswer(const QString &question, const QString &answer) {
    _latestQuestion = question;
    _latestAnswer = answer;
    _displayedQuestion = question;
    _displayedAnswer = answer;
    _liveTranscript.clear();
    _displayedAnswerFinal = true;
    const auto &shown = _service->shownAnswer();
    _displayedSources = shown.sources;
    _displayedTyped = shown.typed;
    _controlNotice.reset();
    // Newest first, so once the list passes kMaxHistory the last entry is the oldest. The 61st
    // answer pushes out the first.
    _history.prepend({question, answer, shown.typed, shown.sources});
    if (_history.size() > kMaxHistory) _history.removeLast();
    _markDirty();
    Q_EMIT latestShown();
}

void InterviewSessionModel::_dispose() {
    // A second run would reach through _service after it has been released, so the flag is checked
    // and set before anything else. It also stops _markDirty() from queueing further redraws.
    if (_disposed) return;
    _disposed = true;
    disconnect(qGuiApp, &QGuiApplication::applicationStateChanged, this, nullptr);
    // The engine's callbacks point at this model; late reports are dropped.
    _service->onStatus = nullptr;
    _service->onInterviewerText = nullptr;
    _service->onCandidateText = nullptr;
    _service->onAnswer = nullptr;
    _service->onAnswerDelta = nullptr;
    _service->onDiagnostics = nullptr;
    _service->onError = nullptr;
    // Hands both objects over to the coroutine, which may finish long after this model is gone.
    // From here on both pointers are null, so engine() and audioCapture() must not be called any
    // more.
    disposeEngine(_service.release(), _audioCapture.release());
    _levelSubscription.cancel();
    _diagnosticsSubscription.cancel();
    _overlayActionSubscription.cancel();
    _cancelWalletTimer();
}

void InterviewSessionModel::_onApplicationStateChanged(Qt::ApplicationState state) {
    // Permissions granted in the desktop's settings while the app was in the
    // background show up here.
    if (state == Qt::ApplicationActive && !_running && !_disposed) _refreshPermissions();
}

// Empty when nobody is signed in; the wallet and privacy loads take that as a reason to send no
// request.
QString InterviewSessionModel::_accessToken() const {
    const auto &session = _authController.session();
    return session ? session->accessToken : QString();
}

// The environment's clock is optional. Where it is set, the backend client and the engine were
// given the same one.
toolkit::Clock &InterviewSessionModel::clock() const {
    return _environment.clock ? *_environment.clock : BackendClient::defaultClock();
}

// Reports may be partial: a key in the new report overwrites its old value, and keys it does not
// mention keep theirs.
void InterviewSessionModel::_applyDiagnostics(const ValueMap &entries) {
    ValueMap merged = _diagnostics;
    for (const auto &[key, value] : entries) merged.insert(key, value);
    _diagnostics = std::move(merged);
    _markDirty();
}

// Every change of state meant for the views ends here. The first call in a turn queues the redraw
// and later ones return at once. As the model is the context object, a queued redraw is dropped if
// the model is destroyed first.
void InterviewSessionModel::_markDirty() {
    if (_refreshQueued || _disposed) return;
    _refreshQueued = true;
    // One redraw per turn of the event loop, however many fields changed.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal, so that a view which changes the state while it redraws
            // gets another redraw queued instead of losing that change.
            _refreshQueued = false;
            Q_EMIT changed();
        },
        Qt::QueuedConnection);
}

void InterviewSessionModel::setStatus(const QString &status) {
    _status = status;
    _markDirty();
}

// An empty optional takes the shown error away.
void InterviewSessionModel::setError(std::optional<QString> error) {
    _error = std::move(error);
    _markDirty();
}

// An empty identifier stands for all audio, as _selectedAudioSourceName() shows it. An identifier
// that is not in the current list is accepted as well.
void InterviewSessionModel::selectAudioSource(const QString &bundleIdentifier) {
    _selectedAudioSourceId = bundleIdentifier;
    _markDirty();
}

void InterviewSessionModel::selectLanguage(const QString &code) {
    // An empty code keeps the language chosen before.
    if (!code.isEmpty()) _interviewLanguage = code;
    // Start's refusal of the previous choice no longer applies.
    if (_error == QString::fromUtf8(RecognizedLanguages::kUnavailableText) &&
        _recognizedLanguages.covers(_interviewLanguage))
        _error.reset();
    _markDirty();
}

void InterviewSessionModel::setShowDiagnostics(bool shown) {
    _showDiagnostics = shown;
    _markDirty();
}

// Needs a resume, the microphone, a loaded wallet and at least one whole second of balance. System
// audio is not required, nor are reference documents.
bool InterviewSessionModel::canStart() const {
    return !_starting && _resumeFile && _microphoneGranted && !_walletLoading &&
           _balanceSeconds >= 1;
}

// A source without a name contributes an empty string rather than being skipped, so positions here
// match those in audioSources().
QStringList InterviewSessionModel::audioSourceNames() const {
    QStringList names;
    for (const auto &source : _audioSources) names << source.value(QStringLiteral("name"));
    return names;
}

QStringList InterviewSessionModel::referenceNames() const {
    QStringList names;
    for (const auto &file : _referenceFiles) names << file.name;
    return names;
}

// --- Permissions and sources ---

QCoro::Task<void> InterviewSessionModel::_refreshPermissions() {
    // The pattern used by the operations below: the body is a coroutine lambda called on the spot,
    // and failureOf() turns what it throws into a value. The lambda captures by reference and is a
    // temporary, so it has to be awaited within this same expression, or the coroutine would
    // outlive its captures.
    const std::exception_ptr failure = co_await failureOf([&]() -> QCoro::Task<void> {
        const ValueMap report = co_await _scope.guard(_service->checkPermissions());
        _logPermissionSnapshot(report);
        _applyPermissionReport(report);
        // A plain check forgets an earlier refusal, so the button offers "Enable access" again
        // until another request is refused.
        _permissionRequestDenied = false;
        if (_microphoneGranted) _status = QStringLiteral("Permissions ready");
        // Queued before the sources load, so the permission result shows without waiting for that
        // list.
        _markDirty();
        if (_microphoneGranted) co_await _scope.guard(_loadAudioSources());
    }());
    if (!failure) co_return;
    _checkingPermissions = false;
    _showFailure(failure);
}

void InterviewSessionModel::_applyPermissionReport(const ValueMap &report) {
    // Only a true value grants; a missing key or a text such as "true" counts as not granted.
    _microphoneGranted = report.value(audio::name(audio::key::kMicrophone)) == Value(true);
    _systemAudioAvailable = report.value(audio::name(audio::key::kScreenAudio)) == Value(true);
    _checkingPermissions = false;
}

// A figure that is absent or not a number leaves the old one in place, so a reply carrying only
// the balance does not reset the consumed time.
void InterviewSessionModel::_applyUsageFigures(const ValueMap &usage) {
    if (const Value *balance = usage.find(QStringLiteral("balanceSeconds"));
        balance && balance->isNumber())
        _balanceSeconds = balance->toInt();
    if (const Value *consumed = usage.find(QStringLiteral("sessionConsumedSeconds"));
        consumed && consumed->isNumber())
        _sessionConsumedSeconds = consumed->toInt();
}

void InterviewSessionModel::_showFailure(const std::exception_ptr &failure) {
    _error = _friendlyError(failure);
    _markDirty();
}

void InterviewSessionModel::_logPermissionSnapshot(const ValueMap &report) {
    qCInfo(lcPermissions).noquote() << permissionSnapshotLine(report);
}

// Unlike _refreshPermissions(), this asks the host to request access and remembers a refusal,
// which switches the button's label to opening the settings.
QCoro::Task<void> InterviewSessionModel::_enablePermissions() {
    _checkingPermissions = true;
    _error.reset();
    _status = QStringLiteral("Requesting microphone and system-audio access…");
    _markDirty();
    const std::exception_ptr failure = co_await failureOf([&]() -> QCoro::Task<void> {
        const ValueMap report = co_await _scope.guard(_service->requestPermissions());
        _logPermissionSnapshot(report);
        _applyPermissionReport(report);
        // Only the microphone decides. Missing system audio on its own still ends in "Permissions
        // ready".
        _permissionRequestDenied = !_microphoneGranted;
        if (_microphoneGranted) {
            _status = QStringLiteral("Permissions ready");
            _error.reset();
        } else {
            _status = QStringLiteral("Permissions require attention");
            _error = appPlatformText(appPlatformTexts.microphoneAdvice);
        }
        _markDirty();
    }());
    if (!failure) co_return;
    _checkingPermissions = false;
    // A request that failed outright is treated like a refusal, so the button leads to the
    // settings instead of repeating it.
    _permissionRequestDenied = true;
    _showFailure(failure);
}

QCoro::Task<void> InterviewSessionModel::_openPermissionSettings() {
    const std::exception_ptr failure = co_await failureOf([&]() -> QCoro::Task<void> {
        // The argument is true while the microphone is still missing.
        co_await _scope.guard(_audioCapture->openPermissionSettings(!_microphoneGranted));
    }());
    // The host answers with an error when no settings program opens.
    if (failure) _showFailure(failure);
}

// Names both permissions, system audio alone, or the microphone. The last is also what comes out
// when nothing is missing, so the text makes sense only while something is.
QString InterviewSessionModel::_missingPermissionLabel() const {
    if (!_microphoneGranted && !_systemAudioAvailable)
        return appPlatformText(appPlatformTexts.bothPermissionsLabel);
    if (_microphoneGranted && !_systemAudioAvailable)
        return appPlatformText(appPlatformTexts.systemAudioPermissionLabel);
    return appPlatformText(appPlatformTexts.microphonePermissionLabel);
}

QString InterviewSessionModel::_permissionActionLabel() const {
    if (_permissionRequestDenied)
        return QStringLiteral("Open ") + _missingPermissionLabel() + QStringLiteral(" Settings");
    return QStringLiteral("Enable access");
}

QCoro::Task<void> InterviewSessionModel::_loadAudioSources() {
    // Declared outside the lambda so that the result outlives it. _audioSources is replaced only
    // after the listing succeeded.
    QList<QMap<QString, QString>> sources;
    const std::exception_ptr failure = co_await failureOf([&]() -> QCoro::Task<void> {
        sources = co_await _scope.guard(_audioCapture->listAudioSources());
    }());
    // The list stays as it was; the fallback entry is always there.
    if (failure) co_return;
    QList<QMap<QString, QString>> meetingApps;
    for (const auto &source : sources) {
        const QString name = source.value(QStringLiteral("name")).toLower();
        for (const QString &keyword : meetingAppKeywords()) {
            // A fragment is enough: "Google Chrome" is lower-cased and matches "chrome". Stopping
            // at the first match keeps a name that holds two keywords from being listed twice.
            if (name.contains(keyword)) {
                meetingApps << source;
                break;
            }
        }
    }
    _audioSources = meetingApps;
    _markDirty();
}

QString InterviewSessionModel::_selectedAudioSourceName() const {
    if (_selectedAudioSourceId.isEmpty()) return appPlatformText(appPlatformTexts.allAudioSource);
    for (const auto &source : _audioSources) {
        if (source.value(audio::name(audio::key::kBundleIdentifier)) != _selectedAudioSourceId)
            continue;
        const QString name = source.value(audio::name(audio::key::kName));
        return name.isEmpty() ? _selectedAudioSourceId : name;
    }
    // The chosen source may have dropped out of a reloaded list; its identifier is then shown in
    // place of a name.
    return _selectedAudioSourceId;
}

// --- Documents ---

QCoro::Task<void> InterviewSessionModel::_pickResume() {
    _status = QStringLiteral("Opening file picker…");
    _error.reset();
    _markDirty();
    const std::exception_ptr failure = co_await failureOf([&]() -> QCoro::Task<void> {
        const QStringList extensions{QStringLiteral("doc"), QStringLiteral("docx")};
        const std::optional<FilePicker::File> file =
            co_await _scope.guard(_filePicker.pickFile(extensions));
        // A cancelled picker and a file that is not local end the same way: an earlier resume
        // stays chosen, and the status says whether there is one.
        if (!file || !file->location.isLocalFile()) {
            _status = _resumeFile ? QStringLiteral("Resume selected — ready to upload")
                                  : QStringLiteral("No resume selected");
        } else {
            _resumeFile = ChosenFile{file->name, file->location.toLocalFile(), file->size};
            _status = QStringLiteral("Resume selected — ready to upload");
            _error.reset();
        }
        _markDirty();
    }());
    if (!failure) co_return;
    _status = QStringLiteral("Ready");
    _error = QStringLiteral("Could not open the resume picker: ") + AppError::describe(failure);
    _markDirty();
}

// Adds a pick as a whole or not at all. Files are collected in a local list, checked for count,
// size and duplicates, and joined to _referenceFiles only at the end, so a refusal or an exception
// leaves the selection as it was.
QCoro::Task<void> InterviewSessionModel::_pickReferenceDocument() {
    const QString tooMany = QStringLiteral("You can add up to 5 reference documents.");
    if (_referenceFiles.size() >= kMaxReferenceDocuments) {
        _error = tooMany;
        _markDirty();
        co_return;
    }
    _status = QStringLiteral("Opening file picker…");
    _error.reset();
    _markDirty();
    const std::exception_ptr failure = co_await failureOf([&]() -> QCoro::Task<void> {
        const QStringList extensions{QStringLiteral("doc"), QStringLiteral("docx")};
        const QList<FilePicker::File> picked =
            co_await _scope.guard(_filePicker.pickFiles(extensions));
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
        // Counts the pick before duplicates are dropped. With 3 documents held, 2 places remain,
        // so picking 3 is refused even if one of them is already there.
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
            // The path identifies a document, so two files with the same name in different folders
            // are both accepted. The check covers those already held and those taken earlier in
            // this pick.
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
        // The limit is 26214400 bytes, that is 25 × 1024 × 1024, and covers the held and the new
        // files together; exactly that total is still accepted.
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
    }());
    if (!failure) co_return;
    _status = QStringLiteral("Ready");
    _error = QStringLiteral("Could not open the reference document picker: ") +
             AppError::describe(failure);
    _markDirty();
}

// Trusts the size the picker gave and asks the disk only where it gave none. A file whose size
// cannot be found throws, as counting it as 0 would let it slip past the limit.
qint64 InterviewSessionModel::_totalFileBytes(const QList<ChosenFile> &files) {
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

void InterviewSessionModel::_removeReferenceDocument(int index) {
    // A stale index from a view is ignored, and so is a removal while a start is under way.
    if (_starting || index < 0 || index >= _referenceFiles.size()) return;
    _referenceFiles.removeAt(index);
    _markDirty();
}

// --- Wallet and privacy status ---

QCoro::Task<void> InterviewSessionModel::_refreshWallet() {
    const QString token = _accessToken();
    if (token.isEmpty()) co_return;
    const std::exception_ptr failure = co_await failureOf([&]() -> QCoro::Task<void> {
        const ValueMap wallet = co_await _scope.guard(_backendClient.fetchWallet(token));
        // A reply without a balance counts as 0, which keeps canStart() false, whereas a missing
        // consumed figure below leaves the old value alone.
        _balanceSeconds = wallet.value(QStringLiteral("balanceSeconds")).toInt(0);
        _recognizedLanguages = RecognizedLanguages::fromReply(wallet);
        if (const Value *consumed = wallet.find(QStringLiteral("sessionConsumedSeconds"));
            consumed && consumed->isNumber())
            _sessionConsumedSeconds = consumed->toInt();
        _walletLoading = false;
        _markDirty();
    }());
    if (!failure) co_return;
    // Loading ends on failure too, but the balance keeps its previous value. If the first load
    // fails that is 0, so Start stays disabled.
    _walletLoading = false;
    _showFailure(failure);
}

QCoro::Task<void> InterviewSessionModel::_loadPrivacyStatus() {
    const QString token = _accessToken();
    if (token.isEmpty()) co_return;
    bool current = false;
    // Unknown counts as not current: the start asks for consent again.
    co_await failureOf([&]() -> QCoro::Task<void> {
        const ValueMap status = co_await _scope.guard(_backendClient.fetchPrivacyStatus(token));
        current = status.value(QStringLiteral("current")) == Value(true);
    }());
    // Written on success and failure alike, so an earlier true does not survive a failed check.
    // Only an empty token, which returns above, leaves the flag untouched.
    _consentCurrent = current;
}
