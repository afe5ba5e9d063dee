#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace server {

struct ReferenceText {
    QString name;
    QString text;
};

// A sentence of the reference documents that an answer may quote, with its
// words as the composer compares them.
struct ReferencePassage {
    QString text;
    QSet<QString> terms;
};
using ReferencePassages = std::shared_ptr<const QList<ReferencePassage>>;

// A question of the session answered earlier, with the answer given.
struct PastTurn {
    QString question;
    QString answer;
};

struct AnswerRequest {
    // How many of the session's latest answers an engine is given: a whole
    // interview, so that no answer says again what an earlier one said.
    static constexpr int kRecentTurns = 30;

    QString question;  // cleaned by the question judge
    QJsonObject profile;
    QString studentName;
    QList<ReferenceText> references;  // the resume text first, then the references
    QList<PastTurn> recentTurns;      // the session's latest answers, oldest first
    // The references split into passages, once per session; when absent an
    // engine that needs them splits the references itself.
    ReferencePassages passages;
    // Where an engine says which numbered lines of the resume it used
    // (1-based), when the caller wants to know; the lines are checked to
    // exist before they are shown.
    std::shared_ptr<QList<int>> citedResumeLines;
};

// Produces the answer to an interview question. onDelta receives the whole
// answer so far each time it grows; the result is the final answer, which is
// also the last text given to onDelta.
class AnswerEngine {
public:
    using DeltaSink = std::function<void(const QString &answerSoFar)>;

    virtual ~AnswerEngine() = default;
    virtual QCoro::Task<QString> answer(AnswerRequest request, DeltaSink onDelta) = 0;
};

}  // namespace server
