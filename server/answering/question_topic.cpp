/*
 * Sorts an interview question into a topic and supplies the words that mark a resume line as a
 * fitting story for it. The question is tried against an ordered list of patterns, and the first
 * that matches decides. The person it names is found separately, and topic and person together
 * choose the story words. Nothing is kept between calls except tables built on first use.
 */
#include "question_topic.h"

#include <QRegularExpression>

#include <array>
#include <utility>

namespace server::question_topic {

namespace {

using Re = QRegularExpression;

// The plural s stands outside the capture group, so group 1 is the singular: "customers" gives
// "customer". The word boundaries keep "user" out of "username".
const Re &personPattern() {
    static const Re p(
        QStringLiteral("\\b(patient|customer|parent|client|stakeholder|guest|student|pupil|"
                       "colleague|manager|supplier|contractor|resident|relative|family|"
                       "tenant|caller|member of the public|passenger|diner|haulier|driver|"
                       "user|boss)s?\\b"),
        Re::CaseInsensitiveOption);
    return p;
}

}  // namespace

// Patterns are searched for anywhere in the question, so "fail" also finds "failure", and moving a
// row changes the topic of a question that fits two. For "How do you deal with a difficult
// colleague under pressure?" the difficult-person row lacks "colleague", so the conflict row wins
// before the pressure row is tried.
QuestionTopic of(const QString &question) {
    // The patterns are in lower case and carry no case option, so matching depends on this step.
    // The table size is spelled out as 12 and must grow with each added row, or the code will not
    // compile.
    const auto q = question.toLower();
    // First match wins: "questions for us" before anything with "you", a
    // difficult person before conflict ("a difficult colleague" is conflict).
    static const std::array<std::pair<QuestionTopic, Re>, 12> topics{{
        {QuestionTopic::QuestionsForUs,
         Re(QStringLiteral("(any|have you got|do you have)( \\w+)? questions? (for|to ask) "
                           "(us|me)|anything you(?:'d| would) like to ask|what would you like "
                           "to (ask|know) (about|of) (us|the role)"))},
        {QuestionTopic::SalaryNotice,
         Re(QStringLiteral("salary|pay (expectation|range)|expected pay|how much .*(earn|paid)|"
                           "notice (period)?|when (could|can) you start|start date|"
                           "compensation|day rate|hourly rate"))},
        {QuestionTopic::Availability,
         Re(QStringLiteral("willing to (travel|work|relocate|commute|do)|able to (travel|work "
                           "(shifts|nights|weekends))|open to (travel|a few|working|shift|"
                           "relocat)|(night|weekend|rotating|early|late) shifts?|on-?call|"
                           "call-?outs?|on site|relocat|travel (for|to|when)|work weekends|"
                           "availability|flexible (with|about) (hours|shifts)"))},
        {QuestionTopic::FiveYears,
         Re(QStringLiteral("(five|5|ten|10|few|three|3) years|long[- ]term (goal|plan)|"
                           "career (goal|plan)s?|where do you see yourself"))},
        {QuestionTopic::WhyLeave,
         Re(QStringLiteral("why (are you|did you|do you want to|would you) (leav|look|mov|"
                           "want to leave)|reason for leaving|leaving your (current|last)|"
                           "why (the|a) (change|move)"))},
        {QuestionTopic::Weakness,
         Re(QStringLiteral("weakness|area(s)? (to|for|of) (improve|development)|"
                           "development area|what would you improve about yourself|"
                           "not (so )?good at"))},
        {QuestionTopic::Failure,
         Re(QStringLiteral("fail|mistake|went wrong|did not go|didn't go|got wrong|regret|"
                           "setback"))},
        {QuestionTopic::DifficultPerson,
         Re(QStringLiteral("(difficult|angry|upset|unhappy|demanding|challenging|awkward|"
                           "rude|aggressive|dissatisfied|worried|anxious|complain\\w*) "
                           "(situation with an? |\\w+ )?(patient|customer|parent|client|"
                           "stakeholder|guest|student|pupil|resident|relative|family|"
                           "supplier|contractor|passenger|diner|caller|member of the public|"
                           "haulier|driver|user)|(patient|customer|parent|client|stakeholder|"
                           "guest|relative)s? (who|that) (was|were|complain|disagree)|"
                           "complaint"))},
        {QuestionTopic::Conflict,
         Re(QStringLiteral("conflict|disagree|dispute|difficult (colleague|co-?worker|"
                           "manager|boss|team ?mate)|argument|clash|fell out|did not get on|"
                           "didn't get on"))},
        {QuestionTopic::Pressure,
         Re(QStringLiteral("pressure|deadline|stress|tight (time|schedule)|busy|rush|"
                           "juggl|competing priorities|short[- ]staffed|multiple tasks"))},
        {QuestionTopic::WhyJob,
         Re(QStringLiteral("why (do|would) you want (this|the|to work)|why (this|our) "
                           "(role|job|company|position|school|hospital|store|trust|firm|"
                           "team)|why us\\b|why here|why should we|what (interests|attracts|"
                           "draws) you|interest(ed)? in (this|the|our) (role|job|position)|"
                           "want to work (here|for us)"))},
        {QuestionTopic::Development,
         Re(QStringLiteral("(train|mentor|coach|develop)\\w* (others|new|junior|staff|"
                           "colleagues|people|someone|a team)|help(ed)? (someone|others|a "
                           "colleague) (grow|improve|learn)"))},
    }};
    for (const auto &[topic, pattern] : topics) {
        if (pattern.match(q).hasMatch()) return topic;
    }
    return QuestionTopic::None;
}

// Takes the leftmost person in the question, whatever the order in the pattern: "a pupil and a
// parent" gives "pupil". The result is lowered because storyWords() compares it with lower-case
// keys.
QString personNamed(const QString &question) {
    const auto m = personPattern().match(question);
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

// Entries may be fragments: "negotiat" covers "negotiated" and "negotiation" when looked for
// inside a line, as ranked() in ResumeMaterial does with its storyWords. A new entry should be
// checked for longer words that contain it.
QStringList storyWords(QuestionTopic topic, const QString &person) {
    switch (topic) {
        case QuestionTopic::Conflict:
            return {"disagree", "disagreement", "dispute",  "conflict",       "challenged",
                    "settled",  "negotiat",     "mediat",   "worked through", "disputed",
                    "argument", "resolved",     "proposal", "signed off"};
        case QuestionTopic::Pressure:
            return {"deadline", "early",   "peak",        "pressure", "urgent",   "same day",
                    "weeks",    "handed",  "christmas",   "covers",   "busy",     "shift",
                    "within",   "on time", "no downtime", "days",     "overnight"};
        case QuestionTopic::DifficultPerson: {
            QStringList words{"calmed", "angry",    "worried",  "anxious",   "complaint",
                              "upset",  "disputed", "refusing", "allergy",   "damaged",
                              "wait",   "family",   "concern",  "challenged"};
            // Skipped when no person was named, because an empty string is contained in every line
            // and would raise all scores alike.
            if (!person.isEmpty()) words.prepend(person);
            static const QList<std::pair<QString, QStringList>> kin{
                {"patient", {"patient", "family", "relative", "end-of-life", "carer"}},
                {"customer", {"customer", "complaint", "haulier", "shopper", "order"}},
                {"parent", {"parent", "son", "daughter", "family", "attendance"}},
                {"client", {"client", "customer", "contractor", "dispute"}},
                {"stakeholder", {"stakeholder", "budget holder", "team", "disputed"}},
                {"guest", {"guest", "diner", "allergy", "customer"}},
            };
            // A person without a row, such as "driver", keeps the general words and its own name.
            // A row may repeat a word already in the list, and ranked() adds 12 for each entry, so
            // with "customer" as the person a line containing that word earns 24.
            for (const auto &[who, more] : kin)
                if (who == person) words += more;
            return words;
        }
        case QuestionTopic::Development:
            return {"mentored",  "trained", "coached", "tutored", "taught",
                    "supported", "passed",  "became",  "new"};
        case QuestionTopic::Failure:
            return {"changed", "reviewing", "rebuilt", "fixing", "reorganis", "introduc"};
        default:
            return {};
    }
}

}  // namespace server::question_topic
