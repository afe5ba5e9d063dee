#include "answer_composer.h"

#include "answer_phrasing.h"
#include "resume_profile.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace server {

namespace {

using namespace answer_phrasing;
using Re = QRegularExpression;

const QSet<QString> &stopwords() {
    static const QSet<QString> words{
        "a",     "an",       "the",     "and",   "or",      "but",    "of",         "to",
        "in",    "on",       "for",     "with",  "at",      "by",     "from",       "as",
        "is",    "are",      "was",     "were",  "be",      "been",   "it",         "its",
        "this",  "that",     "these",   "those", "you",     "your",   "yours",      "me",
        "my",    "we",       "our",     "us",    "i",       "tell",   "about",      "what",
        "why",   "how",      "when",    "where", "which",   "who",    "do",         "does",
        "did",   "can",      "could",   "would", "will",    "should", "have",       "has",
        "had",   "describe", "explain", "walk",  "through", "time",   "give",       "example",
        "there", "their",    "they",    "them",  "some",    "any",    "if",         "so",
        "then",  "than",     "also",    "into",  "over",    "more",   "most",       "very",
        "just",  "like",     "done",    "get",   "got",     "one",    "all",        "not",
        "no",    "ever",     "worked",  "work",  "used",    "use",    "experience", "project",
        "team",  "situation"};
    return words;
}

QString stem(QString word) {
    if (word.size() > 5 && word.endsWith(QStringLiteral("ing"))) return word.chopped(3);
    if (word.size() > 4 && word.endsWith(QStringLiteral("ed"))) return word.chopped(2);
    if (word.size() > 4 && word.endsWith(QStringLiteral("es"))) return word.chopped(2);
    if (word.size() > 4 && word.endsWith(u'e')) return word.chopped(1);
    if (word.size() > 3 && word.endsWith(u's') && !word.endsWith(QStringLiteral("ss")))
        return word.chopped(1);
    return word;
}

QSet<QString> terms(const QString &text) {
    static const Re word(QStringLiteral("[a-z0-9+#]+"));
    QSet<QString> out;
    auto it = word.globalMatch(text.toLower());
    while (it.hasNext()) {
        const auto w = it.next().captured();
        if (w.size() < 2 || stopwords().contains(w)) continue;
        out.insert(stem(w));
    }
    return out;
}

int overlap(const QSet<QString> &a, const QSet<QString> &b) {
    int n = 0;
    for (const auto &t : a) n += b.contains(t) ? 1 : 0;
    return n;
}

QString sentenceKey(const QString &sentence) {
    return sentence.toLower().remove(Re(QStringLiteral("[^a-z0-9 ]"))).simplified();
}

// Ends of sentences, but not the full stops of "St. Mary's", "Inc." or
// "B.S." that resume names carry.
QList<qsizetype> sentenceEnds(const QString &text) {
    static const Re end(QStringLiteral("([A-Za-z.]*)[.!?](?=\\s+[A-Z0-9\"]|\\s*$)"));
    static const QSet<QString> abbreviations{"st", "dr",   "mr", "mrs", "ms", "inc", "ltd",
                                             "co", "corp", "jr", "sr",  "vs", "no",  "prof"};
    QList<qsizetype> out;
    auto it = end.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const auto word = m.captured(1).toLower();
        if (abbreviations.contains(word) || word.contains(u'.') || word.size() == 1) continue;
        out << m.capturedEnd();
    }
    return out;
}

QStringList sentencesOf(const QString &text) {
    QStringList out;
    qsizetype from = 0;
    for (const auto end : sentenceEnds(text)) {
        const auto s = text.mid(from, end - from).trimmed();
        if (!s.isEmpty()) out << s;
        from = end;
    }
    const auto rest = text.mid(from).trimmed();
    if (!rest.isEmpty()) out << rest;
    return out;
}

