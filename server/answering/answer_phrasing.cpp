/*
 * Rewrites resume lines as first-person speech by looking at words and patterns alone, with no
 * grammar model behind it. A raw line first becomes a clause that can follow "I"; that clause can
 * then be split into what was done and what came of it, or turned into an "-ing" phrase. Small
 * helpers handle capitals, full stops, articles, lists of names and years in date ranges. The verb
 * tables at the top steer the clause functions, so a word added there changes several of them at
 * once. Nothing is kept between calls except these constant tables and the compiled patterns.
 */
#include "answer_phrasing.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace server::answer_phrasing {

namespace {

using Re = QRegularExpression;

// Read in both directions, so it also holds verbs whose past looks regular but whose gerund can't
// be had by cutting "-ed": "freed" would give "freing". Keys and values are lower case, as the
// lookups expect.
const QHash<QString, QString> &irregularPast() {
    // gerund → simple past for the verbs resumes use that do not add "-ed".
    static const QHash<QString, QString> table{
        {"cutting", "cut"},        {"running", "ran"},        {"making", "made"},
        {"building", "built"},     {"writing", "wrote"},      {"leading", "led"},
        {"growing", "grew"},       {"taking", "took"},        {"setting", "set"},
        {"getting", "got"},        {"winning", "won"},        {"putting", "put"},
        {"keeping", "kept"},       {"selling", "sold"},       {"teaching", "taught"},
        {"shrinking", "shrank"},   {"driving", "drove"},      {"giving", "gave"},
        {"hitting", "hit"},        {"beginning", "began"},    {"bringing", "brought"},
        {"freeing", "freed"},      {"seeing", "saw"},         {"spending", "spent"},
        {"holding", "held"},       {"finding", "found"},      {"paying", "paid"},
        {"speeding", "sped"},      {"rebuilding", "rebuilt"}, {"rewriting", "rewrote"},
        {"overseeing", "oversaw"}, {"shipping", "shipped"},   {"planning", "planned"},
        {"stopping", "stopped"},   {"dropping", "dropped"},   {"trimming", "trimmed"}};
    return table;
}

const QHash<QString, QString> &gerundOfPast() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> reverse;
        // Hash order is unspecified, so two gerunds sharing one past form would leave it to chance
        // which one wins. Keep the past forms in irregularPast() distinct.
        for (auto it = irregularPast().begin(); it != irregularPast().end(); ++it)
            reverse.insert(it.value(), it.key());
        return reverse;
    }();
    return table;
}

// Base forms only. firstPersonClause() finds "manages" or "teaches" here by cutting the ending,
// and gerundOfVerb() builds "managing" from the same entry.
const QSet<QString> &presentVerbs() {
    static const QSet<QString> verbs{
        "lead",     "manage",  "build",      "design", "own",     "run",    "develop",
        "maintain", "support", "coordinate", "mentor", "deliver", "create", "implement",
        "write",    "drive",   "oversee",    "teach",  "train",   "plan",   "handle",
        "care",     "analyse", "analyze",    "help",   "work",    "sell",   "organise",
        "organize", "prepare", "review",     "test"};
    return verbs;
}

// Words that say what was done to the candidate, so they need "was" in front: "Promoted to team
// lead" must become "was promoted to team lead", not "promoted to team lead".
const QSet<QString> &passiveParticiples() {
    static const QSet<QString> words{"named",      "promoted",   "awarded",   "selected",
                                     "recognised", "recognized", "chosen",    "nominated",
                                     "invited",    "elected",    "ranked",    "certified",
                                     "honoured",   "honored",    "appointed", "hired"};
    return words;
}

// Expects a lower-case word. Known irregular forms are tried first, then any word of four letters
// or more ending in "-ed", apart from the listed exceptions. The table comes first, so "freed" is
// accepted without reaching the suffix rule.
bool isPastVerb(const QString &word) {
    if (gerundOfPast().contains(word)) return true;
    static const QSet<QString> irregular{"rebuilt", "rewrote", "oversaw", "brought", "taught",
                                         "sold",    "spent",   "kept",    "held",    "found",
                                         "won",     "set",     "led",     "ran",     "grew",
                                         "cut",     "made",    "drove",   "gave",    "began"};
    if (irregular.contains(word)) return true;
    static const QSet<QString> notVerbs{"seed", "need", "feed", "speed", "breed", "red", "bed"};
    return word.size() > 3 && word.endsWith(QStringLiteral("ed")) && !notVerbs.contains(word);
}

