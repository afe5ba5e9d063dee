#pragma once

#include "answer_engine.h"

#include <QJsonArray>
#include <QList>
#include <QString>

namespace server {

// The lines of the session's documents an answer drew on, so that the
// candidate can see where each fact came from. A line counts when the answer
// says four of its words in a row, or one of its fields of two words or more
// ("Royal Berkshire Hospital" of a job line); lines a model said it used
// count when they exist.
namespace answer_sources {

// Each source: "document" (its name), "line" (1-based, in the document's
// text as stored) and "text" (the line).
QJsonArray of(const QString &answer, const QList<ReferenceText> &documents,
              const QList<int> &citedResumeLines = {});
// The resume's lines as numbered for a model ("1: …"); the numbers are the
// ones of() reports.
QString numberedLines(const QString &text);

}  // namespace answer_sources

}  // namespace server
