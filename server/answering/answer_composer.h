#pragma once

#include "answer_engine.h"

#include <QStringList>

namespace server {

// The built-in answer engine: deterministic and explainable, and what every
// user meets first and whenever the language model is down. It answers by
// question type with the candidate's own material: the experience entries,
// achievements, skills and education of the profile and the passages of the
// reference documents. Every name it says (employer, title, degree, skill,
// project) is copied from those, so it never invents one; the sentences
// around them come from a bank of first-person phrasings fitted to the
// candidate's trade. No sentence of an earlier answer of the session is said
// again while there is anything else to say; when a short resume runs out,
// the answer keeps clear of fewer of them, and at worst repeats, but there
// is always an answer.
class AnswerComposer : public AnswerEngine {
public:
    static constexpr int kMinWords = 80;
    static constexpr int kMaxWords = 180;
    // Answers whose sentences are not repeated: all the session's latest
    // that the request carries.
    static constexpr int kRecentAnswers = AnswerRequest::kRecentTurns;

    enum class Kind {
        Introduction,    // tell me about yourself
        Behavioural,     // a time when…: situation, action, result
        Motivation,      // why here, why this role, what next
        Strengths,       // strengths and weaknesses
        ExperienceWith,  // have you worked with X
        Technical,       // how would you design / approach / explain
        General,
    };

    QCoro::Task<QString> answer(AnswerRequest request, DeltaSink onDelta) override;

    // The whole answer at once (what answer() streams).
    static QString compose(const AnswerRequest &request);
    static Kind classify(const QString &question);
    // X of "have you worked with X?", as the interviewer said it.
    static QString subjectOf(const QString &question);
    // The answer cut into growing prefixes at sentence ends, as streamed.
    static QStringList deltas(const QString &answer);
    // The passages of the reference documents (every text but the first,
    // which is the resume) that an answer could quote. Slow for long
    // documents: the caller does it once per session, off the event loop.
    static QList<ReferencePassage> passagesOf(const QList<ReferenceText> &references);
};

}  // namespace server