// A suffix test with a list of common words that only look like gerunds. At least five letters are
// needed, so cutting "ing" leaves a stem of two or more.
bool isGerund(const QString &word) {
    static const QSet<QString> notGerunds{
        "during", "morning", "string", "something", "nothing", "anything", "everything", "thing",
        "king",   "ring",    "spring", "bring",     "evening", "ceiling",  "wing"};
    return word.size() > 4 && word.endsWith(QStringLiteral("ing")) && !notGerunds.contains(word);
}

// Gives the key for the verb tables: lower case, with everything but a-z, apostrophe and hyphen
// removed, so "Led," becomes "led". A first word made only of digits gives an empty string, which
// is in none of the tables.
QString firstWord(const QString &text) {
    static const Re other(QStringLiteral("[^a-z'-]"));
    return text.section(u' ', 0, 0).toLower().remove(other);
}

// Splits at the same first space as firstWord(), so the two together cover the text. A single word
// leaves nothing, hence the empty result.
QString restAfterFirstWord(const QString &text) {
    const auto space = text.indexOf(u' ');
    return space < 0 ? QString() : text.mid(space + 1);
}

}  // namespace

// Lowers the first letter only when no later word has a capital: "Patient care" becomes "patient
// care", while a name such as "React Native" stays. A single word is returned untouched, since
// nothing else in it shows whether its capital belongs to a name.
QString midSentence(const QString &skill) {
    const auto words = skill.split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2) return skill;
    for (qsizetype i = 1; i < words.size(); ++i) {
        for (const auto ch : words[i])
            if (ch.isUpper()) return skill;
    }
    return lowerFirst(skill);
}

int wordCount(const QString &text) {
    return int(text.split(u' ', Qt::SkipEmptyParts).size());
}

QString lowerFirst(const QString &text) {
    if (text.size() > 1 && text[0].isUpper() && text[1].isLower()) {
        QString out = text;
        out[0] = out[0].toLower();
        return out;
    }
    return text;
}

QString sentence(const QString &text) {
    QString out = text.simplified();
    // Compiled once: every variant an answer considers passes through here.
    static const Re spaceBefore(QStringLiteral("\\s+([,.;:!?])"));
    out.replace(spaceBefore, QStringLiteral("\\1"));
    while (!out.isEmpty() && QStringLiteral(".;,: ").contains(out.back())) out.chop(1);
    // Text made only of punctuation is empty by now, and the next line needs a first character.
    if (out.isEmpty()) return {};
    out[0] = out[0].toUpper();
    // A question back to the interviewer keeps its mark.
    if (out.endsWith(u'?') || out.endsWith(u'!')) return out;
    return out + u'.';
}

// Returns a clause meant to follow "I", without the pronoun itself, or an empty string when the
// line holds only bullets and punctuation. The first word picks the rewrite, and the first test
// that fits wins.
QString firstPersonClause(const QString &line) {
    QString text = line.simplified();
    while (!text.isEmpty() && QStringLiteral("-•*·–—>").contains(text.front()))
        text = text.mid(1).trimmed();
    while (!text.isEmpty() && QStringLiteral(".;,").contains(text.back())) text.chop(1);
    if (text.isEmpty()) return {};
    // "Campus Ride Share: a React Native app" reads as an apposition.
    static const Re colon(QStringLiteral(":\\s+"));
    // Only a colon followed by a space is replaced, so "10:30" keeps its colon.
    text.replace(colon, QStringLiteral(", "));
    const auto first = firstWord(text);
    if (first == QStringLiteral("i")) return restAfterFirstWord(text);
    // Has to come before the past verb test: "awarded" also ends in "-ed" and would come out as if
    // the candidate had done the awarding.
    if (passiveParticiples().contains(first)) return QStringLiteral("was ") + lowerFirst(text);
    if (first == QStringLiteral("responsible") || first == QStringLiteral("accountable"))
        return QStringLiteral("was ") + lowerFirst(text);
    if (isPastVerb(first)) return lowerFirst(text);
    if (presentVerbs().contains(first)) return lowerFirst(text);
    // Third person to first: "Manages a ward" becomes "manage a ward". "Teaches" fails here, as
    // "teache" is no verb in the set, and is caught by the "-es" test below.
    if (first.endsWith(u's') && presentVerbs().contains(first.chopped(1))) {
        return first.chopped(1) + u' ' + restAfterFirstWord(text);
    }
    if (first.endsWith(QStringLiteral("es")) && presentVerbs().contains(first.chopped(2))) {
        return first.chopped(2) + u' ' + restAfterFirstWord(text);
    }
    if (isGerund(first)) return QStringLiteral("worked on ") + lowerFirst(text);
    // What is left is taken as a noun phrase: "Inventory dashboard for a warehouse" becomes
    // "worked on inventory dashboard for a warehouse".
    return QStringLiteral("worked on ") + lowerFirst(text);
}

