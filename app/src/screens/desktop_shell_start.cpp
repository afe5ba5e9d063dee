// Consent, the start sequence and the running session's wallet countdown.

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

QLabel *paragraph(const QString &text, QWidget *parent) {
    auto *label = new PlainTextLabel(text, parent);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    return label;
}

}  // namespace

// --- Consent ---

QCoro::Task<bool> DesktopShell::_ensureConsent() {
    if (_consentCurrent) co_return true;
    const std::shared_ptr<bool> alive = _alive;
    const bool agreed = co_await _showConsentDialog();
    if (!agreed || !*alive) co_return false;
    co_await _backendClient.acceptPolicies(_accessToken());
    if (*alive) _consentCurrent = true;
    co_return true;
}

QCoro::Task<bool> DesktopShell::_showConsentDialog() {
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("consentDialog"));
    dialog->setWindowTitle(QStringLiteral("Before audio capture starts"));
    dialog->setAccessibleName(QStringLiteral("Before audio capture starts"));
    dialog->setModal(true);
    dialog->setStyleSheet(dialogStyleSheet() + AppTheme::light().scrollBarStyleSheet());

    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(24, 22, 24, 18);
    outer->setSpacing(14);
    auto *title = new PlainTextLabel(QStringLiteral("Before audio capture starts"), dialog);
    title->setObjectName(QStringLiteral("dialogTitle"));
    outer->addWidget(title);

    // The explanation scrolls when the window is short; the actions stay put.
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    content->setFixedWidth(540);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(paragraph(
        QStringLiteral("During an active session, your microphone audio and the selected "
                       "meeting/system audio are securely sent to our configured "
                       "speech-recognition service. Transcripts and resume context are used to "
                       "generate interview assistance."),
        content));
    column->addWidget(paragraph(
        QStringLiteral("Only capture conversations you are authorized to process. Follow the "
                       "rules of the interview, employer, school, and meeting platform."),
        content));
    auto *links = new QHBoxLayout();
    links->setSpacing(4);
    const QList<std::pair<QString, QString>> documents{
        {QStringLiteral("Terms"), QStringLiteral("terms")},
        {QStringLiteral("Privacy"), QStringLiteral("privacy")},
        {QStringLiteral("AI use"), QStringLiteral("ai")},
        {QStringLiteral("Audio consent"), QStringLiteral("voice")},
    };
    for (const auto &[label, type] : documents) {
        auto *link = new QPushButton(label, content);
        link->setObjectName(QStringLiteral("legalLink_") + type);
        link->setAccessibleName(label);
        link->setFlat(true);
        setDialogButtonKind(link, "textButton");
        link->setCursor(Qt::PointingHandCursor);
        connect(link, &QPushButton::clicked, dialog,
                [this, dialog, type] { _showLegalDocument(type, dialog); });
        links->addWidget(link);
    }
    links->addStretch();
    column->addLayout(links);
    const QString agreement = QStringLiteral(
        "I agree to the current Terms, Privacy Policy, AI notice, and microphone/system-audio "
        "processing.");
    auto *agree = new QCheckBox(content);
    agree->setObjectName(QStringLiteral("consentCheckbox"));
    agree->setAccessibleName(agreement);
    auto *agreeRow = new QHBoxLayout();
    agreeRow->setSpacing(10);
    agreeRow->addWidget(agree, 0, Qt::AlignTop);
    auto *agreeText = paragraph(agreement, content);
    agreeText->setBuddy(agree);
    agreeRow->addWidget(agreeText, 1);
    column->addLayout(agreeRow);
    column->addStretch();
    scroll->setWidget(content);
    // Room for the scroll bar beside the fixed-width text, so none appears below it.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumWidth(540 + scroll->verticalScrollBar()->sizeHint().width() + 4);
    outer->addWidget(scroll, 1);

    auto *buttons = new QDialogButtonBox(dialog);
    auto *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("consentCancel"));
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    auto *accept =
        buttons->addButton(QStringLiteral("Agree and continue"), QDialogButtonBox::AcceptRole);
    accept->setObjectName(QStringLiteral("consentAgree"));
    accept->setAccessibleName(QStringLiteral("Agree and continue"));
    setDialogButtonKind(accept, "primary");
    accept->setEnabled(false);
    connect(agree, &QCheckBox::toggled, accept, &QPushButton::setEnabled);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    outer->addWidget(buttons);
    // A scroll area asks for a fixed few lines whatever it holds: the dialog
    // takes the height of its explanation instead, up to the screen's, so no
    // empty band opens above the actions and a short screen still scrolls.
    dialog->ensurePolished();
    outer->activate();
    const int contentHeight = column->hasHeightForWidth()
                                  ? column->totalHeightForWidth(content->width())
                                  : content->sizeHint().height();
    int height = dialog->sizeHint().height() - scroll->sizeHint().height() + contentHeight;
    if (const QScreen *screen = dialog->screen()) {
        height = std::min(height, screen->availableGeometry().height() - 80);
    }
    dialog->resize(dialog->sizeHint().width(), height);

    DialogResult finished(dialog);
    const int result = co_await finished;
    if (dialog) dialog->deleteLater();
    co_return result == QDialog::Accepted;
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
