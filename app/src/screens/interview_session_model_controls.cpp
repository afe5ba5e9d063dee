// The candidate's own controls on a running session and the review of the
// most recent interview after it ends.

#include "interview_session_model.h"

bool InterviewSessionModel::canAskManually() const {
    return _running && !_paused && !_sessionBusy;
}

void InterviewSessionModel::answerNow() {}

void InterviewSessionModel::askTyped(const QString &) {}

void InterviewSessionModel::dismissLiveAnswer() {}

QCoro::Task<void> InterviewSessionModel::loadLastInterview() {
    co_return;
}

QCoro::Task<void> InterviewSessionModel::saveLastInterview() {
    co_return;
}

void InterviewSessionModel::clearLastInterview() {
    _lastInterview.reset();
    _markDirty();
}

QString InterviewSessionModel::lastInterviewMarkdown(const LastInterview &) {
    return {};
}
