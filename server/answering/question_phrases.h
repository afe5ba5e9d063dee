#pragma once

#include <QRegularExpression>

#include <vector>

// The question judge's phrase tables: each a list of patterns, matched at
// word boundaries in a turn's normalised words joined by spaces, with a fixed
// name that is safe to log. Where each table is used and why is said beside
// it in the source.
namespace server::judging {

struct Phrase {
    QRegularExpression pattern;
    const char *name;
};

// Cues: requests put to the candidate, those that count only where a
// sentence starts, statements that expect a confirmation, and the
// interviewer's wish or curiosity.
const std::vector<Phrase> &requestPhrases();
const std::vector<Phrase> &onsetRequestPhrases();
const std::vector<Phrase> &confirmingPhrases();
const std::vector<Phrase> &indirectPhrases();
// Vetoes: talk about the call, what the interviewer asks about the meeting
// itself, the words about the call that are a topic of the candidate's work,
// small talk, rhetorical questions and asides.
const std::vector<Phrase> &logisticsPhrases();
const std::vector<Phrase> &meetingPhrases();
const std::vector<Phrase> &workTopicPhrases();
const std::vector<Phrase> &smallTalkPhrases();
const std::vector<Phrase> &rhetoricalPhrases();
const std::vector<Phrase> &asidePhrases();

// The first phrase of the list that matches the joined words, or none.
const Phrase *firstMatch(const std::vector<Phrase> &phrases, const QString &joined);

}  // namespace server::judging
