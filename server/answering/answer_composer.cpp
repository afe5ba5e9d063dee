/*
 * Composes an interview answer from the question and the resume by filling sentence patterns.
 * compose() builds an AnswerBuilder, whose constructor classifies the question and reads the
 * resume; run() then tries a topic answer, and failing that the method for the kind followed by
 * extras(). These methods offer alternative phrasings to the shared writer_ and record told
 * achievements in used_, so that later steps can pass over them. An empty text makes compose()
 * start again with one earlier turn fewer. answer() delivers the result as growing prefixes and
 * then as a whole.
 */
#include "answer_composer.h"

#include "answer_builder.h"
#include "answer_phrasing.h"
#include "resume_profile.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace server {

namespace {

using namespace answer_phrasing;
using Re = QRegularExpression;

// A polynomial hash in which the order of characters counts: "ab" gives 97 * 31 + 98 = 3105, "ba"
// gives 3135. Long texts wrap around, which is well defined for an unsigned type, and the same
// text gives the same seed in every run.
uint seedOf(const QString &text) {
    uint seed = 0;
    for (const auto c : text) seed = seed * 31 + c.unicode();
    return seed;
}

}  // namespace

// Members are initialised in the order the class declares them, and the seed for writer_ reads
// material_.headline(), so material_ must stay declared before writer_. request_ is only a
// reference: the request has to outlive the builder. The first reference, when there is one, is
// taken as the resume's text.
AnswerBuilder::AnswerBuilder(const AnswerRequest &request)
    : request_(request),
      kind_(AnswerComposer::classify(request.question)),
      topic_(question_topic::of(request.question)),
      question_(ResumeMaterial::terms(request.question)),
      material_(request.profile,
                request.references.isEmpty() ? QString() : request.references.first().text),
      // The candidate's name and headline join the question in the seed: two
      // candidates asked the same question start from different phrasings,
      // even when both uploaded under the same name.
      writer_(request.recentTurns,
              seedOf(request.question + request.profile.value(QStringLiteral("name")).toString() +
                     material_.headline()),
              AnswerComposer::kMinWords, AnswerComposer::kMaxWords) {
    // The trade comes first because the people and the workplace are looked up from it. The first
    // entry is treated as the latest job throughout; without entries, title and employer start out
    // empty.
    context_.trade = material_.trade();
    context_.people = candidate_trade::peopleServed(context_.trade);
    context_.workplace = candidate_trade::workplace(context_.trade);
    if (!material_.entries().isEmpty()) {
        context_.title = material_.entries().first().title;
        context_.employer = material_.entries().first().organisation;
    }
    if (context_.title.isEmpty() && resume_profile::looksLikeJobTitle(material_.headline()))
        context_.title = material_.headline();
}

// What the candidate wants next, from an objective when the resume has one.
QStringList AnswerBuilder::nextSteps() const {
    static const Re objective(
        QStringLiteral("^(?:my goal is |i want |i would like |i aim )?to\\s+(.+)$"),
        Re::CaseInsensitiveOption);
    const auto m = objective.match(material_.summary());
    if (m.hasMatch() && wordCount(m.captured(1)) <= 25) {
        auto rest = m.captured(1);
        while (rest.endsWith(u'.')) rest.chop(1);
        return {QStringLiteral("What I want next is to ") + rest,
                QStringLiteral("Next, I would like to ") + rest};
    }
    // mid() returns what there is, so a single skill still works and only an empty list needs the
    // wording without skills.
    auto top = material_.skills().mid(0, 2);
    for (auto &skill : top) skill = midSentence(skill);
    if (top.isEmpty())
        return {QStringLiteral("What I am looking for next is a role where I can take on more of "
                               "this kind of work and grow with the team"),
                QStringLiteral("Next, I want a role with more of this kind of work and a team I "
                               "can grow with")};
    return {QStringLiteral("What I am looking for next is a role where I can take on more of this "
                           "kind of work, using ") +
                joinNames(top) + QStringLiteral(" and learning from the people around me"),
            QStringLiteral("Next, I want a role where ") + joinNames(top) +
                QStringLiteral(" are part of the daily work and the problems are bigger")};
}