// Collects the answer sentence by sentence: required sentences up to the
// maximum length, further ones only while the answer is short, and never a
// sentence of the recent answers or one already said.
class Writer {
public:
    Writer(const QList<PastTurn> &recent, uint seed) : seed_(seed) {
        for (const auto &turn :
             recent.mid(std::max<qsizetype>(0, recent.size() - AnswerComposer::kRecentAnswers))) {
            for (const auto &s : sentencesOf(turn.answer)) recent_.insert(sentenceKey(s));
        }
    }

    bool add(const QStringList &variants) { return take(variants, false); }
    bool fill(const QStringList &variants) {
        return words_ < AnswerComposer::kMinWords && take(variants, true);
    }
    int words() const { return words_; }
    QString text() const { return chosen_.join(u' '); }
    bool said(const QString &text) const { return recent_.contains(sentenceKey(sentence(text))); }

private:
    bool take(const QStringList &variants, bool filling) {
        for (qsizetype i = 0; i < variants.size(); ++i) {
            const auto s = sentence(variants[(seed_ + uint(i)) % uint(variants.size())]);
            if (s.isEmpty()) continue;
            const auto key = sentenceKey(s);
            if (recent_.contains(key) || used_.contains(key)) continue;
            const int n = wordCount(s);
            if (words_ + n > AnswerComposer::kMaxWords) continue;
            if (filling && words_ >= AnswerComposer::kMinWords) return false;
            used_.insert(key);
            chosen_ << s;
            words_ += n;
            return true;
        }
        return false;
    }

    uint seed_;
    QSet<QString> recent_;
    QSet<QString> used_;
    QStringList chosen_;
    int words_ = 0;
};

struct Entry {
    QString title;
    QString organisation;
    QString dates;
    QStringList bullets;
};

struct Achievement {
    int entry = -1;  // -1: a project or an achievement outside the job list
    QString line;
    QString clause;
    Outcome outcome;
    bool hasFigure = false;
};

QStringList stringList(const QJsonValue &value) {
    QStringList out;
    for (const auto &item : value.toArray()) {
        const auto text = item.toString().simplified();
        if (!text.isEmpty()) out << text;
    }
    return out;
}

bool hasFigure(const QString &line) {
    static const Re figure(
        QStringLiteral("(?<![\\w.])[$€£]?\\d[\\d,.]*\\s?(%|percent|x\\b|k\\b|m\\b|million|"
                       "thousand|hundred)?|\\b(halved|doubled|tripled)\\b"),
        Re::CaseInsensitiveOption);
    static const Re year(QStringLiteral("^(19|20)\\d{2}$"));
    auto it = figure.globalMatch(line);
    while (it.hasNext()) {
        const auto m = it.next().captured().trimmed();
        if (!year.match(m).hasMatch()) return true;
    }
    return false;
}

class Composer {
public:
    explicit Composer(const AnswerRequest &request);
    QString run();

private:
    // The achievements best matching the question, best first.
    QList<const Achievement *> ranked(const QSet<QString> &topic) const;
    QString role(const Entry &e) const;      // "a Backend Engineer at Corvid Payments"
    QString at(const Achievement &a) const;  // "At Corvid Payments, " or ""
    QStringList skillsNamedIn(const QSet<QString> &topic) const;
    QStringList nextSteps() const;
    QString referencePassage() const;

    void introduction();
    void behavioural();
    void motivation();
    void strengths();
    void experienceWith();
    void technical();
    void general();
    void extras();

    const AnswerRequest &request_;
    AnswerComposer::Kind kind_;
    QSet<QString> question_;
    QList<Entry> entries_;
    QList<Achievement> achievements_;
    QStringList skills_;
    QString headline_;
    QString summary_;
    QJsonArray education_;
    Writer writer_;
    QSet<const Achievement *> used_;  // achievements this answer has told
};

uint seedOf(const QString &text) {
    uint seed = 0;
    for (const auto c : text) seed = seed * 31 + c.unicode();
    return seed;
}

