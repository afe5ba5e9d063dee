#pragma once

#include <QString>
#include <QStringList>

namespace server {

// Written text as the words a listener hears and the recogniser spells them:
// lower case, digits spoken ("2019" is "twenty nineteen", "3.5" "three point
// five"), "C++" "c plus plus", a short all-capital acronym spelled out
// ("AWS" is "a w s"), and no punctuation but the apostrophe inside a word.
// The interview language model is counted on these words, and the words a
// session's documents add to the dictionary come from them too.
namespace spoken_words {

QStringList words(const QString &text);

// The words of one number below a million as people say it; a year-like
// number (1100 to 2099) in two halves ("nineteen oh five", "fifteen
// hundred", "twenty nineteen"), but "two thousand five".
QStringList number(qint64 value);

}  // namespace spoken_words

}  // namespace server
