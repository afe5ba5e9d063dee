// The start sequence, the running session's wallet countdown, pausing and
// ending, and the answer report.

#include "interview_session_model.h"

#include "src/services/app_error.h"
#include "src/services/desktop_audio_capture_service.h"
#include "src/services/desktop_interview_service.h"

#include <QRegularExpression>

using toolkit::Value;
using toolkit::ValueMap;

namespace {

// Carries an interview from the start request to its end. _start runs its checks, uploads the
// files, starts the service and hands over to enterRunningSession, which sets the one-second
// wallet timer and the audio watch going. The timer counts locally and asks the server for its
// figures every ten ticks; either the count or the reply can lead to _endSession. These paths
// share _running, _paused and _sessionBusy, the last marking a pause, resume or end that still
// waits, while _walletSessionId tells replies for the current session from late ones.
bool isValidSessionId(const QString &id) {
    // Six characters are the least after the prefix: "sess_abc123" passes and "sess_abc12" does
    // not. The pattern is static, so it is built once.
    static const QRegularExpression pattern(QStringLiteral("^sess_[a-zA-Z0-9_-]{6,120}$"));
    return pattern.match(id).hasMatch();
}

}  // namespace

QCoro::Task<void> InterviewSessionModel::requestAccess() {
    // After a denied request the user is taken to the settings instead of being asked again.
    if (_permissionRequestDenied) {
        co_await _openPermissionSettings();
    } else {
        co_await _enablePermissions();
    }
}

// --- Start sequence ---

QCoro::Task<bool> InterviewSessionModel::_ensureConsent() {
    // With no gate set, consent counts as given. Only a yes is remembered, so a refusal leads to
    // the question again at the next start.
    if (_consentCurrent || !_consentGate) co_return true;
    const bool agreed = co_await _scope.guard(_consentGate());
    if (agreed) _consentCurrent = true;
    co_return agreed;
}