// The passage of the reference documents closest to the candidate's own
// material, turned to speak about the role.
QString AnswerBuilder::referencePassage() const {
    // The question, the achievement lines and the skills are pooled into one set of terms, so a
    // passage can win through what the candidate has done even when the question shares no word
    // with it.
    QSet<QString> mine = question_;
    for (const auto &a : material_.achievements()) mine.unite(ResumeMaterial::terms(a.line));
    for (const auto &s : material_.skills()) mine.unite(ResumeMaterial::terms(s));
    // Passages already prepared with the request are reused; otherwise they are split here. Either
    // way the local shared pointer keeps the list alive through the loop below.
    const auto passages = request_.passages ? request_.passages
                                            : std::make_shared<const QList<ReferencePassage>>(
                                                  AnswerComposer::passagesOf(request_.references));
    QString best;
    // Starting at 1 means a passage must score at least 2 to be quoted. Equal scores keep the
    // earlier passage.
    int bestScore = 1;
    for (const auto &passage : *passages) {
        const int score = ResumeMaterial::overlap(mine, passage.terms);
        if (score > bestScore) {
            bestScore = score;
            best = passage.text;
        }
    }
    if (best.isEmpty()) return {};
    while (!best.isEmpty() && QStringLiteral(".!?").contains(best.back())) best.chop(1);
    static const Re youWill(QStringLiteral("^you will\\s+"), Re::CaseInsensitiveOption);
    static const Re weAre(QStringLiteral("^we are\\s+|^we're\\s+"), Re::CaseInsensitiveOption);
    if (youWill.match(best).hasMatch())
        return QStringLiteral("I read that this role will ") + best.remove(youWill);
    if (weAre.match(best).hasMatch())
        return QStringLiteral("I read that you are ") + best.remove(weAre);
    return QStringLiteral("One line in the description stood out to me: ") + lowerFirst(best);
}

void AnswerBuilder::introduction() {
    // When the headline merely repeats the latest title, ignoring case, the separate headline
    // sentence is left out; otherwise the same title would be said twice in a row.
    const bool headlineIsLatestTitle =
        !material_.entries().isEmpty() &&
        material_.entries().first().title.compare(material_.headline(), Qt::CaseInsensitive) == 0;
    if (resume_profile::looksLikeJobTitle(material_.headline()) && !headlineIsLatestTitle) {
        writer_.add({QStringLiteral("I am ") + withArticle(material_.headline()),
                     QStringLiteral("By profession I am ") + withArticle(material_.headline())});
    }
    if (!material_.entries().isEmpty()) {
        const auto &latest = material_.entries().first();
        const auto since = startYear(latest.dates);
        // A role without dates is spoken of as the current one, and the start year is then simply
        // left out.
        if (isCurrent(latest.dates) || latest.dates.isEmpty()) {
            writer_.add(
                {QStringLiteral("Right now I work as ") + material_.role(latest) +
                 (since.isEmpty() ? QString() : QStringLiteral(", where I started in ") + since)});
        } else {
            // The span is said only when both years are known and differ, so a role from 2019 to
            // 2019 gets no "from 2019 to 2019".
            const auto until = endYear(latest.dates);
            writer_.add(
                {(headlineIsLatestTitle
                      ? QStringLiteral("I am ") + withArticle(material_.headline()) +
                            QStringLiteral(", and most recently I was at ") + latest.organisation
                      : QStringLiteral("Most recently I was ") + material_.role(latest)) +
                 (since.isEmpty() || until.isEmpty() || since == until
                      ? QString()
                      : QStringLiteral(", from ") + since + QStringLiteral(" to ") + until)});
        }
    }
    // The two strongest achievements: figures first, the latest role first.
    QList<const Achievement *> best;
    for (const auto *a : ranked({})) {
        if (best.size() < 2) best << a;
    }
    // used_ compares addresses, not texts, so it must hold pointers that come from this builder's
    // own material_.
    for (const auto *a : best) used_.insert(a);
    if (!best.isEmpty()) {
        // "There" points back to the latest role named just before, so it is offered only for an
        // achievement of entry 0. An achievement of another entry has to bring its own place
        // through at().
        if (best[0]->entry == 0) {
            writer_.add({QStringLiteral("There, I ") + best[0]->clause,
                         material_.at(*best[0]) + QStringLiteral("I ") + best[0]->clause});
        } else {
            writer_.add({material_.at(*best[0]) + QStringLiteral("I ") + best[0]->clause});
        }
    }
    if (best.size() > 1) {
        const bool sameEntry = best[1]->entry == best[0]->entry;
        writer_.add({sameEntry ? QStringLiteral("I also ") + best[1]->clause
                               : material_.at(*best[1]) + QStringLiteral("I ") + best[1]->clause});
    }
    if (material_.entries().size() > 1) {
        writer_.add({QStringLiteral("Before that, I was ") + material_.role(material_.entries()[1]),
                     QStringLiteral("Earlier in my career I was ") +
                         material_.role(material_.entries()[1])});
    }
    if (!material_.skills().isEmpty()) {
        writer_.fill(
            {QStringLiteral("Day to day I work with ") + joinNames(material_.skills().mid(0, 3))});
    }
    if (!material_.education().isEmpty()) {
        const auto first = material_.education().first().toObject();
        const auto degree = first.value(QStringLiteral("degree")).toString().simplified();
        const auto school = first.value(QStringLiteral("institution")).toString().simplified();
        if (!degree.isEmpty() && !school.isEmpty()) {
            writer_.fill({QStringLiteral("I studied for ") + withArticle(degree) +
                              QStringLiteral(" at ") + institutionName(school),
                          QStringLiteral("My qualification is ") + withArticle(degree) +
                              QStringLiteral(" from ") + institutionName(school)});
        }
    }
    writer_.add(nextSteps());
}

