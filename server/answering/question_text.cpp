/*
 * Turns transcribed speech into the lower-case word list the rules match against, and separately
 * trims fillers from the front of the readable text. normalizedWords reads the text a character at
 * a time; its flush step drops hesitations, mends endings split off by a space and expands
 * contractions as it adds each word. The finished list then goes through the stutter pass and
 * mendHomophones, in that order. A vector of comma flags runs beside the words, so each step that
 * adds or removes a word must keep the two the same length. dropLeadingFillers shares none of this
 * and keeps the case and punctuation of what it leaves.
 */
#include "question_text.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace server::judging {

namespace {

// Every form accepted here becomes a plain ' in normalizedWords, so appendExpanded and its tables
// need to know just that one character.
bool isApostrophe(QChar c) {
    return c == u'\'' || c == u'\u2019' || c == u'\u2018' || c == u'\u02bc' || c == u'`' ||
           c == u'\u00b4';
}

// Hesitations that recognisers transcribe; they carry nothing wherever they are.
const QSet<QString> &hesitations() {
    // Matched against the whole word before stutters are looked for, so "the um the" comes down to
    // one "the".
    static const QSet<QString> words{
        QStringLiteral("um"),  QStringLiteral("uh"),  QStringLiteral("uhm"), QStringLiteral("umm"),
        QStringLiteral("erm"), QStringLiteral("er"),  QStringLiteral("hmm"), QStringLiteral("hm"),
        QStringLiteral("mm"),  QStringLiteral("mhm"), QStringLiteral("ah"),  QStringLiteral("huh"),
    };
    return words;
}

// Contractions as recognisers write them without an apostrophe.
const QHash<QString, QString> &bareContractions() {
    // Looked up when a word holds no apostrophe. Keys must be lower case, and each value is split
    // on its spaces into separate list entries, so keep single spaces between the words.
    static const QHash<QString, QString> words{
        {QStringLiteral("whats"), QStringLiteral("what is")},
        {QStringLiteral("hows"), QStringLiteral("how is")},
        {QStringLiteral("wheres"), QStringLiteral("where is")},
        {QStringLiteral("whos"), QStringLiteral("who is")},
        {QStringLiteral("whys"), QStringLiteral("why is")},
        {QStringLiteral("whens"), QStringLiteral("when is")},
        {QStringLiteral("whatre"), QStringLiteral("what are")},
        {QStringLiteral("howre"), QStringLiteral("how are")},
        {QStringLiteral("whered"), QStringLiteral("where did")},
        {QStringLiteral("whatd"), QStringLiteral("what did")},
        {QStringLiteral("whyd"), QStringLiteral("why did")},
        {QStringLiteral("howd"), QStringLiteral("how would")},
        {QStringLiteral("howve"), QStringLiteral("how have")},
        {QStringLiteral("whatve"), QStringLiteral("what have")},
        {QStringLiteral("thats"), QStringLiteral("that is")},
        {QStringLiteral("theres"), QStringLiteral("there is")},
        {QStringLiteral("heres"), QStringLiteral("here is")},
        {QStringLiteral("lets"), QStringLiteral("let us")},
        {QStringLiteral("im"), QStringLiteral("i am")},
        // "id" as a word is rare in speech; "id love to hear" is common.
        {QStringLiteral("id"), QStringLiteral("i would")},
        {QStringLiteral("ya"), QStringLiteral("you")},
        // "do you" run together: "dyou have any questions", "dya drive".
        {QStringLiteral("dyou"), QStringLiteral("do you")},
        {QStringLiteral("dya"), QStringLiteral("do you")},
        {QStringLiteral("djou"), QStringLiteral("do you")},
        {QStringLiteral("ive"), QStringLiteral("i have")},
        {QStringLiteral("youre"), QStringLiteral("you are")},
        {QStringLiteral("youve"), QStringLiteral("you have")},
        {QStringLiteral("youd"), QStringLiteral("you would")},
        {QStringLiteral("youll"), QStringLiteral("you will")},
        {QStringLiteral("dont"), QStringLiteral("do not")},
        {QStringLiteral("doesnt"), QStringLiteral("does not")},
        {QStringLiteral("didnt"), QStringLiteral("did not")},
        {QStringLiteral("isnt"), QStringLiteral("is not")},
        {QStringLiteral("arent"), QStringLiteral("are not")},
        {QStringLiteral("wasnt"), QStringLiteral("was not")},
        {QStringLiteral("werent"), QStringLiteral("were not")},
        {QStringLiteral("havent"), QStringLiteral("have not")},
        {QStringLiteral("hasnt"), QStringLiteral("has not")},
        {QStringLiteral("wouldnt"), QStringLiteral("would not")},
        {QStringLiteral("couldnt"), QStringLiteral("could not")},
        {QStringLiteral("shouldnt"), QStringLiteral("should not")},
        {QStringLiteral("cant"), QStringLiteral("can not")},
        {QStringLiteral("cannot"), QStringLiteral("can not")},
        {QStringLiteral("wont"), QStringLiteral("will not")},
    };
    return words;
}

// Words after which "'s" is "is" rather than a possessive.
const QSet<QString> &isBases() {
    // Serves both the joined "what's" and the split "what s". After a word not listed here the "s"
    // is dropped: "team's" gives "team".
    static const QSet<QString> words{
        QStringLiteral("what"),    QStringLiteral("how"),       QStringLiteral("where"),
        QStringLiteral("who"),     QStringLiteral("when"),      QStringLiteral("why"),
        QStringLiteral("which"),   QStringLiteral("that"),      QStringLiteral("it"),
        QStringLiteral("there"),   QStringLiteral("here"),      QStringLiteral("he"),
        QStringLiteral("she"),     QStringLiteral("this"),      QStringLiteral("everything"),
        QStringLiteral("nothing"), QStringLiteral("something"),
    };
    return words;
}

// Expects a lower-case word and adds one or two entries to the list. The word is cut at its first
// apostrophe and the part after it decides the expansion.
void appendExpanded(QStringList &out, const QString &word) {
    const auto sep = word.indexOf(u'\'');
    if (sep < 0) {
        if (const auto bare = bareContractions().constFind(word);
            bare != bareContractions().cend()) {
            out.append(bare->split(u' '));
        } else {
            out.append(word);
        }
        return;
    }
    const QString base = word.left(sep);
    const QString tail = word.mid(sep + 1);
    // The "n" belongs to the ending, so it is cut from the base: "doesn't" splits into "doesn" and
    // "t", and gives "does", "not". The three verbs below are those whose remaining stem is not
    // the word itself: "can't" leaves "ca" and "won't" leaves "wo".
    if (tail == u't' && base.endsWith(u'n')) {
        const QString verb = base.chopped(1);
        if (verb == QStringLiteral("ca")) {
            out << QStringLiteral("can");
        } else if (verb == QStringLiteral("wo")) {
            out << QStringLiteral("will");
        } else if (verb == QStringLiteral("ai")) {
            out << QStringLiteral("is");
        } else {
            out << verb;
        }
        out << QStringLiteral("not");
        return;
    }
    // Keeps an empty string out of the word list, should a word start with its apostrophe.
    if (base.isEmpty()) return;
    // Has to come before the endings below, whose fallback would keep the "d" and lose the "you".
    if (base == u'd' && (tail == QStringLiteral("you") || tail == QStringLiteral("ya"))) {
        out << QStringLiteral("do") << QStringLiteral("you");
        return;
    }
    if (tail == QStringLiteral("s")) {
        if (base == QStringLiteral("let")) {
            out << base << QStringLiteral("us");
        } else if (isBases().contains(base)) {
            out << base << QStringLiteral("is");
        } else {
            out << base;  // a possessive
        }
    } else if (tail == QStringLiteral("re")) {
        out << base << QStringLiteral("are");
    } else if (tail == QStringLiteral("ve")) {
        out << base << QStringLiteral("have");
    } else if (tail == QStringLiteral("ll")) {
        out << base << QStringLiteral("will");
    } else if (tail == QStringLiteral("d")) {
        // "how'd you get" means "did", "i'd love" means "would": both are
        // auxiliaries to the rules, which is what matters here.
        out << base << QStringLiteral("would");
    } else if (tail == QStringLiteral("m")) {
        out << base << QStringLiteral("am");
    } else {
        // An ending not known here is dropped and the base kept: "o'clock" gives "o".
        out << base;
    }
}

// A recogniser that hears "what's" as "what s" leaves the ending on its own.
bool mendSplitContraction(QStringList &out, const QString &word) {
    // True means the word has been dealt with and flush must not add it again. At the start of the
    // text or just after a boundary there is no word for an ending to belong to, so it goes on as
    // an ordinary word.
    if (out.isEmpty() || out.last() == kBoundary) return false;
    static const QHash<QString, QString> endings{
        {QStringLiteral("re"), QStringLiteral("are")},
        {QStringLiteral("ve"), QStringLiteral("have")},
        {QStringLiteral("ll"), QStringLiteral("will")},
        {QStringLiteral("d"), QStringLiteral("would")},
        {QStringLiteral("m"), QStringLiteral("am")},
    };
    // Returns true even when nothing is added: in "the team s budget" the "s" is a possessive and
    // disappears.
    if (word == u's') {
        if (isBases().contains(out.last())) out << QStringLiteral("is");
        return true;
    }
    // "don t" takes "don" back off the list and expands "don't" in its place. "do" lands at the
    // index "don" had, so a comma flag already set there still fits.
    if (word == u't' && out.last().endsWith(u'n')) {
        appendExpanded(out, out.takeLast() + QStringLiteral("'t"));
        return true;
    }
    if (const auto ending = endings.constFind(word); ending != endings.cend()) {
        out << *ending;
        return true;
    }
    return false;
}

// Words a recogniser writes for their sound-alikes, where the neighbours
// tell which was meant: "wondering weather you've", "how's the whether",
// "a good weak end".
void mendHomophones(QStringList &words, std::vector<bool> &afterComma) {
    // Words that can follow "whether". They are compared after contractions are expanded, so "you"
    // also covers "you've".
    static const QSet<QString> clauseOpeners{
        QStringLiteral("you"),  QStringLiteral("we"),    QStringLiteral("i"),
        QStringLiteral("they"), QStringLiteral("there"), QStringLiteral("it"),
        QStringLiteral("or"),   QStringLiteral("to"),    QStringLiteral("he"),
        QStringLiteral("she"),  QStringLiteral("your"),  QStringLiteral("this"),
    };
    static const QSet<QString> determiners{
        QStringLiteral("the"),    QStringLiteral("this"),  QStringLiteral("that"),
        QStringLiteral("nice"),   QStringLiteral("good"),  QStringLiteral("bad"),
        QStringLiteral("lovely"), QStringLiteral("awful"), QStringLiteral("great"),
    };
    // The size is read again on each pass because joining "weak end" shortens the list; the
    // neighbour pointers are taken afresh for the same reason.
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString *next = i + 1 < words.size() ? &words[i + 1] : nullptr;
        const QString *previous = i > 0 ? &words[i - 1] : nullptr;
        // A determiner before it outweighs the word after it: "the weather you had" stays, while
        // "wondering weather you have" becomes "whether".
        if (words[i] == u"weather" && next && clauseOpeners.contains(*next) &&
            !(previous && determiners.contains(*previous))) {
            words[i] = QStringLiteral("whether");
        } else if (words[i] == u"whether" && previous && determiners.contains(*previous)) {
            words[i] = QStringLiteral("weather");
        } else if (words[i] == u"weak" && next && *next == u"end") {
            words[i] = QStringLiteral("weekend");
            words.removeAt(i + 1);
            // The flag of "end" goes with its word; without this, each later flag would sit one
            // word too far on.
            afterComma.erase(afterComma.begin() + std::ptrdiff_t(i) + 1);
        }
    }
}

}  // namespace

