#pragma once

#include "answering/question_judge.h"
#include "storage/store.h"

#include <QHash>
#include <QList>
#include <QString>

namespace server {

// The turns just before an interviewer's turn, as the question route gives
// them to the judge: the candidate's turns as the store holds them and the
// interviewer's turns as this route received them. Kept in memory only, a
// few per session: they serve the next verdict, not the record.
class RecentTurns {
public:
    // Older turns are no longer "just before": a candidate's story ends a
    // few seconds before the interviewer's follow-up reaches the server.
    static constexpr qint64 kWindowMs = 120'000;
    // The client holds an interviewer's turn this long for its continuation
    // before sending it, so a candidate's turn recorded within it came after.
    static constexpr qint64 kHeldMs = 1'400;
    static constexpr int kSessions = 256;

    // The turns before an interviewer's turn arriving now, oldest first.
    TurnsBefore before(const QString &sessionId, const QList<TurnRecord> &candidateTurns,
                       qint64 nowMs) const;
    void addInterviewer(const QString &sessionId, const QString &text, qint64 nowMs);

private:
    struct Said {
        EarlierTurn turn;
        qint64 atMs = 0;
    };
    QHash<QString, QList<Said>> interviewer_;  // by session id, the last few
};

}  // namespace server