Composer::Composer(const AnswerRequest &request)
    : request_(request),
      kind_(AnswerComposer::classify(request.question)),
      question_(terms(request.question)),
      writer_(request.recentTurns, seedOf(request.question)) {
    const auto &profile = request.profile;
    for (const auto &item : profile.value(QStringLiteral("experience")).toArray()) {
        const auto o = item.toObject();
        Entry e{o.value(QStringLiteral("title")).toString().simplified(),
                o.value(QStringLiteral("organisation")).toString().simplified(),
                o.value(QStringLiteral("dates")).toString().simplified(),
                stringList(o.value(QStringLiteral("bullets")))};
        if (!e.title.isEmpty() || !e.organisation.isEmpty() || !e.bullets.isEmpty()) entries_ << e;
    }
    for (int i = 0; i < entries_.size(); ++i) {
        for (const auto &line : entries_[i].bullets) {
            const auto clause = firstPersonClause(line);
            if (!clause.isEmpty())
                achievements_.append({i, line, clause, splitOutcome(clause), hasFigure(line)});
        }
    }
    for (const auto &line : stringList(profile.value(QStringLiteral("projects")))) {
        const auto clause = firstPersonClause(line);
        if (!clause.isEmpty())
            achievements_.append({-1, line, clause, splitOutcome(clause), hasFigure(line)});
    }
    skills_ = stringList(profile.value(QStringLiteral("skills")));
    headline_ = profile.value(QStringLiteral("headline")).toString().simplified();
    summary_ = profile.value(QStringLiteral("summary")).toString().simplified();
    education_ = profile.value(QStringLiteral("education")).toArray();
}

QList<const Achievement *> Composer::ranked(const QSet<QString> &topic) const {
    QList<QPair<int, const Achievement *>> scored;
    for (const auto &a : achievements_) {
        const auto &context = a.entry >= 0 ? entries_[a.entry].title : QString();
        int score = overlap(topic, terms(a.line)) * 10 + overlap(topic, terms(context)) * 3;
        if (a.hasFigure) score += 4;
        if (a.entry >= 0) score -= a.entry;  // the more recent, the better
        // Material the last answers used is left for later questions.
        if (writer_.said(QStringLiteral("I ") + a.clause) ||
            writer_.said(QStringLiteral("I ") + a.outcome.action) || writer_.said(a.outcome.result))
            score -= 30;
        scored.append({score, &a});
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto &x, const auto &y) { return x.first > y.first; });
    QList<const Achievement *> out;
    for (const auto &[score, a] : scored) out << a;
    return out;
}

QString Composer::role(const Entry &e) const {
    if (!e.title.isEmpty() && !e.organisation.isEmpty())
        return withArticle(e.title) + QStringLiteral(" at ") + e.organisation;
    return !e.title.isEmpty() ? withArticle(e.title) : QStringLiteral("part of ") + e.organisation;
}

QString Composer::at(const Achievement &a) const {
    if (a.entry < 0 || entries_[a.entry].organisation.isEmpty()) return {};
    return QStringLiteral("At ") + entries_[a.entry].organisation + QStringLiteral(", ");
}

QStringList Composer::skillsNamedIn(const QSet<QString> &topic) const {
    QStringList out;
    for (const auto &skill : skills_) {
        if (overlap(terms(skill), topic) > 0) out << skill;
    }
    return out;
}

