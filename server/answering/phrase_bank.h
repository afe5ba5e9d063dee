#pragma once

#include "candidate_trade.h"

#include <QString>
#include <QStringList>

namespace server {

// The sentences an answer puts around the candidate's own facts, by what
// they do in the answer and by trade. Each slot holds several ways of
// saying the same thing, so that the answers of one interview never repeat
// a sentence, and the trades hold their own, so that a nurse and an
// electrician do not sound alike. None of them states a fact about the
// candidate: facts come only from the resume.
namespace phrase_bank {

struct Context {
    Trade trade = Trade::General;
    QString people;     // "patients"
    QString workplace;  // "on the ward"
    QString title;      // the latest job title, or empty
    QString employer;   // the latest employer, or empty
};

QStringList conflictApproach(const Context &c);
QStringList pressureApproach(const Context &c);
QStringList developmentApproach(const Context &c);
QStringList difficultPersonApproach(const Context &c, const QString &person);
QStringList failureOpening(const Context &c);
QStringList lessons(const Context &c);
QStringList weaknesses(const Context &c);
QStringList weaknessRemedies(const Context &c);
QStringList fiveYears(const Context &c);
QStringList fiveYearsReasons(const Context &c);
QStringList whyLeave(const Context &c);
QStringList whyLeaveNext(const Context &c);
QStringList salary(const Context &c);
QStringList notice(const Context &c);
QStringList availability(const Context &c);
QStringList availabilityDetail(const Context &c);
// Two or three questions back to the interviewer, fitted to the trade.
QStringList questionsForUs(const Context &c);
QStringList questionsLeadIn(const Context &c);
// Said after a story, when it is short; never a claim about the past.
QStringList closings(const Context &c);
// How the candidate learns a tool they have not used.
QStringList learningATool(const Context &c);

}  // namespace phrase_bank

}  // namespace server
