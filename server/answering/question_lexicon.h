#pragma once

#include <QHash>
#include <QLatin1StringView>
#include <QSet>
#include <QString>

// The question judge's word classes: the closed classes the rules read
// grammar by, numbers as a recogniser writes them, grammatical person, and
// the broad topics the model weighs words by.
namespace server::judging {

const QSet<QString> &auxiliaries();
const QSet<QString> &whWords();
const QSet<QString> &embeddedSubjects();
const QSet<QString> &invertedSubjects();
const QSet<QString> &determiners();
const QSet<QString> &discourseMarkers();
const QSet<QString> &statementSubjects();
const QSet<QString> &numberWords();
// Words that acknowledge or thank ("great", "fair", "cheers"): a turn with
// one asks for nothing more.
const QSet<QString> &acknowledgements();
// The grammatical person of a word ("you", "we", "i"), for telling who a turn
// is about; empty for other words.
QLatin1StringView person(const QString &word);
// A word's broad topic ("life", "call", "work", "tech", "aside"), if it has one.
const QHash<QString, QString> &topics();

}  // namespace server::judging