// Tells one achievement in the order setting, situation, action, result. With nothing ranked there
// is no story to tell, and general() answers instead. Where the outcome lacks a metric, an action
// or a result, a stock sentence takes that place, so the order holds.
void AnswerBuilder::behavioural() {
    const auto list = ranked(question_);
    if (list.isEmpty()) {
        general();
        return;
    }
    const auto &a = *list.first();
    used_.insert(&a);
    const auto &outcome = a.outcome;
    // A negative entry marks an achievement outside any listed job. It must not be used as an
    // index into entries(), hence the wording about a project.
    if (a.entry >= 0) {
        const auto &e = material_.entries()[a.entry];
        writer_.add(
            {QStringLiteral("A good example comes from my time as ") + material_.role(e),
             QStringLiteral("The example I would pick is from my time as ") + material_.role(e),
             QStringLiteral("This one goes back to my time as ") + material_.role(e)});
    } else {
        writer_.add({QStringLiteral("A good example comes from one of my own projects")});
    }
    // The figure's direction sets the scene: for the metric "waiting times" with metricDown set,
    // the situation is "waiting times needed to come down". Without a metric the workplace phrase
    // of the trade has to do.
    if (!outcome.metric.isEmpty()) {
        const auto direction = outcome.metricDown ? QStringLiteral(" needed to come down")
                                                  : QStringLiteral(" needed to go up");
        writer_.add({QStringLiteral("The situation was that ") + outcome.metric + direction +
                         QStringLiteral(", and it was my job to make that happen"),
                     QStringLiteral("The situation was simple to state: ") + outcome.metric +
                         direction + QStringLiteral(", and I was the one responsible")});
    } else {
        writer_.add({QStringLiteral("The situation was the kind I met often ") +
                         context_.workplace + QStringLiteral(", and it was mine to handle"),
                     QStringLiteral("The situation was a familiar one ") + context_.workplace +
                         QStringLiteral(", and it fell to me to sort out")});
    }
    if (!outcome.action.isEmpty()) {
        writer_.add({QStringLiteral("What I did was this: I ") + outcome.action,
                     QStringLiteral("I ") + outcome.action,
                     QStringLiteral("My part was clear: I ") + outcome.action});
    } else {
        writer_.add({QStringLiteral("I started by getting the facts straight and agreeing with "
                                    "everyone involved on what success would look like"),
                     QStringLiteral("I began by breaking the problem into steps I could measure, "
                                    "and I kept everyone involved up to date")});
    }
    // The result belongs to the same achievement as the action; another
    // line of the role comes after it, as background, if there is room.
    if (!outcome.result.isEmpty()) {
        writer_.add({outcome.result, QStringLiteral("In the end, ") + lowerFirst(outcome.result),
                     QStringLiteral("The outcome: ") + lowerFirst(outcome.result)});
    } else {
        writer_.add({QStringLiteral("It is one of the things from that role I am proudest of"),
                     QStringLiteral("It is a piece of work I still look back on with pride")});
    }
    // Adds at most one line, from the same entry and without a figure. If the rest of the list is
    // B (another entry), C (same entry, with a figure) and D (same entry, no figure), B and C are
    // passed over and D is told.
    for (const auto *other : list.mid(1)) {
        if (other->entry != a.entry || other->hasFigure) continue;
        used_.insert(other);
        writer_.fill({QStringLiteral("In the same role I also ") + other->clause});
        break;
    }
    writer_.fill(phrase_bank::lessons(context_));
}

