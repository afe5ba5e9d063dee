// The texts the session screens show: durations, failures and the audio
// diagnostics block.

#include "interview_session_model.h"

#include "protocol/desktop_audio_protocol.h"

#include "src/platform/platform_texts.h"
#include "src/services/app_error.h"

#include <QRegularExpression>

#include <cmath>

using toolkit::Value;

// --- Texts ---

QString InterviewSessionModel::_durationLabel(qint64 seconds) {
    // Negative durations count as zero. Minutes are not split into hours and seconds are padded to
    // two digits, so 125 gives "2m 05s" and 3700 gives "61m 40s".
    const qint64 value = std::max<qint64>(0, seconds);
    return QString::number(value / 60) + QStringLiteral("m ") +
           QStringLiteral("%1").arg(value % 60, 2, 10, QLatin1Char('0')) + QStringLiteral("s");
}

// An exception is first turned into text, so that thrown errors and plain messages go through the
// same table of friendly wordings in the other overload.
QString InterviewSessionModel::_friendlyError(const std::exception_ptr &error) {
    return _friendlyError(AppError::describe(error));
}

QString InterviewSessionModel::_friendlyError(const QString &text) {
    // Static, so the pattern is compiled once. The caret ties it to the start of the text, so just
    // one leading prefix goes: "Bad state: no device" becomes "no device", while the same words
    // further on are kept.
    static const QRegularExpression prefix(QStringLiteral("^(Exception|Bad state):\\s*"));
    QString cleaned = text;
    cleaned.remove(prefix);
    const QString pressAgain =
        QStringLiteral("Free beta access was just enabled. Please press Start again.");
    const QString permissions = appPlatformText(appPlatformTexts.permissionsRequiredAdvice);
    const QString systemAudio = appPlatformText(appPlatformTexts.systemAudioStartFailedAdvice);
    // The rows are tried from top to bottom and the first needle found wins, so a text that holds
    // two of them gets the message of the upper row. Put a more specific needle above a more
    // general one.
    const QList<std::pair<QLatin1String, QString>> table{
        {QLatin1String("Session authorization is required"),
         QStringLiteral("Your session could not be authorized. Please sign out, sign in with "
                        "Google again, and retry.")},
        {QLatin1String("Add at least 30 interview minutes"), pressAgain},
        {QLatin1String("Interview time is paused or exhausted"), pressAgain},
        {QLatin1String("Audio permissions are required"), permissions},
        {QLatin1String("Microphone and system-audio permissions"), permissions},
        {QLatin1String(protocol::desktop_audio::error::kSystemAudioStartFailed), systemAudio},
        {QLatin1String("user declined TCCs"), systemAudio},
        {QLatin1String("screen recording permission"), systemAudio},
        {QLatin1String("Null check operator used on a null value"),
         QStringLiteral("A background interview task restarted safely. Please press Start "
                        "again.")},
    };
    for (const auto &[needle, message] : table) {
        // The search is case sensitive and finds the needle anywhere in the text, so extra words
        // around it do no harm, but a change of wording or capitals at the source ends the match.
        if (cleaned.contains(needle)) return message;
    }
    // Text that fits no row is shown as it came, less the prefix; an empty text stays empty.
    return cleaned;
}

// Each line is put together from the diagnostics map through four small readers, one per kind of
// value. The keys must match those the map is filled with, as a misspelt key is not reported and
// just shows the fallback wording.
QString InterviewSessionModel::_diagnosticsText() const {
    const auto flag = [this](const char *key) {
        // Whatever does not equal a true value reads as false, so such an entry shows as
        // "starting", "no", "connecting" or "reconnecting".
        return _diagnostics.value(QString::fromLatin1(key)) == Value(true);
    };
    const auto count = [this](const char *key) {
        const Value &value = _diagnostics.value(QString::fromLatin1(key));
        // A null count is shown as 0, so the line keeps its shape before the first figures arrive.
        return value.isNull() ? QStringLiteral("0") : value.describe();
    };
    const auto seconds = [this](const char *key) {
        return _diagnosticSeconds(_diagnostics.value(QString::fromLatin1(key)));
    };
    const auto millis = [this](const char *key) {
        return _diagnosticMillis(_diagnostics.value(QString::fromLatin1(key)));
    };
    const QStringList lines{
        QStringLiteral("Source: ") + _selectedAudioSourceName(),
        QStringLiteral("Capture: ") +
            (flag("captureRunning") ? QStringLiteral("running") : QStringLiteral("starting")) +
            QStringLiteral("  · Meeting frame age: ") + seconds("systemAudioSecondsSinceFrame"),
        QStringLiteral("Microphone frame age: ") + seconds("microphoneSecondsSinceFrame"),
        QStringLiteral("Detected: meeting ") +
            (flag("systemAudioDetected") ? QStringLiteral("yes") : QStringLiteral("no")) +
            QStringLiteral(" · microphone ") +
            (flag("microphoneDetected") ? QStringLiteral("yes") : QStringLiteral("no")),
        QStringLiteral("Frames: received ") + count("meetingFramesReceived") +
            QStringLiteral(" · sent ") + count("meetingFramesSent") +
            QStringLiteral(" · dropped ") + count("meetingFramesDropped"),
        QStringLiteral("STT: ") +
            (flag("interviewerConnected") ? QStringLiteral("connected")
                                          : QStringLiteral("connecting")) +
            QStringLiteral(" · reconnects ") + count("speechReconnects"),
        QStringLiteral("Capture recoveries: ") + count("captureReconnects") +
            QStringLiteral(" · live answers: ") +
            (flag("liveAnswerConnected") ? QStringLiteral("connected")
                                         : QStringLiteral("reconnecting")),
        QStringLiteral("Last transcript: ") + seconds("lastTranscriptAgeSeconds") +
            QStringLiteral(" · first answer text: ") + millis("lastTimeToFirstTokenMs") +
            QStringLiteral(" · complete answer: ") + millis("lastAnswerLatencyMs"),
    };
    // The separator goes between the entries only, so the block has no line break at its end.
    return lines.join(QLatin1Char('\n'));
}

QString InterviewSessionModel::_diagnosticSeconds(const Value &value) {
    // The type is checked before the number is read. NaN needs a test of its own, because NaN < 0
    // is false and it would otherwise get through to the label.
    if (!value.isNumber() || value.toDouble() < 0 || std::isnan(value.toDouble()))
        return QStringLiteral("no frame yet");
    // One decimal is kept: 2.34 becomes "2.3s".
    return QString::number(value.toDouble(), 'f', 1) + QStringLiteral("s");
}

QString InterviewSessionModel::_diagnosticMillis(const Value &value) {
    if (!value.isNumber()) return QStringLiteral("not measured");
    // The fraction is cut off, not rounded, so 849.9 becomes "849ms".
    return QString::number(static_cast<qint64>(std::trunc(value.toDouble()))) +
           QStringLiteral("ms");
}
