#include "recent_turns.h"

#include "answering/question_context.h"

#include <algorithm>

namespace server {

TurnsBefore RecentTurns::before(const QString &sessionId, const QList<TurnRecord> &candidateTurns,
                                qint64 nowMs) const {
    QList<Said> said = interviewer_.value(sessionId);
    // The store gives the session's turns in the order they were recorded.
    int taken = 0;
    for (auto it = candidateTurns.crbegin();
         it != candidateTurns.crend() && taken < QuestionContext::kTurns; ++it) {
        if (it->speaker != Speaker::Candidate || it->createdAtMs > nowMs - kHeldMs) continue;
        said.append({{Speaker::Candidate, it->text}, it->createdAtMs});
        ++taken;
    }
    said.removeIf([nowMs](const Said &s) { return s.atMs < nowMs - kWindowMs; });
    std::stable_sort(said.begin(), said.end(),
                     [](const Said &a, const Said &b) { return a.atMs < b.atMs; });
    TurnsBefore out;
    for (auto i = std::max<qsizetype>(0, said.size() - QuestionContext::kTurns); i < said.size();
         ++i)
        out.append(said[i].turn);
    return out;
}

void RecentTurns::addInterviewer(const QString &sessionId, const QString &text, qint64 nowMs) {
    // Nothing is kept longer than it can serve: the words of a session that
    // has gone quiet leave memory with the next turn of any session.
    interviewer_.removeIf([nowMs](const QHash<QString, QList<Said>>::iterator &it) {
        return it.value().last().atMs < nowMs - kWindowMs;
    });
    if (!interviewer_.contains(sessionId) && interviewer_.size() >= kSessions) interviewer_.clear();
    auto &turns = interviewer_[sessionId];
    turns.append({{Speaker::Interviewer, text}, nowMs});
    if (turns.size() > QuestionContext::kTurns) turns.removeFirst();
}

}  // namespace server
