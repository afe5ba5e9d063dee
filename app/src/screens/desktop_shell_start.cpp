// Consent, the start sequence and the running session's wallet countdown.

#include "consent_dialog.h"
#include "desktop_shell.h"
#include "desktop_shell_widgets.h"

#include "src/services/app_error.h"
#include "src/services/desktop_audio_capture_service.h"
#include "src/services/desktop_interview_service.h"
#include "src/theme/app_theme.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

using toolkit::Value;
using toolkit::ValueMap;

namespace {

bool isValidSessionId(const QString &id) {
    static const QRegularExpression pattern(QStringLiteral("^sess_[a-zA-Z0-9_-]{6,120}$"));
    return pattern.match(id).hasMatch();
}

}  // namespace

// --- Consent ---

QCoro::Task<bool> DesktopShell::_ensureConsent() {
    if (_consentCurrent) co_return true;
    auto *dialog = new ConsentDialog(_backendClient, this);
    connect(dialog, &ConsentDialog::consentRecorded, this, [this] { _consentCurrent = true; });
    co_return co_await dialog->ensureConsent(_accessToken());
}

QCoro::Task<bool> DesktopShell::_showConsentDialog() {
    return (new ConsentDialog(_backendClient, this))->ask();
}

// --- Start sequence ---

QCoro::Task<void> DesktopShell::_start() {
    const std::shared_ptr<bool> alive = _alive;
    if (!_resumeFile) {
        _error = QStringLiteral("Choose your resume to start a session.");
        _markDirty();
        co_return;
    }
    const QString accessToken = _accessToken();
    if (accessToken.isEmpty()) {
        _error = QStringLiteral("Your sign-in session has expired. Please sign in again.");
        _markDirty();
        co_return;
    }
    co_await _refreshWallet();
    if (!*alive) co_return;
    if (_balanceSeconds <= 0) {
        _error =
            QStringLiteral("You need interview minutes before starting. Buy at least 30 minutes.");
        _markDirty();
        co_return;
    }
    // Judged on the wallet reply just read: a session in a language the
    // backend cannot recognise would be billed while nothing is transcribed.
    if (!_recognizedLanguages.covers(_interviewLanguage)) {
        _error = QString::fromUtf8(RecognizedLanguages::kUnavailableText);
        _markDirty();
        co_return;
    }
    if (!_microphoneGranted) {
        co_await _enablePermissions();
        co_return;
    }
    try {
        if (!co_await _ensureConsent()) co_return;
    } catch (...) {
        // Nothing was uploaded; the user can press Start again.
        if (*alive) {
            _error = _friendlyError(std::current_exception());
            _markDirty();
        }
        co_return;
    }
    if (!*alive) co_return;

    _starting = true;
    _status = QStringLiteral("Uploading and verifying resume…");
    _error.reset();
    _latestQuestion.clear();
    _latestAnswer.clear();
    _liveTranscript.clear();
    _displayedQuestion.clear();
    _displayedAnswer.clear();
    _displayedAnswerFinal = false;
    _history.clear();
    _markDirty();

    QString sessionId;
    bool engineStarted = false;
    std::exception_ptr failure;
    // The engine stays alive until the shell's disposal finishes with it.
    DesktopInterviewService *service = _service.get();
    try {
        const QString typedName = _nameController->text().trimmed();
        const QString candidateName = typedName.isEmpty() ? QStringLiteral("Student") : typedName;
        PickedFile resume{_resumeFile->name, _resumeFile->size, _resumeFile->path, std::nullopt};
        QList<PickedFile> documents;
        for (const ChosenFile &file : _referenceFiles)
            documents << PickedFile{file.name, file.size, file.path, std::nullopt};
        const ValueMap uploaded =
            co_await _backendClient.uploadResume(accessToken, resume, documents, candidateName);
        ValueMap profile;
        if (const Value *extracted = uploaded.find(QStringLiteral("extracted"));
            extracted && extracted->isMap())
            profile = extracted->toMap();
        if (uploaded.value(QStringLiteral("profileNeedsManualReview")) == Value(true))
            profile.insert(QStringLiteral("profileNeedsManualReview"), true);
        sessionId = uploaded.value(QStringLiteral("sessionId")).toString();
        if (!isValidSessionId(sessionId)) {
            throw AppError::state(
                QStringLiteral("The server did not return a valid interview session."));
        }
        co_await _backendClient.updateSessionProfile(profile, sessionId, accessToken);
        co_await service->start(_selectedAudioSourceId, sessionId, accessToken, _interviewLanguage);
        engineStarted = true;
        if (*alive) _systemAudioAvailable = true;
        if (!*alive) co_return;
        co_await _audioCapture->showOverlay();
        if (!*alive) co_return;
        _running = true;
        _paused = false;
        _sessionBusy = false;
        _starting = false;
        _startWalletTimer(sessionId);
        _markDirty();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    // The failure shows at once; the start stays busy until what it began is
    // undone, so that a retry cannot overlap the cleanup of this attempt.
    if (*alive) {
        _error = _friendlyError(failure);
        _status = QStringLiteral("Could not start — please retry");
        _markDirty();
    }
    if (!*alive) co_return;
    try {
        co_await service->stop(true);
    } catch (...) {
        // The engine reports its own end failures through onError.
    }
    if (!*alive) co_return;
    if (!engineStarted && isValidSessionId(sessionId)) {
        try {
            co_await _backendClient.deleteDraftSession(sessionId, accessToken);
        } catch (...) {
            // A draft left behind expires on the server; nothing to tell the user.
        }
    }
    if (!*alive) co_return;
    _starting = false;
    _markDirty();
}

// --- Wallet countdown ---

void DesktopShell::_cancelWalletTimer() {
    if (_walletTimer) _walletTimer->cancel();
    _walletTimer.reset();
}

void DesktopShell::_startWalletTimer(const QString &sessionId, bool resetConsumed) {
    _walletSessionId = sessionId;
    if (resetConsumed) _sessionConsumedSeconds = 0;
    _cancelWalletTimer();
    auto ticks = std::make_shared<int>(0);
    const std::shared_ptr<bool> alive = _alive;
    _walletTimer = _clock().periodic(std::chrono::seconds(1), [this, alive, ticks, sessionId] {
        if (!*alive || !_running || _paused || _sessionBusy || _walletSessionId != sessionId)
            return;
        if (_balanceSeconds > 0) --_balanceSeconds;
        ++_sessionConsumedSeconds;
        ++*ticks;
        // The tick comes every second for as long as the session runs: it
        // moves the two figures on the overlay, not the whole face.
        if (_overlayWidgets.left && !_refreshQueued) {
            _refreshOverlayWallet();
        } else {
            _markDirty();
        }
        if (_balanceSeconds <= 0) {
            _cancelWalletTimer();
            _endSession(QStringLiteral("Interview time finished — ending session"));
            return;
        }
        if (*ticks % 10 == 0) _refreshSessionUsage(sessionId);
    });
}

QCoro::Task<void> DesktopShell::_refreshSessionUsage(QString sessionId) {
    const std::shared_ptr<bool> alive = _alive;
    try {
        const ValueMap usage = co_await _backendClient.fetchSessionUsage(sessionId, _accessToken());
        if (!*alive || _walletSessionId != sessionId) co_return;
        const QString status = usage.value(QStringLiteral("status")).toString();
        const bool exhausted = status == QLatin1String("exhausted") ||
                               usage.value(QStringLiteral("balanceSeconds")).toInt(0) < 1;
        const bool notActive = status != QLatin1String("active");
        _applyUsageFigures(usage);
        _markDirty();
        if (status == QLatin1String("paused") && _paused) co_return;
        if ((exhausted || notActive) && _running && !_paused) {
            std::optional<QString> reason;
            if (notActive && !exhausted)
                reason = QStringLiteral(
                    "Session paused after an interrupted connection — ending locally");
            _endSession(reason);
        }
    } catch (...) {
        // The next reconciliation comes ten counted seconds later.
    }
}

// --- Ending ---

QCoro::Task<void> DesktopShell::_endSession(std::optional<QString> reason) {
    if (!_running || _sessionBusy) co_return;
    const std::shared_ptr<bool> alive = _alive;
    _cancelWalletTimer();
    _walletSessionId.reset();
    _sessionBusy = true;
    _running = false;
    _paused = false;
    _latestQuestion.clear();
    _latestAnswer.clear();
    _liveTranscript.clear();
    _history.clear();
    _status = reason.value_or(QStringLiteral("Ending session..."));
    _markDirty();
    if (!co_await _stopSessionAndHideOverlay()) co_return;
    _sessionBusy = false;
    _status = QStringLiteral("Session ended and audio capture stopped");
    _markDirty();
    _refreshWallet();
}

QCoro::Task<bool> DesktopShell::_stopSessionAndHideOverlay() {
    const std::shared_ptr<bool> alive = _alive;
    DesktopInterviewService *service = _service.get();
    DesktopAudioCaptureService *capture = _audioCapture.get();
    try {
        co_await service->stop(true);
    } catch (...) {
        // A failed end request reaches the user through onError.
    }
    if (!*alive) co_return false;
    try {
        co_await capture->hideOverlay();
    } catch (...) {
        // The host gives the window back on its own when the view returns.
    }
    co_return *alive;
}