QCoro::Task<void> InterviewSessionModel::_start() {
    if (!_resumeFile) {
        setError(QStringLiteral("Choose your resume to start a session."));
        co_return;
    }
    const QString accessToken = _accessToken();
    if (accessToken.isEmpty()) {
        setError(QStringLiteral("Your sign-in session has expired. Please sign in again."));
        co_return;
    }
    // Awaited before the checks below, since both the balance and the language check must judge
    // fresh figures.
    co_await _scope.guard(_refreshWallet());
    if (_balanceSeconds <= 0) {
        setError(
            QStringLiteral("You need interview minutes before starting. Buy at least 30 minutes."));
        co_return;
    }
    // Judged on the wallet reply just read: a session in a language the
    // backend cannot recognise would be billed while nothing is transcribed.
    if (!_recognizedLanguages.covers(_interviewLanguage)) {
        setError(QString::fromUtf8(RecognizedLanguages::kUnavailableText));
        co_return;
    }
    // This attempt ends with the permission request, even if it is granted; the upload is reached
    // only by a later call.
    if (!_microphoneGranted) {
        co_await _scope.guard(_enablePermissions());
        co_return;
    }
    // Stays false when the consent step throws, so a failure and a refusal both leave at the
    // return below, and only the failure sets an error.
    bool agreed = false;
    const std::exception_ptr consentFailure = co_await failureOf(
        [&]() -> QCoro::Task<void> { agreed = co_await _scope.guard(_ensureConsent()); }());
    // Nothing was uploaded; the user can press Start again.
    if (consentFailure) setError(_friendlyError(consentFailure));
    if (!agreed) co_return;

    // From here the start counts as under way. The flag is lowered by enterRunningSession on
    // success or at the end of the cleanup on failure, so a new early return in between would
    // leave it raised.
    _starting = true;
    _status = QStringLiteral("Uploading and verifying resume…");
    _error.reset();
    // What the previous interview left on screen goes before the upload begins, so old answers
    // cannot appear under the new session.
    _latestQuestion.clear();
    _latestAnswer.clear();
    _liveTranscript.clear();
    _clearLiveCard();
    _controlNotice.reset();
    _history.clear();
    _markDirty();

    // Both variables live outside the lambda because the cleanup after a failure reads them to
    // learn how far the start got.
    QString sessionId;
    bool engineStarted = false;
    // The engine stays alive until the model's disposal finishes with it.
    DesktopInterviewService *service = _service.get();
    const std::exception_ptr failure = co_await failureOf([&]() -> QCoro::Task<void> {
        const QString typedName = _candidateName.trimmed();
        const QString candidateName = typedName.isEmpty() ? QStringLiteral("Student") : typedName;
        PickedFile resume{_resumeFile->name, _resumeFile->size, _resumeFile->path, std::nullopt};
        QList<PickedFile> documents;
        for (const ChosenFile &file : _referenceFiles)
            documents << PickedFile{file.name, file.size, file.path, std::nullopt};
        const ValueMap uploaded = co_await _scope.guard(
            _backendClient.uploadResume(accessToken, resume, documents, candidateName));
        ValueMap profile;
        if (const Value *extracted = uploaded.find(QStringLiteral("extracted"));
            extracted && extracted->isMap())
            profile = extracted->toMap();
        // The review flag sits beside the extracted profile in the reply, so it is copied in by
        // hand to reach the server with the profile update. Without extracted data the profile
        // holds at most this flag.
        if (uploaded.value(QStringLiteral("profileNeedsManualReview")) == Value(true))
            profile.insert(QStringLiteral("profileNeedsManualReview"), true);
        sessionId = uploaded.value(QStringLiteral("sessionId")).toString();
        // Checked before the id is used in any request. The exception leads to the cleanup below,
        // which repeats the check and so sends no delete request for an invalid id.
        if (!isValidSessionId(sessionId)) {
            throw AppError::state(
                QStringLiteral("The server did not return a valid interview session."));
        }
        // The profile is stored before the service starts, so a failed update stops the attempt
        // while the session is still a draft.
        co_await _scope.guard(_backendClient.updateSessionProfile(profile, sessionId, accessToken));
        co_await _scope.guard(
            service->start(_selectedAudioSourceId, sessionId, accessToken, _interviewLanguage));
        // Set only once the service has started. If showing the overlay then fails, the session is
        // ended through stop and not deleted as a draft.
        engineStarted = true;
        _systemAudioAvailable = true;
        co_await _scope.guard(_audioCapture->showOverlay());
        enterRunningSession(sessionId);
    }());
    if (!failure) co_return;

    // The failure shows at once; the start stays busy until what it began is
    // undone, so that a retry cannot overlap the cleanup of this attempt.
    _error = _friendlyError(failure);
    _status = QStringLiteral("Could not start — please retry");
    _markDirty();
    // The engine reports its own end failures through onError.
    co_await failureOf(_scope.guard(service->stop(true)));
    // A draft left behind expires on the server; nothing to tell the user.
    if (!engineStarted && isValidSessionId(sessionId))
        co_await failureOf(_scope.guard(_backendClient.deleteDraftSession(sessionId, accessToken)));
    _starting = false;
    _markDirty();
}

void InterviewSessionModel::enterRunningSession(const QString &sessionId) {
    // The flags are set before the timer and the audio watch start, because ticks and capture
    // messages are ignored unless the session is running, not paused and not busy.
    _running = true;
    _paused = false;
    _sessionBusy = false;
    _starting = false;
    _startWalletTimer(sessionId);
    _startAudioWatch();
    _markDirty();
}

// --- Wallet countdown ---

void InterviewSessionModel::_cancelWalletTimer() {
    if (_walletTimer) _walletTimer->cancel();
    _walletTimer.reset();
}