// Boundaries separate sentences in the result: it neither starts nor ends with one, and two never
// stand together. afterComma may be null; otherwise it is replaced with one flag per entry,
// boundaries included.
Words normalizedWords(const QString &text, std::vector<bool> *afterComma) {
    QStringList out;
    // Which words follow a comma: the rules read across commas, but where a
    // turn asks and then tells ("what's the caseload like, about fifteen
    // families") the comma is often all that separates the two.
    std::vector<bool> commaBefore;
    // A comma seen but not yet credited to a word. It waits for the next word added and is
    // forgotten at a sentence end.
    bool comma = false;
    QString word;
    // Ends the word being collected. Apostrophes at either end are quotation marks by now, not
    // contractions, so 'yes' in quotes compares equal to yes.
    auto flush = [&out, &word, &commaBefore, &comma] {
        while (!word.isEmpty() && word.front() == u'\'') word.remove(0, 1);
        while (!word.isEmpty() && word.back() == u'\'') word.chop(1);
        if (word.isEmpty()) return;
        // Leaves a pending comma alone, so in "like, um, fifteen" the flag reaches "fifteen".
        if (hesitations().contains(word)) {
            word.clear();
            return;
        }
        const auto before = out.size();
        if (!mendSplitContraction(out, word)) appendExpanded(out, word);
        commaBefore.resize(std::size_t(out.size()), false);
        // Only the first word of an expansion is flagged: ", what's" marks "what" and not "is". If
        // the ending was swallowed, nothing was added and the comma goes on waiting.
        if (out.size() > before && comma) {
            commaBefore[std::size_t(before)] = true;
            comma = false;
        }
        word.clear();
    };
    for (const QChar raw : text) {
        const QChar c = raw.toLower();
        if (c.isLetterOrNumber()) {
            word += c;
        } else if (isApostrophe(c)) {
            word += u'\'';
        } else {
            // The word must be stored before the punctuation is looked at, or the boundary would
            // land in front of it. Any other character, such as a space or hyphen, just splits
            // words: "follow-up" gives two.
            flush();
            // Commas do not end a sentence: "you led that, right" is one.
            if ((c == u'.' || c == u'?' || c == u'!' || c == u';' || c == u':') && !out.isEmpty() &&
                out.last() != kBoundary) {
                out << kBoundary;
                commaBefore.resize(std::size_t(out.size()), false);
                comma = false;
            } else if (c == u',' && !out.isEmpty()) {
                comma = true;
            }
        }
    }
    // Text that ends in a letter has no separator after it to store its last word.
    flush();
    while (!out.isEmpty() && out.last() == kBoundary) out.removeLast();
    commaBefore.resize(std::size_t(out.size()), false);
    // Stutters: a word or a pair of words said twice in a row.
    QStringList words;
    std::vector<bool> flags;
    // Each word is compared with those already kept, so "the the the" leaves one. For pairs, "do
    // you do you know" reaches the second "do" with "do", "you" kept and skips two entries. A pair
    // may include a boundary: "why? why? because" keeps one "why". A dropped repeat loses its
    // comma flag too.
    for (qsizetype i = 0; i < out.size(); ++i) {
        const auto &w = out[i];
        if (w != kBoundary && !words.isEmpty() && words.last() == w) continue;
        if (w != kBoundary && i + 1 < out.size() && words.size() >= 2 &&
            words[words.size() - 2] == w && words.last() == out[i + 1]) {
            ++i;
            continue;
        }
        words << w;
        flags.push_back(commaBefore[std::size_t(i)]);
    }
    // Runs last because it judges by direct neighbours, which hesitations and repeats would
    // otherwise separate.
    mendHomophones(words, flags);
    if (afterComma) *afterComma = std::move(flags);
    return words;
}

