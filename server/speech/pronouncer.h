#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace server {

// Pronunciations in the decoder's phones (the CMU set without stress) for
// words its dictionary lacks: tool and employer names, surnames. flite's
// letter-to-sound rules and its CMU lexicon give them through its "t2p"
// program, whose phone set is the CMU one in lower case with stress digits
// and the reduced vowel "ax"; a hand-written rule would mishear far more
// names. Words are sent in one run, each as a sentence of its own so that a
// pause ("pau") parts their phones.
namespace pronouncer {

// Whether the phonemiser is installed.
bool available();

// The words that could be pronounced, each with its phones ("K AH B ER N
// IY T S"); the others are left out. Waits at most timeoutMs for the
// phonemiser; on time-out or failure the result is empty.
QHash<QString, QString> pronounce(const QStringList &words, int timeoutMs = 3000);

// One phonemiser line (phones parted by "pau") as phone strings, one per
// group, in the decoder's phone set; a group with a phone outside it is
// empty.
QStringList decoderPhones(const QString &t2pOutput);

}  // namespace pronouncer

}  // namespace server
