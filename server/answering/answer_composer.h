#pragma once

#include "answer_engine.h"

#include <QStringList>

namespace server {

// The built-in answer engine: deterministic and explainable. It retrieves the
// experience entries, skills and reference passages that share the most words
// with the question and fills first-person templates with them; behavioural
// questions get situation, action and result. It only ever names employers,
// titles, degrees and skills that appear in the profile or the references,
// because every such name it writes is copied from them.
class AnswerComposer : public AnswerEngine {
public:
    static constexpr int kMinWords = 80;
    static constexpr int kMaxWords = 180;

    enum class Kind { Introduction, Behavioural, Technical, Motivation, General };

    QCoro::Task<QString> answer(AnswerRequest request, DeltaSink onDelta) override;

    // The whole answer at once (what answer() streams).
    static QString compose(const AnswerRequest &request);
    static Kind classify(const QString &question);
    // The answer cut into growing prefixes at sentence ends, as streamed.
    static QStringList deltas(const QString &answer);
};

}  // namespace server
