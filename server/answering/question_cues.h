#pragma once

#include "question_text.h"

#include <QString>

#include <vector>

// Where a turn's normalised words put something to the candidate: requests,
// wishes, interrogatives, inversions, tags and a final question mark, each
// with where it stands and how plainly it is addressed.
namespace server::judging {

enum class CueKind { Request, Indirect, Wh, Inverted, Tag, QuestionMark };

struct Cue {
    CueKind kind;
    qsizetype at;      // first word of the cue
    const char *name;  // fixed text, safe to log
    bool strong;       // clearly put to the candidate
};

// Every cue in the words (joined: the same words, one space apart), but none
// inside text being read out.
std::vector<Cue> findCues(const Words &words, const QString &joined, bool questionMark);

// Index of the word at a character offset of the space-joined words.
qsizetype wordAt(const QString &joined, qsizetype offset);
// Whether words [from, to) speak to the candidate ("you", "your").
bool addressesCandidate(const Words &words, qsizetype from, qsizetype to);
// Where the sentence that contains index i starts, and where it ends.
qsizetype sentenceStart(const Words &words, qsizetype i);
qsizetype sentenceEnd(const Words &words, qsizetype i);
// True for positions where a sentence's own words begin: after a boundary and
// any opening markers ("okay so", "got it thank you").
std::vector<bool> onsets(const Words &words);

}  // namespace server::judging