void InterviewSessionModel::_startWalletTimer(const QString &sessionId, bool resetConsumed) {
    _walletSessionId = sessionId;
    // Resuming, and going on after a failed pause, pass false: 90 seconds used before a pause
    // continue at 91 instead of starting again at 1.
    if (resetConsumed) _sessionConsumedSeconds = 0;
    _cancelWalletTimer();
    // Shared with the callback, so the count lives as long as the timer and begins at zero with
    // each new one, independent of the consumed seconds.
    auto ticks = std::make_shared<int>(0);
    // The timer is cancelled with this model (in _dispose), so a tick never
    // reaches a destroyed one.
    _walletTimer = clock().periodic(std::chrono::seconds(1), [this, ticks, sessionId] {
        // A tick for another session id, or one during a pause or a change of state, counts
        // nothing.
        if (!_running || _paused || _sessionBusy || _walletSessionId != sessionId) return;
        // The balance stops at zero. With 1 second left, this tick brings it to 0, counts the
        // second as used and ends the session below.
        if (_balanceSeconds > 0) --_balanceSeconds;
        ++_sessionConsumedSeconds;
        ++*ticks;
        // The tick comes every second for as long as the session runs: it
        // moves the two figures on the overlay, not the whole face.
        if (!_refreshQueued) Q_EMIT walletTicked();
        if (_balanceSeconds <= 0) {
            _cancelWalletTimer();
            _endSession(QStringLiteral("Interview time finished — ending session"));
            return;
        }
        // Ticks 10, 20, 30 and so on ask the server. The call is not awaited, so the countdown
        // goes on while the reply is under way.
        if (*ticks % 10 == 0) _refreshSessionUsage(sessionId);
    });
}

QCoro::Task<void> InterviewSessionModel::_refreshSessionUsage(QString sessionId) {
    ValueMap usage;
    const std::exception_ptr failure = co_await failureOf([&]() -> QCoro::Task<void> {
        usage = co_await _scope.guard(_backendClient.fetchSessionUsage(sessionId, _accessToken()));
    }());
    // The next reconciliation comes ten counted seconds later.
    if (failure || _walletSessionId != sessionId) co_return;
    const QString status = usage.value(QStringLiteral("status")).toString();
    // Less than one second left counts as exhausted even if the status still says active; "active"
    // with 0 seconds therefore ends the session.
    const bool exhausted = status == QLatin1String("exhausted") ||
                           usage.value(QStringLiteral("balanceSeconds")).toInt(0) < 1;
    const bool notActive = status != QLatin1String("active");
    // The figures are taken over before any decision to end, so the overlay shows the server's
    // count even when the session stops here.
    _applyUsageFigures(usage);
    _markDirty();
    // The session may have been paused while this request was under way; the server then agrees
    // with the local state and nothing has to end.
    if (status == QLatin1String("paused") && _paused) co_return;
    if ((exhausted || notActive) && _running && !_paused) {
        std::optional<QString> reason;
        // A session the server no longer calls active, though time remains, gets its own
        // explanation. An exhausted one passes no reason and shows the general ending text.
        if (notActive && !exhausted)
            reason =
                QStringLiteral("Session paused after an interrupted connection — ending locally");
        _endSession(reason);
    }
}

// --- Ending ---

QCoro::Task<void> InterviewSessionModel::_endSession(std::optional<QString> reason) {
    // The timer and a usage reply can both ask for the end. _running goes down before the first
    // wait, so the second caller returns here.
    if (!_running || _sessionBusy) co_return;
    _cancelWalletTimer();
    _stopAudioWatch();
    // Has to come before the resets below, which empty the history, the latest answer and the
    // wallet session id.
    _recordSessionSummary();
    // Without an id, a usage reply still under way no longer matches and is dropped.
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
    co_await _scope.guard(_stopSessionAndHideOverlay());
    _sessionBusy = false;
    _status = QStringLiteral("Session ended and audio capture stopped");
    _markDirty();
    // Not awaited, so loading the review does not wait for the wallet. The review is fetched after
    // the stop request, once this session has had its chance to close on the server.
    _refreshWallet();
    co_await _scope.guard(loadLastInterview());
}

QCoro::Task<bool> InterviewSessionModel::_stopSessionAndHideOverlay() {
    // Each step is awaited through its own failureOf, so the overlay is hidden even when the stop
    // request fails. The result is therefore true in either case.
    DesktopInterviewService *service = _service.get();
    DesktopAudioCaptureService *capture = _audioCapture.get();
    // A failed end request reaches the user through onError.
    co_await failureOf(_scope.guard(service->stop(true)));
    // The host gives the window back on its own when the view returns.
    co_await failureOf(_scope.guard(capture->hideOverlay()));
    co_return true;
}