// What the candidate wants next, from an objective when the resume has one.
QStringList Composer::nextSteps() const {
    static const Re objective(
        QStringLiteral("^(?:my goal is |i want |i would like |i aim )?to\\s+(.+)$"),
        Re::CaseInsensitiveOption);
    const auto m = objective.match(summary_);
    if (m.hasMatch() && wordCount(m.captured(1)) <= 25) {
        auto rest = m.captured(1);
        while (rest.endsWith(u'.')) rest.chop(1);
        return {QStringLiteral("What I want next is to ") + rest,
                QStringLiteral("Next, I would like to ") + rest};
    }
    const auto top = skills_.mid(0, 2);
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
QString Composer::referencePassage() const {
    QSet<QString> mine = question_;
    for (const auto &a : achievements_) mine.unite(terms(a.line));
    for (const auto &s : skills_) mine.unite(terms(s));
    const auto passages = request_.passages ? request_.passages
                                            : std::make_shared<const QList<ReferencePassage>>(
                                                  AnswerComposer::passagesOf(request_.references));
    QString best;
    int bestScore = 1;
    for (const auto &passage : *passages) {
        const int score = overlap(mine, passage.terms);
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

void Composer::introduction() {
    const bool headlineIsLatestTitle =
        !entries_.isEmpty() && entries_.first().title.compare(headline_, Qt::CaseInsensitive) == 0;
    if (resume_profile::looksLikeJobTitle(headline_) && !headlineIsLatestTitle) {
        writer_.add({QStringLiteral("I am ") + withArticle(headline_),
                     QStringLiteral("By profession I am ") + withArticle(headline_)});
    }
    if (!entries_.isEmpty()) {
        const auto &latest = entries_.first();
        const auto since = startYear(latest.dates);
        if (isCurrent(latest.dates) || latest.dates.isEmpty()) {
            writer_.add(
                {QStringLiteral("Right now I work as ") + role(latest) +
                 (since.isEmpty() ? QString() : QStringLiteral(", where I started in ") + since)});
        } else {
            const auto until = endYear(latest.dates);
            writer_.add(
                {(headlineIsLatestTitle
                      ? QStringLiteral("I am ") + withArticle(headline_) +
                            QStringLiteral(", and most recently I was at ") + latest.organisation
                      : QStringLiteral("Most recently I was ") + role(latest)) +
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
    for (const auto *a : best) used_.insert(a);
    if (!best.isEmpty()) {
        if (best[0]->entry == 0) {
            writer_.add({QStringLiteral("There, I ") + best[0]->clause,
                         at(*best[0]) + QStringLiteral("I ") + best[0]->clause});
        } else {
            writer_.add({at(*best[0]) + QStringLiteral("I ") + best[0]->clause});
        }
    }
    if (best.size() > 1) {
        const bool sameEntry = best[1]->entry == best[0]->entry;
        writer_.add({sameEntry ? QStringLiteral("I also ") + best[1]->clause
                               : at(*best[1]) + QStringLiteral("I ") + best[1]->clause});
    }
    if (entries_.size() > 1) {
        writer_.add({QStringLiteral("Before that, I was ") + role(entries_[1]),
                     QStringLiteral("Earlier in my career I was ") + role(entries_[1])});
    }
    if (!skills_.isEmpty()) {
        writer_.fill({QStringLiteral("Day to day I work with ") + joinNames(skills_.mid(0, 3))});
    }
    if (!education_.isEmpty()) {
        const auto first = education_.first().toObject();
        const auto degree = first.value(QStringLiteral("degree")).toString().simplified();
        const auto school = first.value(QStringLiteral("institution")).toString().simplified();
        if (!degree.isEmpty() && !school.isEmpty()) {
            writer_.fill({QStringLiteral("My degree is ") + withArticle(degree) +
                          QStringLiteral(" from ") + institutionName(school)});
        }
    }
    writer_.add(nextSteps());
}

void Composer::behavioural() {
    const auto list = ranked(question_);
    if (list.isEmpty()) {
        general();
        return;
    }
    const auto &a = *list.first();
    used_.insert(&a);
    const auto &outcome = a.outcome;
    if (a.entry >= 0) {
        const auto &e = entries_[a.entry];
        writer_.add({QStringLiteral("A good example comes from my time as ") + role(e),
                     QStringLiteral("The example I would pick is from my time as ") + role(e),
                     QStringLiteral("This one goes back to my time as ") + role(e)});
    } else {
        writer_.add({QStringLiteral("A good example comes from one of my own projects")});
    }
    if (!outcome.metric.isEmpty()) {
        const auto direction = outcome.metricDown ? QStringLiteral(" needed to come down")
                                                  : QStringLiteral(" needed to go up");
        writer_.add({QStringLiteral("The situation was that ") + outcome.metric + direction +
                         QStringLiteral(", and it was my job to make that happen"),
                     QStringLiteral("The situation was simple to state: ") + outcome.metric +
                         direction + QStringLiteral(", and I was the one responsible")});
    } else {
        writer_.add({QStringLiteral("The situation was that this work mattered to the people "
                                    "around me, and it was my responsibility to deliver it"),
                     QStringLiteral("The situation was that the team was counting on this "
                                    "piece of work, and I owned it"),
                     QStringLiteral("The situation was that this had to be done well, and "
                                    "it fell to me")});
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
    // A second line of the same role that supports the story.
    for (const auto *other : list.mid(1)) {
        if (other->entry != a.entry || other->hasFigure) continue;
        used_.insert(other);
        writer_.add({QStringLiteral("I also ") + other->clause});
        break;
    }
    if (!outcome.result.isEmpty()) {
        writer_.add({outcome.result, QStringLiteral("In the end, ") + lowerFirst(outcome.result),
                     QStringLiteral("The outcome: ") + lowerFirst(outcome.result)});
    } else {
        writer_.add({QStringLiteral("It is one of the things from that role I am proudest of"),
                     QStringLiteral("It is a piece of work I still look back on with pride")});
    }
    writer_.fill({QStringLiteral("What I took from it is to agree early on how success will be "
                                 "measured, and to check the numbers rather than assume"),
                  QStringLiteral("The lesson for me was to break a large problem into small "
                                 "steps that can each be tested and explained"),
                  QStringLiteral("Looking back, the part that made the difference was keeping "
                                 "people informed while the work was still in progress")});
}

void Composer::motivation() {
    const auto list = ranked(question_);
    const Achievement *top = list.isEmpty() ? nullptr : list.first();
    if (top) {
        const auto gerund =
            gerundPhrase(top->outcome.action.isEmpty() ? top->clause : top->outcome.action);
        used_.insert(top);
        if (!gerund.isEmpty()) {
            writer_.add({QStringLiteral("What I enjoy most in my work is ") + gerund,
                         QStringLiteral("The work that motivates me most is ") + gerund});
            if (!top->outcome.result.isEmpty() && !top->outcome.action.isEmpty()) {
                writer_.add({top->outcome.result +
                             QStringLiteral(", and that kind of result is what keeps me going")});
            }
        } else {
            writer_.add({at(*top) + QStringLiteral("I ") + top->clause,
                         QStringLiteral("For example, I ") + top->clause});
        }
    }
    const auto passage = referencePassage();
    if (!passage.isEmpty()) {
        writer_.add(
            {passage + QStringLiteral(", and that is the kind of work I want to do more of")});
    } else if (!entries_.isEmpty()) {
        writer_.add({QStringLiteral("This role looks like the natural next step from my work as ") +
                     role(entries_.first())});
    }
    writer_.add(nextSteps());
    writer_.fill({QStringLiteral("I want to join a team where I can contribute from the first "
                                 "weeks and keep learning from people who are good at what they "
                                 "do"),
                  QStringLiteral("I also value a place where people are open about what works "
                                 "and what does not, because that is how I do my best work")});
    writer_.fill({QStringLiteral("That is why this opportunity stands out to me"),
                  QStringLiteral("That is what draws me to this role")});
}

void Composer::strengths() {
    static const Re weakness(QStringLiteral("weak|improve|development area|worst"),
                             Re::CaseInsensitiveOption);
    const bool weak = weakness.match(request_.question).hasMatch();
    const auto list = ranked(question_);
    static const Re leading(
        QStringLiteral("^(led|managed|mentored|coordinated|trained|supervised|"
                       "ran|lead|manage)\\b"));
    static const Re improving(
        QStringLiteral("^(reduced|cut|improved|raised|increased|automated|"
                       "reorganised|reorganized|grew|saved|optimi[sz]ed)\\b"));
    QString strength = QStringLiteral("turning a goal into concrete work that gets finished");
    const Achievement *evidence = list.isEmpty() ? nullptr : list.first();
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
    auto strengthPart = [&] {
        writer_.add({(weak ? QStringLiteral("On the other side, my biggest strength is ")
                           : QStringLiteral("My biggest strength is ")) +
                         strength,
                     QStringLiteral("I would say my main strength is ") + strength});
        if (evidence) {
            used_.insert(evidence);
            writer_.add({at(*evidence) + QStringLiteral("I ") + evidence->clause});
        }
        if (!skills_.isEmpty() && !weak) {
            writer_.add({QStringLiteral("On the practical side, I am strongest with ") +
                         joinNames(skills_.mid(0, 3))});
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

void Composer::experienceWith() {
    const auto subject = AnswerComposer::subjectOf(request_.question);
    const auto topic = terms(subject);
    QString known;
    for (const auto &skill : skills_) {
        if (!topic.isEmpty() &&
            (skill.compare(subject, Qt::CaseInsensitive) == 0 || terms(skill) == topic))
            known = skill;
    }
    const Achievement *used = nullptr;
    for (const auto *a : ranked(topic)) {
        if (!topic.isEmpty() && overlap(topic, terms(a->line)) == topic.size()) {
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
            writer_.add({at(*used) + QStringLiteral("I ") + used->clause});
        } else if (!entries_.isEmpty()) {
            writer_.add({QStringLiteral("It was part of my everyday toolkit as ") +
                         role(entries_.first())});
        }
        QStringList others;
        for (const auto &skill : skills_) {
            if (skill != name && others.size() < 2) others << skill;
        }
        if (!others.isEmpty())
            writer_.add({QStringLiteral("I have used it alongside ") + joinNames(others)});
        writer_.fill(
            {QStringLiteral("I am comfortable with it in practice, and I would be glad "
                            "to go into how I used it and what I would do differently "
                            "today")});
    } else {
        writer_.add({QStringLiteral("I have not used ") + subject +
                     QStringLiteral(" in a job yet, so I would rather be straight about that")});
        if (!skills_.isEmpty()) {
            writer_.add({QStringLiteral("The closest experience I have is with ") +
                         joinNames(skills_.mid(0, 2))});
        }
        const auto list = ranked(question_);
        if (!list.isEmpty()) {
            used_.insert(list.first());
            writer_.add({QStringLiteral("What I can point to is how I work with the tools I "
                                        "know: ") +
                         lowerFirst(at(*list.first())) + QStringLiteral("I ") +
                         list.first()->clause});
        }
        writer_.add(
            {QStringLiteral("If the role needs it, I would start with the documentation "
                            "and a small project of my own, and I expect to be useful "
                            "with it quickly")});
    }
    writer_.fill(
        {QStringLiteral("I learn new tools best by using them on a real problem and "
                        "asking colleagues who know them well")});
}

void Composer::technical() {
    static const Re system(QStringLiteral("design|architect|system|scale|api|service|pipeline|"
                                          "database|platform|build|implement|deploy|data"),
                           Re::CaseInsensitiveOption);
    const bool isSystem = system.match(request_.question).hasMatch();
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
    auto tools = skillsNamedIn(question_);
    for (const auto &skill : skills_) {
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
    writer_.add({QStringLiteral("After that, I would decide how to test it and how to measure "
                                "that it works once it is live"),
                 QStringLiteral("Finally, I would define how we measure success, so we know "
                                "the approach is working rather than assume it")});
    const auto list = ranked(question_);
    if (!list.isEmpty()) {
        used_.insert(list.first());
        writer_.add({QStringLiteral("It is close to what I did before: ") +
                     lowerFirst(at(*list.first())) + QStringLiteral("I ") + list.first()->clause});
    }
    writer_.fill(
        {QStringLiteral("I would also roll it out in small steps, so that problems "
                        "show up early and are cheap to undo")});
}

void Composer::general() {
    const auto list = ranked(question_);
    writer_.add({QStringLiteral("Let me answer that from my own experience"),
                 QStringLiteral("I can answer that with something I have actually done")});
    if (!list.isEmpty()) {
        const auto &a = *list.first();
        used_.insert(&a);
        if (list.size() > 1) used_.insert(list[1]);
        if (a.entry >= 0) {
            writer_.add({QStringLiteral("As ") + role(entries_[a.entry]) + QStringLiteral(", I ") +
                         a.clause});
        } else {
            writer_.add({QStringLiteral("In one of my projects, I ") + a.clause});
        }
        if (list.size() > 1) writer_.add({at(*list[1]) + QStringLiteral("I ") + list[1]->clause});
    }
    writer_.fill(
        {QStringLiteral("In all of this I try to agree on the goal early, keep people "
                        "informed, and check the outcome against what we set out to do")});
}

void Composer::extras() {
    // Further material for a short answer, most specific first.
    // A story stays with its one example.
    const auto list = kind_ == AnswerComposer::Kind::Behavioural ? QList<const Achievement *>()
                                                                 : ranked(question_);
    for (const auto *a : list) {
        if (writer_.words() >= AnswerComposer::kMinWords) break;
        if (used_.contains(a)) continue;
        used_.insert(a);
        writer_.fill({at(*a) + QStringLiteral("I ") + a->clause});
    }
    if (!skills_.isEmpty() && kind_ != AnswerComposer::Kind::Behavioural) {
        writer_.fill(
            {QStringLiteral("The skills I rely on most are ") + joinNames(skills_.mid(0, 3))});
    }
    writer_.fill(
        {QStringLiteral("I care about doing the work properly, and I like to be able to "
                        "show what changed because of it")});
    writer_.fill(
        {QStringLiteral("I enjoy work that combines careful thinking with close "
                        "collaboration, and I would bring the same approach here")});
    writer_.fill(
        {QStringLiteral("I try to keep the people around me informed, so that nobody is "
                        "surprised by where the work stands")});
    writer_.fill({QStringLiteral("I am happy to go into more detail on any part of that")});
    writer_.fill(
        {QStringLiteral("If it helps, I can also describe how I would apply this in "
                        "the first months of the role")});
}

QString Composer::run() {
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

}  // namespace

AnswerComposer::Kind AnswerComposer::classify(const QString &question) {
    const auto q = question.toLower();
    // The patterns are literals, so their addresses key the compiled forms;
    // answers are composed on the server's one event-loop thread.
    static QHash<const char *, Re> compiled;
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
    if (has("how would you|how do you|how should|design|implement|architect|debug|optimi[sz]e|"
            "scale|explain|what is|what are|difference between|approach"))
        return Kind::Technical;
    return Kind::General;
}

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
    subject.remove(Re(QStringLiteral("^(the|a|an|any)\\s+"), Re::CaseInsensitiveOption));
    return subject.trimmed();
}

QString AnswerComposer::compose(const AnswerRequest &request) {
    // Keeping clear of the last answers is a preference: a short resume can
    // run out of sentences the last answers did not say, and then the answer
    // keeps clear of fewer of them, and at worst says something again, rather
    // than leave the candidate without one.
    auto relaxed = request;
    relaxed.recentTurns = request.recentTurns.mid(
        std::max<qsizetype>(0, request.recentTurns.size() - kRecentAnswers));
    for (;;) {
        auto text = Composer(relaxed).run();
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

QList<ReferencePassage> AnswerComposer::passagesOf(const QList<ReferenceText> &references) {
    static const Re splitter(QStringLiteral("(?<=[.!?])\\s+|\\n+"));
    QList<ReferencePassage> passages;
    for (qsizetype r = 1; r < references.size(); ++r) {  // [0] is the resume
        for (const auto &part : references[r].text.split(splitter, Qt::SkipEmptyParts)) {
            auto text = part.simplified();
            const int words = wordCount(text);
            if (words < 5 || words > 35 || text.endsWith(u':')) continue;
            auto passageTerms = terms(text);
            passages.append({std::move(text), std::move(passageTerms)});
        }
    }
    return passages;
}

QStringList AnswerComposer::deltas(const QString &answer) {
    QStringList out;
    for (const auto end : sentenceEnds(answer)) out << answer.left(end);
    if (out.isEmpty() || out.last() != answer) out << answer;
    return out;
}

QCoro::Task<QString> AnswerComposer::answer(AnswerRequest request, DeltaSink onDelta) {
    const auto text = compose(request);
    if (onDelta) {
        for (const auto &delta : deltas(text)) onDelta(delta);
    }
    co_return text;
}

}  // namespace server