namespace {

// Takes a lower-case past or base form and returns an empty string for a word it doesn't know,
// which gerundPhrase() uses to give up.
QString gerundOfVerb(const QString &word) {
    if (gerundOfPast().contains(word)) return gerundOfPast().value(word);
    // Before the general "-ed" rule, which would turn "applied" into "appliing".
    if (word.endsWith(QStringLiteral("ied"))) return word.chopped(3) + QStringLiteral("ying");
    // Cutting two letters is right only for "-ed" words. The irregular forms isPastVerb() accepts
    // have all been answered from the table above, so a new one there needs an entry in
    // irregularPast() too.
    if (isPastVerb(word)) return word.chopped(2) + QStringLiteral("ing");
    if (presentVerbs().contains(word)) {
        QString stem = word;
        // "manage" loses its "e" to give "managing", while "oversee" keeps both to give
        // "overseeing".
        if (stem.endsWith(u'e') && !stem.endsWith(QStringLiteral("ee"))) stem.chop(1);
        if (stem == QStringLiteral("run")) stem = QStringLiteral("runn");
        return stem + QStringLiteral("ing");
    }
    return {};
}

}  // namespace

// Expects a clause in the form firstPersonClause() returns. An empty result means there is no
// "-ing" form to offer, as for "was promoted", and the caller needs other wording.
QString gerundPhrase(const QString &clause) {
    const auto first = firstWord(clause);
    if (first == QStringLiteral("was")) return {};
    const auto gerund = gerundOfVerb(first);
    if (gerund.isEmpty()) return {};
    // "coordinated a unit and cut errors" → "coordinating a unit and cutting errors".
    QString rest = restAfterFirstWord(clause);
    static const Re second(QStringLiteral("\\band ([a-z]+)\\b"));
    auto it = second.globalMatch(rest);
    QList<QPair<qsizetype, QString>> swaps;
    while (it.hasNext()) {
        const auto m = it.next();
        const auto word = m.captured(1);
        if (!isPastVerb(word)) continue;
        // Prepending puts the last match first, so the replacements run from right to left. "cut"
        // to "cutting" lengthens the text, and going left to right would shift the positions still
        // to be used.
        swaps.prepend({m.capturedStart(1), word});
    }
    for (const auto &[at, word] : swaps) rest.replace(at, word.size(), gerundOfVerb(word));
    return gerund + u' ' + rest;
}

// The reverse of gerundOfVerb(), used to make a main verb out of a result or method clause. Empty
// when the word is not taken for a gerund, in which case splitOutcome() moves on to its next
// pattern.
QString pastOfGerund(const QString &gerund) {
    const auto word = gerund.toLower();
    if (irregularPast().contains(word)) return irregularPast().value(word);
    if (!isGerund(word)) return {};
    QString stem = word.chopped(3);
    if (stem.endsWith(u'y')) return stem + QStringLiteral("ed");  // "paying" is irregular above
    // "agreeing" → "agreed", not "agreeed".
    if (stem.endsWith(u'e')) return stem + u'd';
    // "reducing" → "reduc" + "ed": the dropped "e" comes back with "-ed".
    return stem + QStringLiteral("ed");
}