// Goes from what the candidate enjoys, shown by the top achievement, to what draws them to this
// role and then to what they want next. The latest job stands in when no reference passage scores
// high enough.
void AnswerBuilder::motivation() {
    const auto list = ranked(question_);
    const Achievement *top = list.isEmpty() ? nullptr : list.first();
    if (top) {
        // The action alone is preferred because the result gets its own sentence below.
        // gerundPhrase() can come back empty, and the achievement is then told in its plain
        // past-tense form.
        const auto gerund =
            gerundPhrase(top->outcome.action.isEmpty() ? top->clause : top->outcome.action);
        used_.insert(top);
        if (!gerund.isEmpty()) {
            writer_.add({QStringLiteral("What I enjoy most in my work is ") + gerund,
                         QStringLiteral("The work that motivates me most is ") + gerund});
            // Both parts are required: without an action the gerund was made from the whole
            // clause, and the result might then be said twice.
            if (!top->outcome.result.isEmpty() && !top->outcome.action.isEmpty()) {
                writer_.add({top->outcome.result +
                             QStringLiteral(", and that kind of result is what keeps me going")});
            }
        } else {
            writer_.add({material_.at(*top) + QStringLiteral("I ") + top->clause,
                         QStringLiteral("For example, I ") + top->clause});
        }
    }
    const auto passage = referencePassage();
    if (!passage.isEmpty()) {
        writer_.add(
            {passage + QStringLiteral(", and that is the kind of work I want to do more of")});
    } else if (!material_.entries().isEmpty()) {
        writer_.add({QStringLiteral("This role looks like the natural next step from my work as ") +
                     material_.role(material_.entries().first())});
    }
    writer_.add(nextSteps());
    writer_.fill({QStringLiteral("I want to join a team where I can contribute ") +
                      context_.workplace +
                      QStringLiteral(" from the first weeks and keep learning from people who "
                                     "are good at what they do"),
                  QStringLiteral("I also value a place where people ") + context_.workplace +
                      QStringLiteral(" are open about what works and what does not, because "
                                     "that is how I do my best work")});
    writer_.fill({QStringLiteral("That is why this opportunity stands out to me"),
                  QStringLiteral("That is what draws me to this role")});
}

// Covers strengths and weaknesses alike. A question with a word such as "weak" or "improve" is
// answered with the weakness first, then how it is handled, and the strength last; any other
// question gets the strength alone.
void AnswerBuilder::strengths() {
    static const Re weakness(QStringLiteral("weak|improve|development area|worst"),
                             Re::CaseInsensitiveOption);
    const bool weak = weakness.match(request_.question).hasMatch();
    const auto list = ranked(question_);
    // Both patterns are anchored and case-sensitive, so they look only at the verb that opens a
    // clause, and it has to be in lower case.
    static const Re leading(
        QStringLiteral("^(led|managed|mentored|coordinated|trained|supervised|"
                       "ran|lead|manage)\\b"));
    static const Re improving(
        QStringLiteral("^(reduced|cut|improved|raised|increased|automated|"
                       "reorganised|reorganized|grew|saved|optimi[sz]ed)\\b"));
    QString strength = QStringLiteral("turning a goal into concrete work that gets finished");
    const Achievement *evidence = list.isEmpty() ? nullptr : list.first();
    // The first clause in rank order that fits either pattern sets both the claim and its
    // evidence, so the two agree. With "wrote the manual", "cut waste by 10%" and "led a team of
    // 4", the second one wins. If none fits, the general strength stays, backed by the top-ranked
    // achievement.
    for (const auto *a : list) {
        if (leading.match(a->clause).hasMatch()) {
            strength = QStringLiteral("bringing people together around a clear goal");
            evidence = a;
            break;
        }
        if (improving.match(a->clause).hasMatch()) {
            strength = QStringLiteral("finding what slows things down and fixing it");
            evidence = a;
            break;
        }
    }
    // Held in a lambda because the same sentences come first or last depending on the question.
    // The skills sentence is dropped after a weakness.
    auto strengthPart = [&] {
        writer_.add({(weak ? QStringLiteral("On the other side, my biggest strength is ")
                           : QStringLiteral("My biggest strength is ")) +
                         strength,
                     QStringLiteral("I would say my main strength is ") + strength});
        if (evidence) {
            used_.insert(evidence);
            writer_.add(told(*evidence));
        }
        if (!material_.skills().isEmpty() && !weak) {
            writer_.add({QStringLiteral("On the practical side, I am strongest with ") +
                         joinNames(material_.skills().mid(0, 3))});
        }
    };
    if (!weak) strengthPart();
    if (weak) {
        writer_.add({QStringLiteral("As for a weakness, I tend to take on too much myself when I "
                                    "care about a result, instead of handing work over early"),
                     QStringLiteral("A weakness I have worked on is saying yes to too many things "
                                    "at once, which can spread my attention thin")});
        writer_.add({QStringLiteral("What helps me now is agreeing early who owns which part and "
                                    "checking in on progress rather than taking work back"),
                     QStringLiteral("I handle it by writing down priorities each week and being "
                                    "honest with people about what I can take on")});
        strengthPart();
    }
    // The evidence is already in used_, so this finds the next achievement not yet told and stops
    // after one.
    for (const auto *a : list) {
        if (used_.contains(a)) continue;
        used_.insert(a);
        writer_.fill({QStringLiteral("Another example: I ") + a->clause});
        break;
    }
    writer_.fill(
        {QStringLiteral("I am always glad to hear feedback on how I can do better, "
                        "because that is how I have grown the most")});
}

