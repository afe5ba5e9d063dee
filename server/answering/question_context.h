#pragma once

#include "question_judge.h"

#include <QLatin1StringView>
#include <QStringList>

namespace server {

// What the turn just before an interviewer's turn says about it. Only the
// candidate's side changes a verdict: after the candidate asked something the
// interviewer is most likely answering it, and a few words after the
// candidate's story ("and the result?") ask for more of it. An interviewer's
// turn before weighs like no turn at all, so that a turn reads the same
// whether the interviewer paused before it or not; the checks that follow an
// explanation ("is that clear") are told by their own words.
class QuestionContext {
public:
    // The turns looked at, the last ones; and the words of a turn read, its
    // last ones, since the candidate's question ends their turn, while a
    // story can run to thousands of words.
    static constexpr qsizetype kTurns = 3;
    static constexpr qsizetype kWordsRead = 60;
    // Fewer words than this and the candidate's turn is an aside ("sure",
    // "yes that's right"), not a story to follow up.
    static constexpr qsizetype kStoryWords = 8;

    enum class Before { Nothing, Interviewer, CandidateAsked, CandidateTold, CandidateBrief };

    static Before lastTurn(const TurnsBefore &before);
    static QLatin1StringView name(Before before);
    // The model's features for it: none where the candidate did not speak last.
    static QStringList features(Before before, const QStringList &turnFeatures);
};

}  // namespace server