// Tries sentence patterns in a fixed order and returns at the first that fits; each needs a figure
// in the part that becomes the result. The action is a clause without its subject, while the
// result is a whole sentence lacking only its full stop. If nothing fits, the action is the whole
// clause and the result stays empty.
Outcome splitOutcome(const QString &clause) {
    Outcome outcome;
    outcome.action = clause;
    static const Re figure(QStringLiteral("\\d|halved|doubled|tripled|million|thousand"),
                           Re::CaseInsensitiveOption);
    static const Re down(QStringLiteral("^(cut|cutting|reduc|lower|halv|sav|shorten|eliminat|"
                                        "decreas|shrank|shrink|trim|drop)"),
                         Re::CaseInsensitiveOption);
    static const Re up(QStringLiteral("^(rais|increas|improv|grew|grow|boost|lift|doubl|tripl)"),
                       Re::CaseInsensitiveOption);

    // Names what moved, from the words between the verb and the first preposition or comma: "cut"
    // with "medication errors by 25%" gives "medication errors" and marks it as going down. Verbs
    // of neither direction leave both fields alone.
    auto metricAfter = [&outcome](const QString &verb, const QString &rest) {
        if (down.match(verb).hasMatch()) {
            outcome.metricDown = true;
        } else if (!up.match(verb).hasMatch()) {
            return;
        }
        static const Re stop(QStringLiteral("\\s+(by|from|to|with|in|for|across|within)\\s+|,"));
        QString metric = rest;
        const auto at = stop.match(metric);
        if (at.hasMatch()) metric = metric.left(at.capturedStart());
        metric = metric.simplified();
        static const Re figureMark(QStringLiteral("[\\d$%€£]"));
        // The metric should name a thing, not an amount, so "15 minutes" is refused, as is
        // anything over five words. metricDown may already be set by then, so it means something
        // only when metric is not empty.
        if (metric.isEmpty() || wordCount(metric) > 5 || metric.contains(figureMark)) {
            return;
        }
        outcome.metric = lowerFirst(metric);
    };

    // ", cutting p99 latency by 40%" — a result clause after the action.
    static const Re gerundResult(QStringLiteral(",\\s+([A-Za-z]+ing)\\s+(.+)$"));
    // "rebuilt the cache, cutting page load times by 40%" gives the action "rebuilt the cache",
    // the result "That cut page load times by 40%" and the metric "page load times".
    if (const auto m = gerundResult.match(clause);
        m.hasMatch() && figure.match(m.captured(2)).hasMatch()) {
        const auto past = pastOfGerund(m.captured(1));
        if (!past.isEmpty()) {
            outcome.action = clause.left(m.capturedStart()).trimmed();
            // "cutting failures" is what the action did; "agreeing a weekly
            // check-in" is a further thing I did, with its own result.
            static const Re outcomeVerb(
                QStringLiteral("^(cut|rais|reduc|increas|improv|grew|"
                               "grow|boost|lift|halv|doubl|sav|lower|"
                               "shorten|eliminat|decreas|brought|bring|"
                               "took)"));
            outcome.result = (outcomeVerb.match(past).hasMatch() ? QStringLiteral("That ")
                                                                 : QStringLiteral("I ")) +
                             past + u' ' + m.captured(2);
            metricAfter(past, m.captured(2));
            return outcome;
        }
    }
    // "Reduced cloud spend by $18,000 by consolidating three clusters": the
    // method is the action and the main clause the result.
    static const Re byMethod(QStringLiteral("\\s+by\\s+([a-z]+ing)\\s+(.+)$"));
    // The figure must stand before the method. The example gives the action "consolidated three
    // clusters" and the result "That reduced cloud spend by $18,000"; the first "by" is skipped
    // because no "-ing" word follows it.
    if (const auto m = byMethod.match(clause);
        m.hasMatch() && figure.match(clause.left(m.capturedStart())).hasMatch()) {
        const auto past = pastOfGerund(m.captured(1));
        if (!past.isEmpty()) {
            const auto main = clause.left(m.capturedStart()).trimmed();
            outcome.action = past + u' ' + m.captured(2);
            outcome.result = QStringLiteral("That ") + main;
            metricAfter(firstWord(main), restAfterFirstWord(main));
            return outcome;
        }
    }
    // "built the React storefront that raised mobile conversion by 22%".
    static const Re thatResult(QStringLiteral("\\s+(?:that|which)\\s+(.+)$"));
    // The example splits into "built the React storefront" and "It raised mobile conversion by
    // 22%", with "mobile conversion" as the metric.
    if (const auto m = thatResult.match(clause);
        m.hasMatch() && figure.match(m.captured(1)).hasMatch()) {
        outcome.action = clause.left(m.capturedStart()).trimmed();
        outcome.result = QStringLiteral("It ") + m.captured(1);
        const auto rest = m.captured(1);
        metricAfter(firstWord(rest), restAfterFirstWord(rest));
        return outcome;
    }
    // "launched a scheduling app adopted by 140 clinics".
    static const Re usedBy(QStringLiteral(
        "\\s+(used|adopted|trusted|chosen|read|downloaded|installed|relied on)\\s+by\\s+(.+)$"));
    if (const auto m = usedBy.match(clause);
        m.hasMatch() && figure.match(m.captured(2)).hasMatch()) {
        outcome.action = clause.left(m.capturedStart()).trimmed();
        outcome.result =
            QStringLiteral("It was ") + m.captured(1) + QStringLiteral(" by ") + m.captured(2);
        // No metric here: being used by many is neither a rise nor a fall.
        return outcome;
    }
    // "coordinated a cardiac unit and cut medication errors by 25%".
    static const Re andResult(QStringLiteral("\\s+and\\s+([a-z]+)\\s+(.+)$"));
    // The second verb must itself say that something rose or fell. "trained nurses and wrote 12
    // guides" therefore stays one action, since "wrote" moves no number.
    if (const auto m = andResult.match(clause);
        m.hasMatch() && isPastVerb(m.captured(1)) &&
        (down.match(m.captured(1)).hasMatch() || up.match(m.captured(1)).hasMatch()) &&
        figure.match(m.captured(2)).hasMatch()) {
        outcome.action = clause.left(m.capturedStart()).trimmed();
        outcome.result = QStringLiteral("Along the way, I ") + m.captured(1) + u' ' + m.captured(2);
        metricAfter(m.captured(1), m.captured(2));
        return outcome;
    }
    // The whole clause is the result when it moved a number ("grew
    // subscribers from 8,000 to 45,000"); a count alone ("trained 15
    // nurses") is the size of the action, not its result.
    static const Re measured(QStringLiteral("[%$€£]|\\bpercent\\b"));
    const auto verb = firstWord(clause);
    if (figure.match(clause).hasMatch() &&
        (measured.match(clause).hasMatch() || down.match(verb).hasMatch() ||
         up.match(verb).hasMatch())) {
        // The result sentence now holds the whole clause, so keeping the action as well would say
        // the same thing twice. Callers must cope with an empty action.
        outcome.action.clear();
        outcome.result = QStringLiteral("The result was that I ") + clause;
        metricAfter(verb, restAfterFirstWord(clause));
    }
    return outcome;
}