void InterviewSessionModel::leaveSessionForSignOut(const QString &status) {
    // Only local state changes here, without waiting: no stop request is sent and the history
    // stays, which clearInterviewHistory empties separately.
    _cancelWalletTimer();
    _stopAudioWatch();
    _starting = false;
    _running = false;
    _status = status;
    _error.reset();
    _markDirty();
}

void InterviewSessionModel::clearInterviewHistory() {
    _history.clear();
    _lastInterview.reset();
    _latestQuestion.clear();
    _latestAnswer.clear();
    _markDirty();
}

// --- Pause and resume ---

QCoro::Task<void> InterviewSessionModel::_toggleSessionPause() {
    if (!_running || _sessionBusy || !_walletSessionId) co_return;
    // Remembered because _paused changes inside the lambda, while the messages and the recovery
    // after a failure depend on the direction first chosen.
    const bool wasPaused = _paused;
    const QString sessionId = *_walletSessionId;
    _sessionBusy = true;
    _error.reset();
    _status = wasPaused ? QStringLiteral("Resuming session…") : QStringLiteral("Pausing session…");
    // The countdown and the silence watch stop before the request, so waiting for the pause is not
    // counted and silence raises no warning. When resuming, both are already stopped.
    if (!wasPaused) {
        _cancelWalletTimer();
        _stopAudioWatch();
    }
    _markDirty();
    DesktopInterviewService *service = _service.get();
    const std::exception_ptr failure = co_await failureOf([&]() -> QCoro::Task<void> {
        if (wasPaused) {
            co_await _scope.guard(service->resume());
            _paused = false;
            _sessionBusy = false;
            _startWalletTimer(sessionId, false);
            _startAudioWatch();
        } else {
            // The figures may come nested under "usage" or as the reply itself; both forms end up
            // in the same map.
            const ValueMap reply = co_await _scope.guard(service->pause());
            ValueMap usage = reply;
            if (const Value *inner = reply.find(QStringLiteral("usage")); inner && inner->isMap())
                usage = inner->toMap();
            _paused = true;
            _sessionBusy = false;
            // No more levels are expected during a pause, so the bars are set to zero instead of
            // freezing at their last height.
            _meetingLevel = 0;
            _microphoneLevel = 0;
            _status = QStringLiteral("Session paused — audio capture and billing are stopped");
            _applyUsageFigures(usage);
        }
        _markDirty();
    }());
    if (!failure) co_return;
    _sessionBusy = false;
    _error = _friendlyError(failure);
    _status = wasPaused ? QStringLiteral("Session remains paused — retry resume")
                        : QStringLiteral("Pause failed — session is still running");
    // Restarts what was stopped above, but only if the pause did not take hold. An error after
    // _paused was set leaves the session paused, without a countdown.
    if (!wasPaused && _running && !_paused) {
        _startWalletTimer(sessionId, false);
        _startAudioWatch();
    }
    _markDirty();
}

// --- Overlay requests ---

QCoro::Task<void> InterviewSessionModel::reportAnswer(QString answer, QString question,
                                                      QString category, QString note) {
    const std::exception_ptr failure = co_await failureOf([&]() -> QCoro::Task<void> {
        // The order differs from this method's own parameters: the question goes last here. All
        // are strings, so a swap would compile unnoticed.
        co_await _scope.guard(
            _backendClient.reportAiAnswer(_accessToken(), answer, category, note, question));
        setStatus(QStringLiteral("Answer report sent"));
    }());
    if (failure) _showFailure(failure);
}

// The lambda captures nothing and takes its values as parameters, which are kept in the
// coroutine's frame; captures would be gone once this statement ends, while the resize may still
// be waiting.
void InterviewSessionModel::resizeOverlay(double dx, double dy) {
    // A refused resize changes nothing the user needs to hear about.
    [](DesktopAudioCaptureService *capture, double x, double y) -> QCoro::Task<void> {
        // The task is dropped without being awaited, so errors are caught here, where the decision
        // to ignore them is visible.
        try {
            co_await capture->resizeOverlay(x, y);
        } catch (...) {
        }
    }(_audioCapture.get(), dx, dy);
}
