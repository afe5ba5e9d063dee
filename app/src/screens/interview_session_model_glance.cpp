// What the overlay shows at a glance: the session's one state, audio
// problems in words, and the reading size the candidate chose.

#include "interview_session_model.h"
#include "protocol/desktop_audio_protocol.h"

#include "src/auth/auth_controller.h"
#include "src/services/desktop_audio_capture_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

namespace audio = protocol::desktop_audio;

namespace {

// The host's words when a capture run ends on its own (a lost stream, a
// failed system-audio stream, sleep) and for its own stop, which is only a
// problem while the session still listens. The engine reads the same texts.
bool isCaptureStop(const QString &text) {
    return text.startsWith(QLatin1String("Audio capture stopped")) ||
           text.startsWith(QLatin1String("Audio capture ended")) ||
           text.startsWith(QLatin1String("System-audio capture stopped"));
}

}  // namespace

void InterviewSessionModel::_wireGlance() {
    // Listeners of their own beside the ones of _wireEngine: the level bars
    // keep their fast path, and the warnings their bookkeeping.
    _glanceLevelSubscription =
        _audioCapture->levels().listen([this](const toolkit::ValueMap &event) {
            const auto channel =
                audio::audioChannel(event.value(audio::name(audio::key::kChannel)));
            if (!channel) return;
            _onGlanceLevel(*channel == audio::AudioChannel::interviewer,
                           event.value(audio::name(audio::key::kValue)).toDouble(0));
        });
    _glanceStatusSubscription = _audioCapture->statuses().listen(
        [this](const QString &text) { _onGlanceCaptureStatus(text); });
    _readingScale = std::clamp(
        QSettings(preferencesFile(), QSettings::IniFormat).value(_readingScaleKey(), 100).toInt(),
        kMinReadingScale, kMaxReadingScale);
}

InterviewSessionModel::SessionPhase InterviewSessionModel::phase() const {
    if (_paused) return SessionPhase::Paused;
    if (_running && (_captureStopped || (_error && _error == _engineError)))
        return SessionPhase::Problem;
    if (!_displayedAnswer.isEmpty() && !_displayedAnswerFinal) return SessionPhase::WritingAnswer;
    if (!_liveTranscript.isEmpty()) return SessionPhase::HearingQuestion;
    if (!_displayedAnswer.isEmpty()) return SessionPhase::AnswerReady;
    return SessionPhase::Listening;
}

std::optional<QString> InterviewSessionModel::audioWarning() const {
    if (!_running || _paused) return std::nullopt;
    if (_captureStopped)
        return QStringLiteral("Audio capture has stopped — nothing is being heard");
    if (_meetingSilent)
        return QStringLiteral("No meeting audio for 20 s — is the right app selected?");
    if (_microphoneSilent)
        return QStringLiteral("No microphone audio for 60 s — is your microphone muted?");
    return std::nullopt;
}

void InterviewSessionModel::_startAudioWatch() {
    _audioWatching = true;
    _captureStopped = false;
    _meetingSilent = false;
    _microphoneSilent = false;
    _meetingSoundAt = _microphoneSoundAt = clock().now();
    _armSilenceTimer();
    _markDirty();
}

void InterviewSessionModel::_stopAudioWatch() {
    _audioWatching = false;
    _captureStopped = false;
    _meetingSilent = false;
    _microphoneSilent = false;
    if (_silenceTimer) _silenceTimer->cancel();
    _silenceTimer.reset();
    _markDirty();
}

void InterviewSessionModel::_onGlanceLevel(bool meeting, double level) {
    if (!_audioWatching) return;
    // Levels come only from a run that captures.
    bool changed = std::exchange(_captureStopped, false);
    if (level > kAudibleLevel) {
        (meeting ? _meetingSoundAt : _microphoneSoundAt) = clock().now();
        bool &silent = meeting ? _meetingSilent : _microphoneSilent;
        if (silent) {
            silent = false;
            changed = true;
            _armSilenceTimer();
        }
    }
    if (changed) _markDirty();
}

void InterviewSessionModel::_onGlanceCaptureStatus(const QString &text) {
    // A pause, an end or a sign-out stops capture on purpose.
    if (!_audioWatching || !_running || _paused || _sessionBusy || !isCaptureStop(text)) return;
    if (std::exchange(_captureStopped, true)) return;
    _markDirty();
}

void InterviewSessionModel::_armSilenceTimer() {
    if (_silenceTimer) _silenceTimer->cancel();
    _silenceTimer.reset();
    if (!_audioWatching) return;
    // One timer for both channels, set for the earlier deadline; sound that
    // arrives meanwhile only moves a time stamp, and the timer, when it
    // fires early for that reason, sets itself again.
    std::optional<toolkit::WallTime> due;
    if (!_meetingSilent) due = _meetingSoundAt + kMeetingSilenceLimit;
    if (!_microphoneSilent) {
        const toolkit::WallTime microphoneDue = _microphoneSoundAt + kMicrophoneSilenceLimit;
        due = due ? std::min(*due, microphoneDue) : microphoneDue;
    }
    if (!due) return;
    const auto delay = std::max(toolkit::Milliseconds(0),
                                std::chrono::ceil<toolkit::Milliseconds>(*due - clock().now()));
    // Cancelled with this model (the member goes with it) and by _stopAudioWatch.
    _silenceTimer = clock().singleShot(delay, [this] { _checkSilence(); });
}

void InterviewSessionModel::_checkSilence() {
    if (!_audioWatching) return;
    const toolkit::WallTime now = clock().now();
    bool changed = false;
    if (!_meetingSilent && now - _meetingSoundAt >= kMeetingSilenceLimit)
        changed = _meetingSilent = true;
    if (!_microphoneSilent && now - _microphoneSoundAt >= kMicrophoneSilenceLimit)
        changed = _microphoneSilent = true;
    _armSilenceTimer();
    if (changed) _markDirty();
}

// --- Reading size ---

QString InterviewSessionModel::preferencesFile() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("velquor/preferences.conf"));
}

QString InterviewSessionModel::_readingScaleKey() const {
    // Per account, without writing the address into the file in the clear.
    const auto &session = _authController.session();
    const QString account = session ? session->user.email.trimmed().toLower() : QString();
    const QByteArray digest =
        QCryptographicHash::hash(account.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("readingScale/") + QString::fromLatin1(digest);
}

void InterviewSessionModel::setReadingScale(int percent) {
    const int scale = std::clamp(percent, kMinReadingScale, kMaxReadingScale);
    if (scale == _readingScale) return;
    _readingScale = scale;
    QSettings settings(preferencesFile(), QSettings::IniFormat);
    settings.setValue(_readingScaleKey(), scale);
    _markDirty();
}