// Looks for the subject in three places: the skill list, any mention in the resume, and the
// achievement lines. One hit is enough for a "Yes"; with none, the answer says openly that the
// tool has not been used on a job and turns to the nearest skills and to learning.
void AnswerBuilder::experienceWith() {
    const auto subject = AnswerComposer::subjectOf(request_.question);
    const auto topic = ResumeMaterial::terms(subject);
    QString known;
    // Equal term sets count as the same skill, so the wording may differ from the question's. The
    // empty check keeps two empty sets from passing as a match. known takes the resume's own
    // spelling, which the answer then prefers over the question's.
    for (const auto &skill : material_.skills()) {
        if (!topic.isEmpty() && (skill.compare(subject, Qt::CaseInsensitive) == 0 ||
                                 ResumeMaterial::terms(skill) == topic))
            known = skill;
    }
    // A tool the resume names anywhere, however it is worded around it, is
    // one the candidate has used.
    if (known.isEmpty()) known = material_.mentionOf(subject);
    const Achievement *used = nullptr;
    for (const auto *a : ranked(topic)) {
        // The line must hold every term of the subject, not just some of them. With an empty topic
        // the comparison would be 0 == 0 and accept the first achievement, hence the check before
        // it.
        if (!topic.isEmpty() &&
            ResumeMaterial::overlap(topic, ResumeMaterial::terms(a->line)) == topic.size()) {
            used = a;
            break;
        }
    }
    if (subject.isEmpty()) {
        general();
        return;
    }
    if (!known.isEmpty() || used) {
        const auto name = known.isEmpty() ? subject : known;
        writer_.add({QStringLiteral("Yes, I have worked with ") + name});
        if (used) {
            used_.insert(used);
            writer_.add({material_.at(*used) + QStringLiteral("I ") + used->clause});
        } else if (!material_.entries().isEmpty()) {
            writer_.add({QStringLiteral("I used it in my work as ") +
                         material_.role(material_.entries().first())});
        }
        // At most two other skills, leaving out the one just named so that it is not said to be
        // used alongside itself.
        QStringList others;
        for (const auto &skill : material_.skills()) {
            if (skill != name && others.size() < 2) others << skill;
        }
        if (!others.isEmpty())
            writer_.add({QStringLiteral("I have used it alongside ") + joinNames(others)});
        writer_.fill(
            {QStringLiteral("I am comfortable with it in practice ") + context_.workplace +
             QStringLiteral(", and I would be glad to go into how I used it and what I would do "
                            "differently today")});
    } else {
        writer_.add({QStringLiteral("I have not used ") + subject +
                     QStringLiteral(" in a job yet, so I would rather be straight about that")});
        if (!material_.skills().isEmpty()) {
            writer_.add({QStringLiteral("The closest experience I have is with ") +
                         joinNames(material_.skills().mid(0, 2))});
        }
        const auto list = ranked(question_);
        if (!list.isEmpty()) {
            used_.insert(list.first());
            // The place phrase loses its capital here because it follows a colon in the middle of
            // the sentence.
            writer_.add({QStringLiteral("What I can point to is how I work with the tools I "
                                        "know: ") +
                         lowerFirst(material_.at(*list.first())) + QStringLiteral("I ") +
                         list.first()->clause});
        }
        writer_.add(phrase_bank::learningATool(context_));
    }
    writer_.fill({QStringLiteral(
                      "I learn new tools best by using them on real work and asking colleagues ") +
                  context_.workplace + QStringLiteral(" who know them well")});
}

