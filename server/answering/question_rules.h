#pragma once

#include "question_context.h"
#include "question_cues.h"
#include "question_judge.h"

#include <QString>

#include <vector>

// The question judge's rules: the verdict the cues, their vetoes and the
// turn before give, and whether that verdict stands without the model.
namespace server::judging {

// What the rules make of a turn, with what they saw, for the model.
struct RulesOutcome {
    QuestionJudge::Verdict verdict;
    Words words;
    std::vector<bool> afterComma;  // beside words: a comma came before the word
    std::vector<Cue> cues;
    // The rules' verdict stands on its own: nothing to answer in an empty or
    // too short turn, nor in meeting talk ("can you hear me", "do you mind if
    // i share my screen").
    bool settled = false;
};

RulesOutcome applyRules(const QString &text);
// The turn before settles what the turn's own words leave open.
void weighContext(RulesOutcome &rules, QuestionContext::Before context);

}  // namespace server::judging
