/*
 * Builds the stock sentences of an interview answer, one list of wordings for each purpose, by
 * splicing a Context into fixed text. The helpers in the unnamed namespace turn the trade into
 * short phrases and the job title into a role, and the public functions drop these, along with the
 * Context's own people, workplace and employer, into their sentences. Nothing here picks a
 * sentence or remembers which ones were used, so both are left to the caller. Apart from the
 * questions for the interviewer, the sentences carry no closing punctuation.
 */
#include "phrase_bank.h"

#include "answer_phrasing.h"

namespace server::phrase_bank {

namespace {

// Each literal has to become a QString before it is joined, because C++ has no + for two plain
// char pointers. Reading it as UTF-8 lets a sentence hold accents or typographic quotes.
QString s(const char *text) {
    return QString::fromUtf8(text);
}

// A noun phrase that fits after a preposition, as in "the going rate for ..." or "grown from ...".
// It brings its own article or "this", so the sentence around it must not add one.
QString role(const Context &c) {
    return c.title.isEmpty() ? s("this kind of role")
                             : answer_phrasing::withArticle(c.title) + s(" role");
}

// What each trade is judged on, for the sentences that speak of the work.
QString workItself(Trade trade) {
    // There is no default case, so a compiler that checks switches over enums can point here when
    // a trade is added. A new trade needs a phrase in this switch, in stretch() and in
    // colleagues(), or it speaks in the general words.
    switch (trade) {
        case Trade::Software:
            return s("software that people can rely on");
        case Trade::Healthcare:
            return s("safe, kind care");
        case Trade::Retail:
            return s("a well-run store that customers come back to");
        case Trade::Teaching:
            return s("lessons where every student makes progress");
        case Trade::Finance:
            return s("numbers the business can trust");
        case Trade::Construction:
            return s("work that is safe, on programme and right first time");
        case Trade::Hospitality:
            return s("food that goes out right, every cover");
        case Trade::Logistics:
            return s("orders that go out right and on time");
        case Trade::General:
            break;
    }
    // General arrives here through its break, and so would a value that matches no case, so the
    // function returns a phrase on every path.
    return s("work done properly and on time");
}

// The stretch of work each trade plans around, and the people a candidate
// works beside: woven into the sentences about how they work, so that two
// candidates of different trades never say the same sentence.
QString stretch(Trade trade) {
    switch (trade) {
        case Trade::Software:
            return s("a release");
        case Trade::Healthcare:
            return s("a long shift");
        case Trade::Retail:
            return s("a trading day");
        case Trade::Teaching:
            return s("a school term");
        case Trade::Finance:
            return s("month-end");
        case Trade::Construction:
            return s("a job on site");
        case Trade::Hospitality:
            return s("a busy service");
        case Trade::Logistics:
            return s("a peak shift");
        case Trade::General:
            break;
    }
    return s("a working week");
}

QString colleagues(Trade trade) {
    switch (trade) {
        case Trade::Software:
            return s("the other engineers");
        case Trade::Healthcare:
            return s("the ward team");
        case Trade::Retail:
            return s("the store team");
        case Trade::Teaching:
            return s("the department");
        case Trade::Finance:
            return s("the finance team");
        case Trade::Construction:
            return s("the crew on site");
        case Trade::Hospitality:
            return s("the brigade");
        case Trade::Logistics:
            return s("the shift team");
        case Trade::General:
            break;
    }
    return s("the team");
}

// The workplace inside a sentence that reads as well without it: a resume
// of no known trade has no workplace worth naming ("at work").
QString where(const Context &c) {
    // The test is on the trade, not on whether the workplace is empty. Sentences that splice
    // c.workplace directly still show the workplace of a General context, so use this helper only
    // where the sentence stands without one.
    return c.trade == Trade::General ? QString() : c.workplace;
}

}  // namespace

QStringList conflictApproach(const Context &c) {
    return {s("When I disagree with someone in ") + colleagues(c.trade) +
                s(", I talk to them in private first and hear their side out before I say mine"),
            s("My first step in a disagreement ") + c.workplace +
                s(" is to find out what the other person needs, because it is rarely as far "
                  "from what I need as it first looks"),
            s("I keep a disagreement about the work, never about the person, and I look for the "
              "part we both agree on, which is usually ") +
                workItself(c.trade),
            s("Left alone, a disagreement ") + c.workplace + s(" ends up affecting the ") +
                c.people + s(", so I deal with it early and calmly")};
}

// Three sides of the same answer: sorting the work, staying calm and planning ahead. They draw on
// different parts of the Context (colleagues, workplace and stretch), so two of them used together
// do not repeat a phrase.
QStringList pressureApproach(const Context &c) {
    return {s("Under pressure I sort what cannot wait from what can, and I tell ") +
                colleagues(c.trade) + s(" early if something is going to slip"),
            s("When things get busy ") + c.workplace +
                s(", I stay calm, because the people around me take their lead from that"),
            s("Under pressure on ") + stretch(c.trade) +
                s(", I plan around the few things that must not go wrong, and I ask for help "
                  "before a problem grows")};
}

// The first sentence takes nothing from the Context and reads the same for each trade; only the
// second changes, through the workplace at its end.
QStringList developmentApproach(const Context &c) {
    return {s("Helping someone newer find their feet is one of the parts of the work I enjoy "
              "most"),
            s("When I train someone, I show them once, let them do it while I watch, and then "
              "step back, because that is how it sticks ") +
                c.workplace};
}

// Here person is the kind of person the question is about, given without an article because one is
// added here. It takes the place of c.people in all three sentences.
QStringList difficultPersonApproach(const Context &c, const QString &person) {
    const auto who = person.isEmpty() ? c.people : s("a ") + person;
    return {s("With ") + who +
                s(" who is upset, I listen first and let them finish, then I say back what I "
                  "have heard so they know I have understood"),
            s("When ") + who +
                s(" is unhappy, I stay calm, keep to the facts, and tell them honestly what I can "
                  "do and by when"),
            s("I find that ") + who +
                s(" who is angry usually wants two things: to be heard and to see something "
                  "happen, so I make sure both happen")};
}

// These only lead into a story of something that went wrong. They tell none themselves, so the
// facts have to follow from elsewhere.
QStringList failureOpening(const Context &c) {
    return {s("The lessons I value most ") + where(c) +
                s(" came from things that were not working, and from what I changed because of "
                  "them"),
            s("I would rather talk about something I got wrong with ") + c.people +
                s(" and then put right than pretend everything went to plan")};
}

QStringList lessons(const Context &c) {
    return {s("What I learnt is to raise a problem with ") + colleagues(c.trade) +
                s(" as soon as I see it, rather than hope it sorts itself out"),
            s("The lesson I took from it is that a simple routine shared by ") +
                colleagues(c.trade) + s(" beats everyone trying hard on their own"),
            s("Looking back, the lesson is to involve the ") + c.people +
                s(" and colleagues affected even earlier, because they usually know where the "
                  "problem is"),
            s("It taught me to check the result after ") + stretch(c.trade) +
                s(" instead of assuming the change worked"),
            s("What I would do differently is to write the new way down sooner, so it keeps "
              "going ") +
                where(c) + s(" when I am not there"),
            s("It reminded me that ") + workItself(c.trade) +
                s(" comes from habits, not from one big effort")};
}

// One weakness for each trade, so the list has a single entry and a caller cannot vary the wording
// within one trade. Each names a habit of the candidate's own, which is what the remedies in
// weaknessRemedies() speak to.
QStringList weaknesses(const Context &c) {
    switch (c.trade) {
        case Trade::Software:
            return {
                s("A weakness I have worked on is polishing my work for too long before I "
                  "share it for review")};
        case Trade::Healthcare:
            return {
                s("A weakness I have worked on is finding it hard to hand over at the end of "
                  "a shift when a patient of mine still needs something")};
        case Trade::Retail:
            return {
                s("A weakness I have worked on is stepping in to serve customers myself when "
                  "I should be coaching the team to do it")};
        case Trade::Teaching:
            return {
                s("A weakness I have worked on is spending longer on marking than the "
                  "feedback needs")};
        case Trade::Finance:
            return {
                s("A weakness I have worked on is wanting every figure perfect before I "
                  "share a first draft")};
        case Trade::Construction:
            return {
                s("A weakness I have worked on is doing a job myself when I should hand it "
                  "to someone newer and talk them through it")};
        case Trade::Hospitality:
            return {
                s("A weakness I have worked on is taking over a section myself on a busy "
                  "service instead of letting the chef on it learn")};
        case Trade::Logistics:
            return {
                s("A weakness I have worked on is jumping in on the work myself when the "
                  "shift gets busy instead of moving people around")};
        case Trade::General:
            break;
    }
    // The general weakness, for a resume whose trade is not known. It names no workplace or task
    // that might not fit the candidate.
    return {
        s("A weakness I have worked on is saying yes to too many things at once, which can "
          "spread my attention thin")};
}

QStringList weaknessRemedies(const Context &c) {
    return {s("What helps me now is agreeing early with ") + colleagues(c.trade) +
                s(" who owns which part, and checking in rather than taking the work back"),
            s("I handle it by setting myself a point in ") + stretch(c.trade) +
                s(" at which I hand over, and sticking to it"),
            s("I ask someone in ") + colleagues(c.trade) +
                s(" I trust to tell me when they see me doing it, and they do")};
}

// The first entry builds on role(), so with no title it reads "grown from this kind of role into
// one with more responsibility". Neither entry promises a particular post or title.
QStringList fiveYears(const Context &c) {
    return {s("In five years I would like to have grown from ") + role(c) +
                s(" into one with more responsibility, for the ") + c.people +
                s(" and for the people I work with"),
            s("Five years from now I see myself as someone ") + colleagues(c.trade) +
                s(" rely on, with more responsibility than I have today and still close to the "
                  "work ") +
                c.workplace};
}

QStringList fiveYearsReasons(const Context &c) {
    return {s("I would like to get there by doing this job well first, and by taking the "
              "training and the harder work ") +
                c.workplace + s(" when it comes up"),
            s("What matters most to me is that I am still learning and still doing ") +
                workItself(c.trade)};
}

// Says only that the move is not a complaint; what the candidate is looking for comes from
// whyLeaveNext().
QStringList whyLeave(const Context &c) {
    // Both sentences below are built around the employer's name and would break off at "wrong at "
    // without it. An empty employer therefore gets one sentence that names nobody, and the list is
    // shorter.
    if (c.employer.isEmpty())
        return {
            s("I am not running away from anything; I am looking for the next step in my "
              "career")};
    // Both entries speak well of the employer by name, and either can stand alone.
    return {s("I am not leaving because of anything wrong at ") + c.employer +
                s("; I have learnt a lot there"),
            s("It is not about ") + c.employer +
                s(", which has been good to me; it is that I am ready for the next step")};
}

// Completes whyLeave() with the reason for the move. It uses no employer, so it fits after either
// form of that answer.
QStringList whyLeaveNext(const Context &c) {
    return {s("What I am looking for is a move where I can take on more for the ") + c.people +
                s(", and this role offers that"),
            s("I want to keep doing ") + workItself(c.trade) +
                s(", with more responsibility and new things to learn")};
}

// No figure is given, because nothing in the Context could support one. Both entries leave the
// amount open to discussion.
QStringList salary(const Context &c) {
    return {s("On salary, I would expect the going rate for ") + role(c) +
                s(" in this area, and I am happy to talk about the figure once I know the whole "
                  "package"),
            s("For pay, I am looking for something in line with ") + role(c) +
                s(" here, and I am open to discussing it")};
}

// The list holds exactly one sentence: the condition chooses between two wordings inside the
// braces and does not add an entry. Neither wording states a length of notice, which the Context
// does not hold.
QStringList notice(const Context &c) {
    return {c.employer.isEmpty()
                ? s("As for notice, I will confirm the exact period with you and I can start as "
                    "soon as it is served")
                : s("As for notice, I would work my notice at ") + c.employer +
                      s(" properly and confirm the exact period with you, so I leave things in "
                        "good order")};
}

// Both entries agree to the request without seeing it: "that" is whatever the interviewer asked
// for, and it is not passed in. The caller has to be sure that yes is the right answer before
// using them.
QStringList availability(const Context &c) {
    return {s("Yes, I am happy to do that when ") + stretch(c.trade) + s(" needs it"),
            s("Yes, that is fine with me, and I am used to the work not always fitting neatly "
              "into the same hours ") +
                c.workplace};
}

// Softens the yes from availability() with a wish for some warning, so it belongs after it. On its
// own, "how often it comes up" has nothing to refer to.
QStringList availabilityDetail(const Context &c) {
    return {s("It would help to know roughly how often it comes up, so I can plan it around ") +
                stretch(c.trade),
            s("If I know a week or so ahead, I can make the arrangements at home and with ") +
                colleagues(c.trade),
            s("The only thing I would ask is a bit of notice where possible, so the ") + c.people +
                s(" are not left short")};
}

// Announces "a few" questions, so entries from questionsForUs() should follow straight away.
QStringList questionsLeadIn(const Context &c) {
    return {s("Yes, I have a few questions about the work ") + c.workplace,
            s("Yes, thank you, I have a few about ") + colleagues(c.trade)};
}

// Only the trade is read from the Context. These entries are complete sentences with their
// question marks, unlike the rest of the bank, so a caller that adds full stops must leave them
// alone.
QStringList questionsForUs(const Context &c) {
    switch (c.trade) {
        case Trade::Healthcare:
            return {s("How is the ward staffed on a typical shift?"),
                    s("What support and training would I get in my first months?"),
                    s("What would you most like the person in this post to improve?")};
        case Trade::Retail:
            return {s("What are the store's main targets this year, and where is it furthest "
                      "from them?"),
                    s("How much say does the manager here have over rotas and stock?"),
                    s("What would a great first three months look like to you?")};
        case Trade::Teaching:
            return {s("Which classes and year groups would I be teaching?"),
                    s("How does the department plan and share its lessons?"),
                    s("How does the school support staff with behaviour?")};
        case Trade::Finance:
            return {s("Which part of the reporting would you most like to improve?"),
                    s("How does the finance team work with the budget holders?"),
                    s("What systems does the team use, and are any changes planned?")};
        case Trade::Construction:
            return {s("What projects would I be working on first?"),
                    s("How big are the teams on site, and who would I report to?"),
                    s("How do you support training and new tickets for your people?")};
        case Trade::Hospitality:
            return {s("How many covers does the kitchen do on a busy night?"),
                    s("How much freedom is there to change the menu?"),
                    s("How is the brigade organised, and who would I work with most?")};
        case Trade::Logistics:
            return {s("What are the busiest times of year for the site?"),
                    s("How are shifts and teams organised?"),
                    s("Which targets matter most for this role?")};
        case Trade::Software:
            return {s("What would I work on in my first months?"),
                    s("How does the team decide what to build next?"),
                    s("How are releases and reviews handled?")};
        case Trade::General:
            break;
    }
    // General questions that assume nothing about the workplace, so they suit a job of any kind.
    return {s("What would I be working on in my first months?"),
            s("How is the team organised, and who would I work with most?"),
            s("What would success in this role look like after a year?")};
}

// The longest list here, since a closing may be wanted after many answers in one interview.
// Several entries point back with "that work", "this" or "that", so they need a story before them.
// The wording must stay with habits and offers, as nothing here knows what the story said.
QStringList closings(const Context &c) {
    return {s("I am happy to go into more detail on any part of that work ") + where(c),
            s("That is the way I like to work with ") + c.people + s(", and I would bring it here"),
            s("For me, the job is ") + workItself(c.trade) +
                s(", and everything else follows from that"),
            s("I keep ") + colleagues(c.trade) +
                s(" informed, so nobody is surprised by where things stand"),
            s("If it helps, I can also say how I would apply this ") + where(c) +
                s(" in my first months here"),
            s("I would rather show that ") + where(c) + s(" than claim it"),
            s("People who have worked with me ") + where(c) +
                s(" would say I follow things through to the end"),
            s("I like to leave ") + stretch(c.trade) + s(" better organised than I found it"),
            s("I ask ") + colleagues(c.trade) +
                s(" for feedback, because it is the quickest way I know to get better"),
            s("I would be glad to give you another example with ") + c.people +
                s(" if that would help"),
            s("Good work for me means the ") + c.people + s(" notice the difference")};
}

// The tool's name is not passed in: "it" refers to a tool named earlier in the answer. The
// sentence promises to learn and does not claim experience.
QStringList learningATool(const Context &c) {
    // Software candidates learn from documentation and a project of their own; the other trades
    // ask for training and learn from a colleague.
    if (c.trade == Trade::Software)
        return {
            s("If the role needs it, I would start with the documentation and a small "
              "project of my own, and I expect to be useful with it quickly")};
    return {
        s("If the role needs it, I would ask for the training, learn from a colleague who "
          "uses it every day, and I expect to pick it up quickly")};
}

}  // namespace server::phrase_bank
