// What the setup screen reads at a glance: the first thing that still blocks
// Start and the summary of the session that just ended.

#include "interview_session_model.h"

std::optional<QString> InterviewSessionModel::startBlocker() const {
    if (_starting || canStart()) return std::nullopt;
    // The order of the screen, top to bottom: wallet, audio access, documents.
    if (_walletLoading) return QStringLiteral("Loading your wallet…");
    if (_balanceSeconds < 1) return QStringLiteral("Buy interview minutes to start");
    if (!_microphoneGranted) {
        return _checkingPermissions ? QStringLiteral("Checking microphone access…")
                                    : QStringLiteral("Allow the microphone to start");
    }
    if (!_resumeFile) return QStringLiteral("Add your resume to start");
    return std::nullopt;
}

QString InterviewSessionModel::sessionSummaryText(const SessionSummary &summary) {
    const qint64 minutes = (summary.usedSeconds + 30) / 60;
    const QString used = summary.usedSeconds < 60 ? QStringLiteral("under a minute used")
                                                  : QStringLiteral("%1 min used").arg(minutes);
    const QString answered =
        summary.questionsAnswered == 0 ? QStringLiteral("no questions answered")
        : summary.questionsAnswered == 1
            ? QStringLiteral("1 question answered")
            : QStringLiteral("%1 questions answered").arg(summary.questionsAnswered);
    return QStringLiteral("Interview ended · %1 · %2").arg(used, answered);
}

void InterviewSessionModel::dismissSessionSummary() {
    if (!_lastSessionSummary) return;
    _lastSessionSummary.reset();
    _markDirty();
}

void InterviewSessionModel::setLastInterviewForTesting(std::optional<LastInterview> interview) {
    _lastInterview = std::move(interview);
    _markDirty();
}

void InterviewSessionModel::_recordSessionSummary() {
    // Counted from the history, which keeps the latest kMaxHistory exchanges:
    // a longer session is summed up as that many.
    _lastSessionSummary =
        SessionSummary{_sessionConsumedSeconds, static_cast<int>(_history.size())};
}