// Lays out a plan in steps: understand, plan, tools, check. One earlier achievement follows as
// evidence. The trade decides the wording, so people outside software are not given talk of load
// and going live.
void AnswerBuilder::technical() {
    static const Re system(QStringLiteral("design|architect|system|scale|api|service|pipeline|"
                                          "database|platform|build|implement|deploy|data"),
                           Re::CaseInsensitiveOption);
    const bool software = material_.trade() == Trade::Software;
    // Both conditions are needed: "How would you design a lesson?" contains "design", but for a
    // trade other than Software it still gets the steps about people and outcomes.
    const bool isSystem = software && system.match(request_.question).hasMatch();
    writer_.add({QStringLiteral("I would approach this in a few steps"),
                 QStringLiteral("Let me walk you through how I would approach it")});
    if (isSystem) {
        writer_.add(
            {QStringLiteral("First, I would pin down the requirements: who uses it, how "
                            "much load it has to take, and what must never go wrong")});
        writer_.add(
            {QStringLiteral("Then I would sketch the main pieces and how data moves "
                            "between them, and keep the first version as simple as "
                            "possible")});
    } else {
        writer_.add(
            {QStringLiteral("First, I would make sure I understand the situation and "
                            "what a good outcome looks like for everyone involved")});
        writer_.add(
            {QStringLiteral("Then I would agree on a plan with the people affected, and "
                            "start with the step that reduces the most risk")});
    }
    // Skills named in the question come first, and the list is then filled up to three in resume
    // order without repeats. If the question names SQL and the resume lists Python, SQL, Docker
    // and Git, the result is SQL, Python, Docker. mid() below trims a question that names more
    // than three.
    auto tools = material_.skillsNamedIn(question_);
    for (const auto &skill : material_.skills()) {
        if (tools.size() >= 3) break;
        if (!tools.contains(skill)) tools << skill;
    }
    if (!tools.isEmpty() && isSystem) {
        writer_.add({QStringLiteral("For the building blocks I would lean on what I have used in "
                                    "practice, such as ") +
                     joinNames(tools.mid(0, 3))});
    } else if (!tools.isEmpty()) {
        writer_.add(
            {QStringLiteral("I would draw on my experience with ") + joinNames(tools.mid(0, 3))});
    }
    if (software) {
        writer_.add({QStringLiteral("After that, I would decide how to test it and how to measure "
                                    "that it works once it is live"),
                     QStringLiteral("Finally, I would define how we measure success, so we know "
                                    "the approach is working rather than assume it")});
    } else {
        writer_.add({QStringLiteral("After that, I would check the result myself before I "
                                    "call the job done"),
                     QStringLiteral("Finally, I would look back at how it went and tell the "
                                    "people involved what I found")});
    }
    const auto list = ranked(question_);
    if (!list.isEmpty()) {
        used_.insert(list.first());
        writer_.add({QStringLiteral("It is close to what I did before: ") +
                     lowerFirst(material_.at(*list.first())) + QStringLiteral("I ") +
                     list.first()->clause});
    }
    if (software) {
        writer_.fill(
            {QStringLiteral("I would also roll it out in small steps, so that problems "
                            "show up early and are cheap to undo")});
    }
    writer_.fill(phrase_bank::closings(context_));
}

// Also the fallback for behavioural() when no achievement ranks and for experienceWith() when
// there is no subject, so it must cope with an empty list; the opening and the closing sentence do
// not depend on the resume.
void AnswerBuilder::general() {
    const auto list = ranked(question_);
    writer_.add({QStringLiteral("Let me answer that from my own experience"),
                 QStringLiteral("I can answer that with something I have actually done")});
    if (!list.isEmpty()) {
        const auto &a = *list.first();
        used_.insert(&a);
        // The second achievement is marked here as well, so extras() does not offer it again.
        if (list.size() > 1) used_.insert(list[1]);
        if (a.entry >= 0) {
            writer_.add({QStringLiteral("As ") + material_.role(material_.entries()[a.entry]) +
                         QStringLiteral(", I ") + a.clause});
        } else {
            writer_.add({QStringLiteral("In one of my projects, I ") + a.clause});
        }
        if (list.size() > 1)
            writer_.add({material_.at(*list[1]) + QStringLiteral("I ") + list[1]->clause});
    }
    writer_.fill({QStringLiteral("In all of this I try to agree on the goal early, keep people "
                                 "informed, and check the outcome against what we set out to do"),
                  QStringLiteral("Whatever the task, I agree what good looks like first and check "
                                 "the result at the end")});
}

// run() calls this after the method for the kind, but not after a topic answer. Achievements are
// offered only while the answer is below kMinWords, and those in used_ are passed over.
void AnswerBuilder::extras() {
    // Further material for a short answer, most specific first.
    // A story stays with its one example.
    const auto list = kind_ == AnswerComposer::Kind::Behavioural ? QList<const Achievement *>()
                                                                 : ranked(question_);
    for (const auto *a : list) {
        if (writer_.words() >= AnswerComposer::kMinWords) break;
        if (used_.contains(a)) continue;
        used_.insert(a);
        writer_.fill(told(*a));
    }
    if (!material_.skills().isEmpty() && kind_ != AnswerComposer::Kind::Behavioural) {
        writer_.fill({QStringLiteral("The skills I rely on most are ") +
                      joinNames(material_.skills().mid(0, 3))});
    }
    writer_.fill(
        {QStringLiteral("I care about doing the work properly, and I like to be able to "
                        "show what changed because of it")});
    // The count is fixed, so the loop ends even if the writer takes none of the closings.
    for (int i = 0; i < 5; ++i) writer_.fill(phrase_bank::closings(context_));
}

