#pragma once

#include <QString>
#include <QStringList>

namespace server {

// Turns resume lines into spoken first-person English. Resume bullets are
// written without a subject ("Led a team of five…", "Responsible for…",
// "Named top performer…"); the composer needs them as clauses that read
// correctly after "I", "I also" or "My task was", and needs the result of an
// achievement apart from the action that produced it.
namespace answer_phrasing {

// A verb phrase that follows "I": "led a team of five", "was named top
// performer", "worked on the billing dashboard". Empty for an empty line.
QString firstPersonClause(const QString &line);

// The same clause as a gerund phrase ("leading a team of five"), for "What
// I enjoy most is …"; empty when the clause does not start with a verb that
// can take that form.
QString gerundPhrase(const QString &clause);

// "cutting" → "cut", "consolidating" → "consolidated".
QString pastOfGerund(const QString &gerund);

// An achievement clause split into what was done and what came of it.
struct Outcome {
    QString action;  // clause after "I": "built the React storefront"
    QString result;  // whole sentence without the full stop: "It raised mobile conversion by 22%"
    QString metric;  // what moved: "mobile conversion"; empty when unclear
    bool metricDown = false;  // the metric was cut rather than raised
};
Outcome splitOutcome(const QString &clause);

// "a" or "an" for the word that follows, by sound for the common cases
// ("an MBA", "a UX Designer", "an Operations Manager").
QString article(const QString &nextWord);
QString withArticle(const QString &noun);
// "University of Leeds" → "the University of Leeds"; other names unchanged.
QString institutionName(const QString &name);

QString joinNames(const QStringList &names);
// First letter upper case, one full stop at the end, spaces tidied.
QString sentence(const QString &text);
QString lowerFirst(const QString &text);
// A skill as it reads inside a sentence: "Patient assessment" → "patient
// assessment", while "Google Classroom", "IV cannulation", "Go" or "SAP"
// keep the capitals the resume gives them. A single capitalised word may be
// a product's name, so only a phrase whose later words are all lower case
// is taken for an ordinary one.
QString midSentence(const QString &skill);
int wordCount(const QString &text);
// The year a range such as "Jan 2021 – Present" starts or ends in.
QString startYear(const QString &dates);
QString endYear(const QString &dates);
bool isCurrent(const QString &dates);

}  // namespace answer_phrasing

}  // namespace server
