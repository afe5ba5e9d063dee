/*
 * Turns a parsed profile and the raw resume text into material an answer can quote, and ranks it
 * against a question. The constructor fills everything once: entries first, then achievements that
 * refer to them by index, then the remaining searchable lines. ranked() scores achievements by
 * terms shared with the topic, story words, figures and recency, less a penalty for what was
 * already said. It returns pointers into the object, so the object must outlive them.
 */
#include "resume_material.h"

#include <QRegularExpression>

#include <algorithm>

namespace server {

namespace {

using namespace answer_phrasing;
using Re = QRegularExpression;

// terms() looks words up here before stemming, so each form to be ignored needs its own entry, as
// with "work" and "worked".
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

// Cuts one suffix, the first that fits, so "managing", "managed", "manages" and "manage" all
// become "manag". The result need not be a real word, since it is compared only with other stems.
// The length limits leave short words such as "red" and "bus" whole.
QString stem(QString word) {
    if (word.size() > 5 && word.endsWith(QStringLiteral("ing"))) return word.chopped(3);
    if (word.size() > 4 && word.endsWith(QStringLiteral("ed"))) return word.chopped(2);
    if (word.size() > 4 && word.endsWith(QStringLiteral("es"))) return word.chopped(2);
    if (word.size() > 4 && word.endsWith(u'e')) return word.chopped(1);
    if (word.size() > 3 && word.endsWith(u's') && !word.endsWith(QStringLiteral("ss")))
        return word.chopped(1);
    return word;
}

// A value that is not an array gives an empty list, and items that are blank or not strings are
// dropped.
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
        // A bare year does not count, so "from 2019 to 2021" has no figure, while a "40%" in the
        // same line would be one. The match is trimmed first because the pattern may take the
        // space after the number.
        const auto m = it.next().captured().trimmed();
        if (!year.match(m).hasMatch()) return true;
    }
    return false;
}

}  // namespace

QSet<QString> ResumeMaterial::terms(const QString &text) {
    static const Re word(QStringLiteral("[a-z0-9+#]+"));
    QSet<QString> out;
    auto it = word.globalMatch(text.toLower());
    while (it.hasNext()) {
        const auto w = it.next().captured();
        // Plus and hash signs belong to a word, so "C++" and "C#" pass the length test while
        // single letters are dropped.
        if (w.size() < 2 || stopwords().contains(w)) continue;
        out.insert(stem(w));
    }
    return out;
}

int ResumeMaterial::overlap(const QSet<QString> &a, const QSet<QString> &b) {
    int n = 0;
    for (const auto &t : a) n += b.contains(t) ? 1 : 0;
    return n;
}

ResumeMaterial::ResumeMaterial(const QJsonObject &profile, const QString &resumeText)
    : trade_(candidate_trade::of(profile)) {
    for (const auto &item : profile.value(QStringLiteral("experience")).toArray()) {
        const auto o = item.toObject();
        Entry e{o.value(QStringLiteral("title")).toString().simplified(),
                o.value(QStringLiteral("organisation")).toString().simplified(),
                o.value(QStringLiteral("dates")).toString().simplified(),
                stringList(o.value(QStringLiteral("bullets")))};
        // Dates alone do not make an entry. A dropped one takes no index, so the achievements
        // below must be built from entries_, not from the JSON array.
        if (!e.title.isEmpty() || !e.organisation.isEmpty() || !e.bullets.isEmpty()) entries_ << e;
        lines_ << e.title << e.organisation << e.bullets;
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
        lines_ << line;
    }
    skills_ = stringList(profile.value(QStringLiteral("skills")));
    qualifications_ = stringList(profile.value(QStringLiteral("qualifications")));
    headline_ = profile.value(QStringLiteral("headline")).toString().simplified();
    summary_ = profile.value(QStringLiteral("summary")).toString().simplified();
    education_ = profile.value(QStringLiteral("education")).toArray();
    lines_ << skills_ << qualifications_ << summary_;
    // Raw text goes last, so mentionOf() meets the profile's wording before the resume's own.
    for (const auto &line : resumeText.split(u'\n')) {
        const auto text = line.simplified();
        if (!text.isEmpty()) lines_ << text;
    }
}

// Every achievement comes back, even with a negative score; those already told only sink. Two
// shared terms in the line, a figure and the second job give 20 + 4 - 1 = 23, or -7 if an earlier
// answer told it.
QList<const ResumeMaterial::Achievement *> ResumeMaterial::ranked(
    const QSet<QString> &topic, const AnswerWriter &writer, const QStringList &storyWords) const {
    QList<QPair<int, const Achievement *>> scored;
    for (const auto &a : achievements_) {
        const auto &context = a.entry >= 0 ? entries_[a.entry].title : QString();
        int score = overlap(topic, terms(a.line)) * 10 + overlap(topic, terms(context)) * 3;
        for (const auto &word : storyWords) {
            if (a.line.contains(word, Qt::CaseInsensitive)) score += 12;
        }
        if (a.hasFigure) score += 4;
        if (a.entry >= 0) score -= a.entry;  // the more recent, the better
        // Material the last answers used is left for later questions.
        if (writer.said(QStringLiteral("I ") + a.clause) ||
            writer.said(QStringLiteral("I ") + a.outcome.action) || writer.said(a.outcome.result))
            score -= 30;
        scored.append({score, &a});
    }
    // The sort is stable, so equal scores keep the order in which they were read: job bullets
    // first, then projects.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto &x, const auto &y) { return x.first > y.first; });
    QList<const Achievement *> out;
    for (const auto &[score, a] : scored) out << a;
    return out;
}

QString ResumeMaterial::role(const Entry &e) const {
    if (!e.title.isEmpty() && !e.organisation.isEmpty())
        return withArticle(e.title) + QStringLiteral(" at ") + e.organisation;
    return !e.title.isEmpty() ? withArticle(e.title) : QStringLiteral("part of ") + e.organisation;
}

QString ResumeMaterial::at(const Achievement &a) const {
    // The index is tested first because -1 would read outside entries_.
    if (a.entry < 0 || entries_[a.entry].organisation.isEmpty()) return {};
    return QStringLiteral("At ") + entries_[a.entry].organisation + QStringLiteral(", ");
}

QStringList ResumeMaterial::skillsNamedIn(const QSet<QString> &topic) const {
    QStringList out;
    for (const auto &skill : skills_) {
        if (overlap(terms(skill), topic) > 0) out << skill;
    }
    return out;
}

QString ResumeMaterial::mentionOf(const QString &subject) const {
    const auto wanted = subject.simplified();
    if (wanted.isEmpty()) return {};
    // Escaping makes the signs in "C++" literal. Lookarounds stand in for word boundaries, which
    // would fail after a plus sign at the end of a line; they also keep "Java" out of "JavaScript"
    // and "C" out of "C#".
    const Re named(
        QStringLiteral("(?<![\\w+#])") + Re::escape(wanted) + QStringLiteral("(?![\\w+#])"),
        Re::CaseInsensitiveOption);
    // A skill item is the most natural way to say it; a longer line is cut
    // to the words that name it.
    for (const auto &skill : skills_) {
        if (named.match(skill).hasMatch()) return skill;
    }
    for (const auto &line : lines_) {
        const auto m = named.match(line);
        if (m.hasMatch()) return m.captured();
    }
    return {};
}

}  // namespace server