namespace {

// One pattern per filler, compiled once.
const std::vector<QRegularExpression> &fillerPatterns() {
    static const std::vector<QRegularExpression> patterns = [] {
        std::vector<QRegularExpression> compiled;
        for (const auto *filler :
             {"so", "okay", "ok", "um", "uh", "uhm", "erm", "alright", "all right", "well", "right",
              "great", "cool", "and", "now", "next"}) {
            // The \b stops "so" from eating into "some" or "ok" into "okay". The class after it
            // also takes the spaces and punctuation that follow, so the next filler starts the
            // text.
            compiled.emplace_back(QStringLiteral("^\\s*") + QString::fromLatin1(filler) +
                                      QStringLiteral("\\b[\\s,.;:!-]*"),
                                  QRegularExpression::CaseInsensitiveOption);
        }
        return compiled;
    }();
    return patterns;
}

}  // namespace

QString dropLeadingFillers(QString text) {
    // Patterns are tried in a fixed order, so one pass may not be enough: for "and so tell me",
    // "so" is tried before "and" is removed and goes in the second pass. Each removal shortens the
    // text, so the loop ends.
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto &pattern : fillerPatterns()) {
            const auto match = pattern.match(text);
            // A filler that makes up all the remaining text is kept: "so okay" becomes "okay", not
            // an empty string.
            if (match.hasMatch() && match.capturedLength() < text.size()) {
                text = text.mid(match.capturedLength());
                changed = true;
            }
        }
    }
    return text;
}

}  // namespace server::judging
