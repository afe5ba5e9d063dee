#pragma once

#include <QString>
#include <QStringList>

namespace server {

// The words of a session's own documents that an interviewer is likely to
// say and a general model is likely to mishear: the names of employers,
// tools, people and places, and acronyms, as spoken words (see
// spoken_words). A name is what the text writes with a capital letter other
// than at the start of a sentence, with a digit or a symbol in it ("C++",
// "S3"), or in mixed case ("PostgreSQL", "iOS").
namespace session_vocabulary {

// Distinct words, most frequent first, at most `limit` of them.
QStringList termsOf(const QStringList &documentTexts, int limit = 400);

}  // namespace session_vocabulary

}  // namespace server
