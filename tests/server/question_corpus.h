#pragma once

#include "answering/question_judge.h"

#include <QList>
#include <QString>

namespace servertest {

// One labelled interviewer turn of the question corpus.
struct CorpusTurn {
    bool question = false;  // deserves an answer
    QString form;           // "wh", "indirect", "logistics", ...
    QString text;
    // The turn said just before it, when it matters: none, or one turn.
    server::TurnsBefore before;
};

// Reads "question_corpus_<part>.tsv" ("tuning" or "heldout") from the test
// data folder; an empty list when the file cannot be read or has a bad line.
QList<CorpusTurn> loadQuestionCorpus(const QString &part);

}  // namespace servertest