// An achievement said in several ways: an earlier answer may have told it
// already, and this one tells it again in other words rather than drop it.
QStringList AnswerBuilder::told(const Achievement &a) const {
    const auto at = material_.at(a);
    return {at + QStringLiteral("I ") + a.clause,
            QStringLiteral("For example, ") + lowerFirst(at) + QStringLiteral("I ") + a.clause,
            QStringLiteral("One example: ") + lowerFirst(at) + QStringLiteral("I ") + a.clause};
}

// A topic answer is returned as it stands; the kind counts only when byTopic() declines. Sentences
// pile up in writer_ and marks in used_, so a builder is good for one run. An empty text is a
// valid outcome, which compose() handles by trying again.
QString AnswerBuilder::run() {
    if (byTopic()) return writer_.text();
    switch (kind_) {
        case AnswerComposer::Kind::Introduction:
            introduction();
            break;
        case AnswerComposer::Kind::Behavioural:
            behavioural();
            break;
        case AnswerComposer::Kind::Motivation:
            motivation();
            break;
        case AnswerComposer::Kind::Strengths:
            strengths();
            break;
        case AnswerComposer::Kind::ExperienceWith:
            experienceWith();
            break;
        case AnswerComposer::Kind::Technical:
            technical();
            break;
        case AnswerComposer::Kind::General:
            general();
            break;
    }
    extras();
    return writer_.text();
}

// The first matching group wins, so the order of the tests is part of the rules. "How do you
// handle conflict?" fits both "conflict" and "how do you", and is Behavioural because that group
// is tested before Technical. The question is lowered first, so patterns have to be written in
// lower case.
AnswerComposer::Kind AnswerComposer::classify(const QString &question) {
    const auto q = question.toLower();
    // The patterns are literals, so their addresses key the compiled forms;
    // answers are composed on the server's one event-loop thread.
    static QHash<const char *, Re> compiled;
    // Each pattern is compiled on first use and kept for later calls. Only string literals may be
    // passed: text in a reused buffer would have the same address and fetch another pattern's
    // compiled form.
    auto has = [&q](const char *pattern) {
        auto it = compiled.find(pattern);
        if (it == compiled.end()) it = compiled.insert(pattern, Re(QString::fromLatin1(pattern)));
        return it->match(q).hasMatch();
    };
    if (has("about yourself|introduce yourself|your background|walk me through your "
            "(resume|cv|career|background)|who you are|tell me about you\\b"))
        return Kind::Introduction;
    if (has("strength|weakness|good at|bad at|area(s)? (to|for) improve|what would your "
            "(manager|colleagues)"))
        return Kind::Strengths;
    if (has("^(have|did) you (ever )?(worked|used|work|use)|experience (with|in|using)|familiar "
            "with|(have|do) you (used|know|worked with)|worked with|knowledge of|comfortable "
            "with")) {
        // "Your experience with difficult customers" asks for a story, not
        // about a tool: a subject counts when it is a known skill or the
        // question asks outright whether it was used.
        const auto subject = subjectOf(question);
        const bool known =
            std::any_of(resume_profile::skillVocabulary().begin(),
                        resume_profile::skillVocabulary().end(), [&subject](const QString &skill) {
                            return skill.compare(subject, Qt::CaseInsensitive) == 0;
                        });
        // "Have you used a forklift before?" has the subject "forklift", one word, and asks
        // outright, so it counts even if the vocabulary lacks it. A question that fails this test
        // is not settled here but goes on to the groups below.
        if (!subject.isEmpty() && answer_phrasing::wordCount(subject) <= 3 &&
            (known || has("^(have|did|do) you (ever )?(worked with|used|use|know)|^are you "
                          "familiar with")))
            return Kind::ExperienceWith;
    }
    if (has("a time (when|you)|an example of|a situation|challenge|conflict|disagree|mistake|"
            "fail|difficult|pressure|deadline|proud|you led|handled|overcame|tell me about a"))
        return Kind::Behavioural;
    if (has("why (do|would) you want|why (this|our|us|the) |why us|why here|why are you "
            "(leaving|looking)|interest(ed)? in (this|the|our|working)|motivat|where do you see|"
            "what are you looking for|career goal|want to work (here|for us)"))
        return Kind::Motivation;
    // Tested after Motivation on purpose of order: "What are your career goals?" also contains
    // "what are" and would otherwise be taken as Technical.
    if (has("how would you|how do you|how should|design|implement|architect|debug|optimi[sz]e|"
            "scale|explain|what is|what are|difference between|approach"))
        return Kind::Technical;
    return Kind::General;
}

