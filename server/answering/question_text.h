#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The question judge's reading of a turn as a speech service writes it, before
// any rule looks at it: lower-case words with contractions expanded,
// hesitations and stutters dropped and sound-alikes mended.
namespace server::judging {

// A sentence boundary in the word list; speech services punctuate little, so
// most turns have none and cues are looked for anywhere.
inline const QString kBoundary = QStringLiteral("|");

using Words = QStringList;

// The turn as lower-case words with contractions expanded, hesitations and
// stutters ("can you can you") dropped, and "|" at sentence punctuation;
// afterComma, when given, gets beside each word whether a comma came before it.
Words normalizedWords(const QString &text, std::vector<bool> *afterComma = nullptr);

// Removes opening fillers ("So, okay, tell me ...") from the original text.
QString dropLeadingFillers(QString text);

}  // namespace server::judging
