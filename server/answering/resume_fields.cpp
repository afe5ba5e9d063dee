/*
 * Reads the parts of a resume that vary by trade with word lists and regular expressions, keeping
 * no state beyond patterns compiled on first use. jobFields() drops the title and pay grade, sets
 * one unit aside, then picks the employer from what remains. The line tests do not depend on it
 * and look at one line at a time.
 */
#include "resume_fields.h"

#include <QRegularExpression>

namespace server::resume_fields {

namespace {

using Re = QRegularExpression;

// Words that make a fragment an employer's name across trades: hospitals and
// trusts, schools, shops and firms, councils and contractors.
const Re &employerWords() {
    static const Re p(
        QStringLiteral(
            "\\b(hospital|trust|nhs|clinic|surgery|practice|hospice|care home|health|"
            "academy|school|college|university|nursery|tuition|council|authority|ministry|"
            "inc|ltd|llc|llp|plc|gmbh|limited|group|company|corporation|co|partners|"
            "contractors|services|solutions|logistics|distribution|foods|retail|stores|"
            "bank|studio|agency|consulting|hotel|restaurant|kitchen)\\b\\.?"),
        Re::CaseInsensitiveOption);
    return p;
}

// A part of an employer: "Acute Medical Unit", "Ward 7", "Finance",
// "Maths Department".
const Re &unitWords() {
    // The first alternative is anchored, so "Finance" counts as a unit only as the whole fragment,
    // while "unit" or "department" counts anywhere in it.
    static const Re p(
        QStringLiteral("^(?:ward\\s+\\w+|finance|accounts|hr|it|operations|sales|marketing|"
                       "procurement|payroll|theatres?|a&e|icu|itu)$|\\b(unit|ward|department|"
                       "dept|division|directorate|team|faculty)\\b"),
        Re::CaseInsensitiveOption);
    return p;
}

const Re &yearAtEnd() {
    static const Re p(QStringLiteral("[,(\\s–—-]*\\(?(?:19|20)\\d{2}\\)?\\s*$"));
    return p;
}

}  // namespace

bool isGrade(const QString &fragment) {
    static const Re p(QStringLiteral("^(?:nhs\\s+)?(?:afc\\s+)?(?:band|grade|level|scale|"
                                     "pay\\s+band)\\s*\\w{1,3}$|^(?:m|u|l)p[rs]?\\s?\\d$"),
                      Re::CaseInsensitiveOption);
    return p.match(fragment.trimmed()).hasMatch();
}

// For "Reading", "Acute Medical Unit", "Royal Berkshire Hospital" the unit is set aside, and the
// hospital beats the earlier "Reading" because it holds an employer word. An empty list leaves
// unit and organisation empty.
JobFields jobFields(const QStringList &fragments, const QString &title) {
    JobFields out;
    out.title = title;
    QStringList rest;
    for (const auto &fragment : fragments) {
        if (fragment == title || isGrade(fragment)) continue;
        // An employer word outweighs a unit word, so "Facilities Services Division" stays a
        // candidate for employer instead of becoming the unit.
        if (out.unit.isEmpty() && unitWords().match(fragment).hasMatch() &&
            !employerWords().match(fragment).hasMatch()) {
            out.unit = fragment;
            continue;
        }
        rest << fragment;
    }
    for (const auto &fragment : rest) {
        if (employerWords().match(fragment).hasMatch()) {
            out.organisation = fragment;
            return out;
        }
    }
    // Without a telling word, the employer comes first and a town, if any,
    // after it.
    if (!rest.isEmpty()) out.organisation = rest.first();
    return out;
}

bool isQualificationLine(const QString &line) {
    static const Re p(
        QStringLiteral("\\b(certificate|certification|certified|licen[cs]e|card|registration|"
                       "registered|accredited|chartered|award in|level \\d|\\d+(?:st|nd|rd|th) "
                       "edition|cscs|ecs|smsts|sssts|ipaf|pasma|cpcs|nebosh|iosh|cima|acca|aca|"
                       "cpa|nmc|hcpc|qts|first aid|life support)\\b"),
        Re::CaseInsensitiveOption);
    // The limit of 12 words keeps out long sentences that merely mention a card or a licence.
    return p.match(line).hasMatch() && line.split(u' ', Qt::SkipEmptyParts).size() <= 12;
}

QString qualificationText(const QString &line) {
    auto text = line.trimmed();
    // The pattern also takes the separators before the year, so "First Aid Certificate, 2018"
    // loses ", 2018" whole; a line holding just a year becomes empty.
    text.remove(yearAtEnd());
    while (text.endsWith(u',') || text.endsWith(u'.')) text.chop(1);
    return text.trimmed();
}

bool isBoilerplate(const QString &line) {
    static const Re p(QStringLiteral("\\b(?:available|provided|supplied)\\s+(?:on|upon)\\s+"
                                     "request\\b|^references?\\s*[:–—-]?\\s*$"),
                      Re::CaseInsensitiveOption);
    return p.match(line).hasMatch();
}

}  // namespace server::resume_fields