QString article(const QString &nextWord) {
    if (nextWord.isEmpty()) return QStringLiteral("a");
    const QChar first = nextWord.front();
    // A capital followed by a capital, a full stop or a digit is taken as spelled out letter by
    // letter, so the sound of the letter's name decides: "an SQL query" but "a UX review".
    const bool acronym = nextWord.size() > 1 && first.isUpper() &&
                         (nextWord[1].isUpper() || nextWord[1] == u'.' || nextWord[1].isDigit());
    if (acronym) {
        return QStringLiteral("AEFHILMNORSX").contains(first) ? QStringLiteral("an")
                                                              : QStringLiteral("a");
    }
    const auto lower = nextWord.toLower();
    // These start with a vowel letter but a consonant sound, as in "a university" or "a one-page
    // guide", so they must be caught before the plain vowel test.
    if (lower.startsWith(QStringLiteral("uni")) || lower.startsWith(QStringLiteral("use")) ||
        lower.startsWith(QStringLiteral("usu")) || lower.startsWith(QStringLiteral("eu")) ||
        lower.startsWith(QStringLiteral("one"))) {
        return QStringLiteral("a");
    }
    if (lower.startsWith(QStringLiteral("hour")) || lower.startsWith(QStringLiteral("honest")))
        return QStringLiteral("an");
    return QStringLiteral("aeiou").contains(lower.front()) ? QStringLiteral("an")
                                                           : QStringLiteral("a");
}

QString withArticle(const QString &noun) {
    return article(noun.section(u' ', 0, 0)) + u' ' + noun;
}

// Only names that open with one of these words and "of" take "the"; a name with the word further
// on is returned as it is.
QString institutionName(const QString &name) {
    static const Re needsThe(
        QStringLiteral("^(University|Institute|College|School|Academy) of\\b"));
    return needsThe.match(name).hasMatch() ? QStringLiteral("the ") + name : name;
}

// No comma before "and": three names give "Go, Rust and SQL".
QString joinNames(const QStringList &names) {
    if (names.isEmpty()) return {};
    if (names.size() == 1) return names.first();
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           names.last();
}

QString startYear(const QString &dates) {
    static const Re year(QStringLiteral("(19|20)\\d{2}"));
    const auto m = year.match(dates);
    return m.hasMatch() ? m.captured() : QString();
}

// The last year found, so "2019 - 2022" gives "2022". An open range such as "2020 - Present" gives
// "2020", the same as startYear(), so ask isCurrent() before treating it as an end.
QString endYear(const QString &dates) {
    static const Re year(QStringLiteral("(19|20)\\d{2}"));
    QString last;
    auto it = year.globalMatch(dates);
    while (it.hasNext()) last = it.next().captured();
    return last;
}

// Matches these words anywhere and in any case, covering "2021 - Present", "since 2021" and "to
// date". Empty dates count as not current.
bool isCurrent(const QString &dates) {
    static const Re open(QStringLiteral("present|current|now|today|date|since"),
                         Re::CaseInsensitiveOption);
    return open.match(dates).hasMatch();
}

}  // namespace server::answer_phrasing
