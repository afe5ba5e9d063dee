/*
 * Watches the meeting audio of a running session, tells the user when it is missing or silent,
 * restarts native capture after it ends and gathers the diagnostics. _onInterviewerAudio keeps the
 * byte counts and the time of the last audible block, which the two checks read. A successful
 * recovery clears them, so the restored source is judged afresh. While _captureSleepStop is set,
 * both checks stay quiet.
 */
#include "desktop_interview_service.h"

#include "src/platform/platform_texts.h"

#include <QDateTime>

#include <algorithm>

using toolkit::Microseconds;
using toolkit::Milliseconds;
using toolkit::Value;
using toolkit::ValueMap;
using toolkit::WallTime;

namespace {

// ISO-8601 local date and time with microseconds and no zone, the form the
// diagnostics view shows.
QString isoLocal(WallTime time) {
    const qint64 micros = time.time_since_epoch().count();
    // Rounds down for times before 1970 too, where plain division would round towards zero. For -1
    // this gives -1 ms, leaving a remainder of 999, so the three digits added below stay within
    // 000 to 999. For 1234567 it gives 1234 and 567, and the text ends in .234567.
    const qint64 millis = micros >= 0 ? micros / 1000 : (micros - 999) / 1000;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime);
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QStringLiteral("%1").arg(micros - millis * 1000, 3, 10, QLatin1Char('0'));
}

}  // namespace

void DesktopInterviewService::_onInterviewerAudio(const QByteArray &block) {
    if (!_active) return;
    ++_meetingFramesReceived;
    _meetingBytes += block.size();
    // Quieter blocks are still counted in _meetingBytes and still sent on, which lets the checks
    // tell a silent source from one that delivers nothing.
    if (_pcmRms(block) > kAudibleRms) {
        _audibleMeetingBytes += block.size();
        const WallTime now = _now();
        _lastAudibleAt = now;
        // Keeps the time of the first audible block since the last reset, while _lastAudibleAt
        // moves with every audible one.
        if (!_speechWatchdogSince) _speechWatchdogSince = now;
        if (!_meetingAudioAnnounced) {
            _meetingAudioAnnounced = true;
            _status(QStringLiteral("System audio detected — transcribing…"));
        }
    }
    _frameAndSendAudio(kInterviewer, block);
}

void DesktopInterviewService::_onCaptureStatus(const QString &text, qint64 generation) {
    // Drops texts that reach the listener of an earlier run.
    if (!_active || _generation != generation) return;
    _status(text);
    // The host's sleep and wake texts name the computer differently on each
    // platform ("the Mac", "the computer"); these words are common to both.
    if (text.contains(QLatin1String("went to sleep"))) {
        _captureSleepStop = text;
    } else if (_captureSleepStop && text.contains(QLatin1String("woke from sleep"))) {
        // Capture stays stopped after the wake; the line says so rather than
        // leaving "verify audio" under a session that hears nothing.
        _status(*_captureSleepStop);
    }
    // Matched by wording: a host text without one of these phrases is shown but starts no
    // recovery.
    if (text.contains(QLatin1String("Audio capture ended")) ||
        text.contains(QLatin1String("System-audio capture stopped"))) {
        // Runs on its own; the coroutine outlives the discarded handle.
        [[maybe_unused]] auto recovery = _recoverNativeCapture();
    }
}

// Runs once per run, and a single audible block is enough to silence it. No bytes at all means no
// frames came; bytes without sound blame the chosen source if there is one, otherwise the meeting
// audio in general.
void DesktopInterviewService::_checkMeetingAudio() {
    if (!_active || _captureSleepStop || _audibleMeetingBytes >= 1) return;
    if (_meetingBytes == 0) {
        _status(appPlatformText(appPlatformTexts.noMeetingFrames));
    } else if (_audioSourceBundleId && !_audioSourceBundleId->isEmpty()) {
        _status(
            QStringLiteral("Selected meeting source is silent. If Zoom is open in a browser, "
                           "end the session and choose that browser as the audio source."));
    } else {
        _status(appPlatformText(appPlatformTexts.meetingAudioSilent));
    }
}

// Warns only about audio that was heard and then fell silent, and only until the session's first
// transcript. With checks every 3 s and the last sound at 10 s, the check at 21 s sees 11 s and
// says nothing; the one at 24 s sees 14 s and warns, as does each later one while the silence
// lasts.
void DesktopInterviewService::_checkCaptureHealth() {
    if (!_active || _captureSleepStop || _lastTranscriptAt || _answers.isBusy() ||
        _meetingBytes == 0 || !_lastAudibleAt) {
        return;
    }
    if (_now() - *_lastAudibleAt > Microseconds(12'000'000)) {
        _status(QStringLiteral(
            "Meeting audio is silent. Check the selected app, Zoom output, and mute state."));
    }
}

