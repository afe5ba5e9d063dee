/*
 * Composes answers to interview questions whose topic has been recognised, such as conflict,
 * salary or leaving a job. A dispatcher picks one routine by topic_, and the routine hands writer_
 * its sentences, mostly as lists of alternative wordings. Where a topic calls for evidence, the
 * routine takes the first achievement ranked for the question, records it in used_ and builds a
 * sentence from its place and clause. Some topics accept whatever ranks first, while others also
 * require a line containing one of the topic's story words.
 */
#include "answer_builder.h"

#include "answer_phrasing.h"

namespace server {

using namespace answer_phrasing;

// True means an answer was composed. On false nothing has been handed to writer_, so the caller
// can still build the answer another way.
bool AnswerBuilder::byTopic() {
    const auto person = question_topic::personNamed(request_.question);
    switch (topic_) {
        case QuestionTopic::Conflict:
            story(question_topic::storyWords(topic_, person),
                  phrase_bank::conflictApproach(context_), false);
            return true;
        case QuestionTopic::Pressure:
            // Pressure passes true: the best-ranked achievement will do even if its line has none
            // of the story words. The other three story topics pass false and insist on a matching
            // line.
            story(question_topic::storyWords(topic_, person),
                  phrase_bank::pressureApproach(context_), true);
            return true;
        case QuestionTopic::DifficultPerson:
            story(question_topic::storyWords(topic_, person),
                  phrase_bank::difficultPersonApproach(context_, person), false);
            return true;
        case QuestionTopic::Development:
            story(question_topic::storyWords(topic_, person),
                  phrase_bank::developmentApproach(context_), false);
            return true;
        case QuestionTopic::Failure:
            failure();
            return true;
        case QuestionTopic::Weakness:
            weakness();
            return true;
        case QuestionTopic::FiveYears:
            fiveYears();
            return true;
        case QuestionTopic::WhyLeave:
            whyLeave();
            return true;
        case QuestionTopic::SalaryNotice:
            salaryNotice();
            return true;
        case QuestionTopic::Availability:
            availability();
            return true;
        case QuestionTopic::QuestionsForUs:
            questionsForUs();
            return true;
        // These are listed by name and there is no default label, so a compiler's switch warning
        // can point out a topic that was added to the enum but not handled here.
        case QuestionTopic::WhyJob:
        case QuestionTopic::None:
            break;
    }
    return false;
}

namespace {

// Looks for substrings without regard to case, so an entry of two words such as "shift of" works
// like a single word. An empty list matches nothing.
bool tells(const ResumeMaterial::Achievement &a, const QStringList &storyWords) {
    for (const auto &word : storyWords)
        if (a.line.contains(word, Qt::CaseInsensitive)) return true;
    return false;
}

}  // namespace

void AnswerBuilder::story(const QStringList &storyWords, const QStringList &approach,
                          bool anyAchievement) {
    writer_.add(approach);
    const auto list = ranked(question_, storyWords);
    // A conflict question is not answered with an unrelated success: without
    // a line that tells such a story, the answer says how, not when.
    if (list.isEmpty() || (!anyAchievement && !tells(*list.first(), storyWords))) {
        // With no story to tell, the approach is offered a second time where the example would
        // have stood.
        writer_.add(approach);
        // What the resume does say about working with people backs it up.
        static const QStringList teamWords{"colleague", "staff",   "brigade",    "shift of",
                                           "mentored",  "trained", "supervised", "led",
                                           "coached",   "crew",    "operatives"};
        const auto team = ranked(question_, teamWords);
        // Carries its own leading space or is empty, so it can be appended to a sentence without a
        // check.
        const auto employer =
            context_.employer.isEmpty() ? QString() : QStringLiteral(" at ") + context_.employer;
        // Ranking first does not prove that a line is about teamwork, so its words are checked
        // again before it is quoted.
        if (!team.isEmpty() && tells(*team.first(), teamWords)) {
            const auto &a = *team.first();
            // used_ knows an achievement by its address and not by its text, so the object must
            // stay in place for as long as used_ is consulted.
            used_.insert(&a);
            // This phrase is joined directly to "I ", so it has to end in its own space or be
            // empty. It follows a colon or semicolon, hence the small first letter.
            const auto at = lowerFirst(material_.at(a));
            writer_.add({QStringLiteral("Working well with others is a big part of my job: ") + at +
                             QStringLiteral("I ") + a.clause,
                         QStringLiteral("I rely on good working relationships; ") + at +
                             QStringLiteral("I ") + a.clause});
        } else if (!context_.title.isEmpty()) {
            writer_.add({QStringLiteral("It is how I have worked as ") +
                             withArticle(context_.title) + employer,
                         QStringLiteral("That is the approach I take in my work as ") +
                             withArticle(context_.title) + employer});
        }
        for (int i = 0; i < 4; ++i) writer_.fill(phrase_bank::closings(context_));
        return;
    }
    // One achievement carries the whole story: its role is the situation,
    // its action what I did and its result what came of it.
    const auto &a = *list.first();
    used_.insert(&a);
    // A negative entry marks an achievement that belongs to no job; it must not be used as an
    // index into entries().
    if (a.entry >= 0) {
        const auto &e = material_.entries()[a.entry];
        writer_.add(
            {QStringLiteral("The situation was at ") +
                 (e.organisation.isEmpty() ? QStringLiteral("work") : e.organisation) +
                 (e.title.isEmpty() ? QString()
                                    : QStringLiteral(", where I was ") + withArticle(e.title)),
             QStringLiteral("The situation was from my time as ") + material_.role(e),
             QStringLiteral("The situation was one I met as ") + material_.role(e)});
    } else {
        writer_.add({QStringLiteral("A real example comes from outside my main jobs")});
    }
    const auto &outcome = a.outcome;
    // Action and result are told apart only when both are known. With either one empty the whole
    // clause is used, so no half of the achievement is lost.
    if (!outcome.result.isEmpty() && !outcome.action.isEmpty()) {
        writer_.add({QStringLiteral("What I did was this: I ") + outcome.action,
                     QStringLiteral("My part was clear: I ") + outcome.action,
                     QStringLiteral("I ") + outcome.action});
        // The first wording is the result as a sentence of its own and keeps its capital; the
        // other two place it after an introduction.
        writer_.add({outcome.result, QStringLiteral("The result: ") + lowerFirst(outcome.result),
                     QStringLiteral("In the end, ") + lowerFirst(outcome.result)});
    } else {
        writer_.add({QStringLiteral("What I did was this: I ") + a.clause,
                     QStringLiteral("My part was clear: I ") + a.clause,
                     QStringLiteral("I ") + a.clause});
    }
    writer_.fill(phrase_bank::lessons(context_));
    for (int i = 0; i < 4; ++i) writer_.fill(phrase_bank::closings(context_));
}

void AnswerBuilder::failure() {
    writer_.add(phrase_bank::failureOpening(context_));
    // What was put right is on the resume; what went wrong before it is the
    // candidate's to tell, so the answer names the change and its lesson.
    const auto words = question_topic::storyWords(topic_, {});
    const auto list = ranked(question_, words);
    // An achievement is quoted only if it contains one of the topic's words. Otherwise the opening
    // and the lesson carry the answer, and no unrelated success is presented as a failure.
    if (!list.isEmpty() && tells(*list.first(), words)) {
        const auto &a = *list.first();
        used_.insert(&a);
        writer_.add({material_.at(a) +
                         QStringLiteral("things were not working as they should, "
                                        "so I ") +
                         a.clause,
                     QStringLiteral("One example: ") + lowerFirst(material_.at(a)) +
                         QStringLiteral("I ") + a.clause});
    }
    writer_.add(phrase_bank::lessons(context_));
    writer_.fill(phrase_bank::lessons(context_));
    writer_.fill(phrase_bank::closings(context_));
}

void AnswerBuilder::weakness() {
    writer_.add(phrase_bank::weaknesses(context_));
    writer_.add(phrase_bank::weaknessRemedies(context_));
    writer_.fill(phrase_bank::weaknessRemedies(context_));
    // Ranked by the question alone and used without a word check, since any strength can balance
    // the weakness.
    const auto list = ranked(question_);
    if (!list.isEmpty()) {
        const auto &a = *list.first();
        used_.insert(&a);
        writer_.add({QStringLiteral("On the other side, a strength I can point to: ") +
                         lowerFirst(material_.at(a)) + QStringLiteral("I ") + a.clause,
                     QStringLiteral("It has not held me back: ") + lowerFirst(material_.at(a)) +
                         QStringLiteral("I ") + a.clause});
    }
    writer_.fill(phrase_bank::closings(context_));
}

void AnswerBuilder::fiveYears() {
    writer_.add(phrase_bank::fiveYears(context_));
    writer_.add(phrase_bank::fiveYearsReasons(context_));
    // Borrows the story words of the Development topic, because the example is meant to show an
    // interest in growing. They only steer the ranking: the first achievement is used even if it
    // contains none of them.
    const auto list = ranked(question_, question_topic::storyWords(QuestionTopic::Development, {}));
    if (!list.isEmpty()) {
        const auto &a = *list.first();
        used_.insert(&a);
        writer_.add({QStringLiteral("I already enjoy that side of the work: ") +
                         lowerFirst(material_.at(a)) + QStringLiteral("I ") + a.clause,
                     QStringLiteral("It builds on what I do now; ") + lowerFirst(material_.at(a)) +
                         QStringLiteral("I ") + a.clause});
    }
    writer_.fill(phrase_bank::fiveYearsReasons(context_));
    writer_.fill(phrase_bank::closings(context_));
}

void AnswerBuilder::whyLeave() {
    writer_.add(phrase_bank::whyLeave(context_));
    writer_.add(phrase_bank::whyLeaveNext(context_));
    // No achievement is quoted in this answer, so used_ is left untouched.
    writer_.add(nextSteps());
    writer_.fill(phrase_bank::whyLeaveNext(context_));
    writer_.fill(phrase_bank::closings(context_));
}

// Nothing is filled in afterwards, which keeps the answer to the salary and the notice period.
void AnswerBuilder::salaryNotice() {
    writer_.add(phrase_bank::salary(context_));
    writer_.add(phrase_bank::notice(context_));
}

void AnswerBuilder::availability() {
    writer_.add(phrase_bank::availability(context_));
    writer_.add(phrase_bank::availabilityDetail(context_));
    writer_.fill(phrase_bank::availabilityDetail(context_));
}

void AnswerBuilder::questionsForUs() {
    writer_.add(phrase_bank::questionsLeadIn(context_));
    const auto questions = phrase_bank::questionsForUs(context_);
    // Each question on its own, in order: the interviewer hears two or three
    // questions, not one of them picked.
    for (const auto &question : questions) writer_.add({question});
}

}  // namespace server