// The capture is as short as possible and the pattern is tied to the end of the question, so
// closing words are peeled off: "Have you worked with Docker in production?" gives "Docker". A
// leading article is removed afterwards. The result is empty when no such phrase occurs, and
// classify() then rules out ExperienceWith.
QString AnswerComposer::subjectOf(const QString &question) {
    static const Re pattern(
        QStringLiteral("(?:worked with|work with|experience (?:with|in|using)|familiar with|used|"
                       "use|know|knowledge of|comfortable with)\\s+(.+?)\\s*(?:before|at all|in "
                       "production|professionally|in your (?:last |current )?(?:job|role))?\\s*"
                       "[?.!]*$"),
        Re::CaseInsensitiveOption);
    const auto m = pattern.match(question.simplified());
    if (!m.hasMatch()) return {};
    QString subject = m.captured(1).trimmed();
    static const Re article(QStringLiteral("^(the|a|an|any)\\s+"), Re::CaseInsensitiveOption);
    subject.remove(article);
    return subject.trimmed();
}

QString AnswerComposer::compose(const AnswerRequest &request) {
    // Keeping clear of the last answers is a preference: a short resume can
    // run out of sentences the last answers did not say, and then the answer
    // keeps clear of fewer of them, and at worst says something again, rather
    // than leave the candidate without one.
    auto relaxed = request;
    // Keeps the last kRecentAnswers turns. If that were 3, five turns would give mid(2), the last
    // three; with two turns the difference is negative and max() turns it into 0, which keeps
    // both.
    relaxed.recentTurns = request.recentTurns.mid(
        std::max<qsizetype>(0, request.recentTurns.size() - kRecentAnswers));
    // Each round needs a new builder, since the old one has already filled its writer_ and used_.
    // The turn at the front of the list goes first, so the most recent ones are avoided longest.
    // The list shrinks every round, so the loop ends, at the latest after a try with no turns
    // left.
    for (;;) {
        auto text = AnswerBuilder(relaxed).run();
        if (!text.isEmpty()) return text;
        if (relaxed.recentTurns.isEmpty()) break;
        relaxed.recentTurns.removeFirst();
    }
    // Every kind says a fixed sentence with no earlier answer to avoid; this
    // is for a profile and question that defeat all of them.
    return sentence(
        QStringLiteral("I am happy to answer that from my own work, and to go into "
                       "whichever part of it is most useful to you"));
}

// The lookbehind splits after the punctuation, so each sentence keeps its own full stop, and line
// breaks split too. With no reference, or only the resume, the list stays empty.
QList<ReferencePassage> AnswerComposer::passagesOf(const QList<ReferenceText> &references) {
    static const Re splitter(QStringLiteral("(?<=[.!?])\\s+|\\n+"));
    QList<ReferencePassage> passages;
    for (qsizetype r = 1; r < references.size(); ++r) {  // [0] is the resume
        for (const auto &part : references[r].text.split(splitter, Qt::SkipEmptyParts)) {
            auto text = part.simplified();
            const int words = wordCount(text);
            // Fragments under 5 words and sentences over 35 are no use as a quotation, and a
            // closing colon marks a line that only introduces what follows.
            if (words < 5 || words > 35 || text.endsWith(u':')) continue;
            // The terms must be taken before the text is moved into the passage. They are stored
            // with it so that referencePassage() can score without splitting the words again.
            auto passageTerms = ResumeMaterial::terms(text);
            passages.append({std::move(text), std::move(passageTerms)});
        }
    }
    return passages;
}

QStringList AnswerComposer::deltas(const QString &answer) {
    QStringList out;
    for (const auto end : answer_sentences::ends(answer)) out << answer.left(end);
    // Makes the last entry the complete answer even if it does not close with a sentence end or no
    // end was found at all.
    if (out.isEmpty() || out.last() != answer) out << answer;
    return out;
}

// The answer is complete before the first delta goes out, and nothing is awaited, so the sink has
// received them all by the time the task finishes. The request is taken by value and so lives in
// the coroutine itself. The sink may be left empty.
QCoro::Task<QString> AnswerComposer::answer(AnswerRequest request, DeltaSink onDelta) {
    const auto text = compose(request);
    if (onDelta) {
        for (const auto &delta : deltas(text)) onDelta(delta);
    }
    co_return text;
}

}  // namespace server