QCoro::Task<void> DesktopInterviewService::_recoverNativeCapture() {
    if (!_active || _recoveringCapture) co_return;
    const qint64 gen = _generation;
    // A stop, pause or new start during a wait makes this recovery stale: it
    // must neither restart capture in the newer run nor touch its flag.
    const auto current = [this, gen] { return _active && _generation == gen; };
    _recoveringCapture = true;
    try {
        for (int attempt = 1; attempt <= 4 && current(); ++attempt) {
            _status(QStringLiteral("Recovering meeting audio (attempt %1)…").arg(attempt));
            // Waits 1, 2, 4 and 8 s before attempts 1 to 4, so 15 s of waiting in all.
            const Milliseconds backoff(std::min(1 << (attempt - 1), 8) * 1000);
            co_await _scope.guard(_clock->sleep(backoff));
            // The order matters: a newer generation owns the flag, so this coroutine leaves
            // without clearing it. If the same run is merely inactive, the break leads to the
            // reset at the end.
            if (_generation != gen) co_return;
            if (!_active) break;
            try {
                co_await _scope.guard(_capture->start(_audioSourceBundleId));
                if (_generation != gen) co_return;
                ++_captureReconnects;
                _captureSleepStop.reset();
                _lastAudibleAt.reset();
                _meetingBytes = 0;
                _audibleMeetingBytes = 0;
                _status(QStringLiteral("Meeting audio capture recovered"));
                _recoveringCapture = false;
                co_return;
            } catch (const toolkit::OwnerGone &) {
                throw;
            } catch (...) {
                if (_generation != gen) co_return;
                // A failed attempt is reported and the loop goes on to the next, longer wait.
                _error(std::current_exception());
            }
        }
        if (current()) {
            _status(
                QStringLiteral("Meeting audio could not recover. Recheck permissions and source."));
        }
    } catch (const toolkit::OwnerGone &) {
        throw;
    } catch (...) {
        if (_generation != gen) co_return;
        // Reached by errors from outside the capture start, such as from the sleep; these end the
        // recovery instead of using up another attempt.
        _error(std::current_exception());
    }
    _recoveringCapture = false;
}

ValueMap DesktopInterviewService::_diagnostics() const {
    const auto optionalInt = [](const std::optional<qint64> &v) { return v ? Value(*v) : Value(); };
    Value transcriptAt;
    Value transcriptAge;
    // Without a transcript both values stay empty rather than 0, so "none yet" differs from "just
    // now". The age is cut to whole milliseconds: 1234567 microseconds become 1.234 s.
    if (_lastTranscriptAt) {
        transcriptAt = isoLocal(*_lastTranscriptAt);
        const auto age = std::chrono::duration_cast<Milliseconds>(_now() - *_lastTranscriptAt);
        transcriptAge = static_cast<double>(age.count()) / 1000.0;
    }
    return ValueMap{
        {QStringLiteral("meetingFramesReceived"), _meetingFramesReceived},
        {QStringLiteral("meetingFramesSent"), _meetingFramesSent},
        {QStringLiteral("meetingFramesDropped"), _meetingFramesDropped},
        {QStringLiteral("speechReconnects"), _speechReconnects},
        {QStringLiteral("captureReconnects"), _captureReconnects},
        {QStringLiteral("liveAnswerConnected"), _liveSession.isConnected()},
        {QStringLiteral("liveAnswerReconnects"), _liveSession.reconnects()},
        {QStringLiteral("lastTranscriptAt"), transcriptAt},
        {QStringLiteral("lastTranscriptAgeSeconds"), transcriptAge},
        {QStringLiteral("lastTimeToFirstTokenMs"), optionalInt(_answers.lastTimeToFirstTokenMs())},
        {QStringLiteral("lastAnswerLatencyMs"), optionalInt(_answers.lastAnswerLatencyMs())},
        {QStringLiteral("interviewerConnected"), _interviewer.connected},
        {QStringLiteral("candidateConnected"), _candidate.connected},
    };
}

void DesktopInterviewService::_publishDiagnostics() {
    // The map is built only when a run is active and someone listens.
    if (_active && onDiagnostics) onDiagnostics(_diagnostics());
}
