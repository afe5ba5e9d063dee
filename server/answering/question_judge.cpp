#include "question_judge.h"

#include "llm_answer_engine.h"
#include "question_context.h"
#include "question_model.h"

#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <vector>

// Verdict reasons are for diagnosis only: enable with
// QT_LOGGING_RULES="velquor.server.judge.debug=true".
Q_LOGGING_CATEGORY(lcVelquorJudge, "velquor.server.judge", QtInfoMsg)

namespace server {

namespace {

// A sentence boundary in the word list; speech services punctuate little, so
// most turns have none and cues are looked for anywhere.
const QString kBoundary = QStringLiteral("|");

// How far from the model's threshold (in its score's units, log-odds) a
// verdict counts as unsure and may be left to the language model.
constexpr double kUnsureMargin = 1.0;

bool isApostrophe(QChar c) {
    return c == u'\'' || c == u'\u2019' || c == u'\u2018' || c == u'\u02bc' || c == u'`' ||
           c == u'\u00b4';
}

// Hesitations that recognisers transcribe; they carry nothing wherever they are.
const QSet<QString> &hesitations() {
    static const QSet<QString> words{
        QStringLiteral("um"),  QStringLiteral("uh"),  QStringLiteral("uhm"), QStringLiteral("umm"),
        QStringLiteral("erm"), QStringLiteral("er"),  QStringLiteral("hmm"), QStringLiteral("hm"),
        QStringLiteral("mm"),  QStringLiteral("mhm"), QStringLiteral("ah"),  QStringLiteral("huh"),
    };
    return words;
}

// Contractions as recognisers write them without an apostrophe.
const QHash<QString, QString> &bareContractions() {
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
    if (base.isEmpty()) return;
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
        out << base;
    }
}

// A recogniser that hears "what's" as "what s" leaves the ending on its own.
bool mendSplitContraction(QStringList &out, const QString &word) {
    if (out.isEmpty() || out.last() == kBoundary) return false;
    static const QHash<QString, QString> endings{
        {QStringLiteral("re"), QStringLiteral("are")},
        {QStringLiteral("ve"), QStringLiteral("have")},
        {QStringLiteral("ll"), QStringLiteral("will")},
        {QStringLiteral("d"), QStringLiteral("would")},
        {QStringLiteral("m"), QStringLiteral("am")},
    };
    if (word == u's') {
        if (isBases().contains(out.last())) out << QStringLiteral("is");
        return true;
    }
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
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString *next = i + 1 < words.size() ? &words[i + 1] : nullptr;
        const QString *previous = i > 0 ? &words[i - 1] : nullptr;
        if (words[i] == u"weather" && next && clauseOpeners.contains(*next) &&
            !(previous && determiners.contains(*previous))) {
            words[i] = QStringLiteral("whether");
        } else if (words[i] == u"whether" && previous && determiners.contains(*previous)) {
            words[i] = QStringLiteral("weather");
        } else if (words[i] == u"weak" && next && *next == u"end") {
            words[i] = QStringLiteral("weekend");
            words.removeAt(i + 1);
            afterComma.erase(afterComma.begin() + std::ptrdiff_t(i) + 1);
        }
    }
}

// The turn as lower-case words with contractions expanded, hesitations and
// stutters ("can you can you") dropped, and "|" at sentence punctuation.
QStringList normalizedWords(const QString &text, std::vector<bool> *afterComma = nullptr) {
    QStringList out;
    // Which words follow a comma: the rules read across commas, but where a
    // turn asks and then tells ("what's the caseload like, about fifteen
    // families") the comma is often all that separates the two.
    std::vector<bool> commaBefore;
    bool comma = false;
    QString word;
    auto flush = [&out, &word, &commaBefore, &comma] {
        while (!word.isEmpty() && word.front() == u'\'') word.remove(0, 1);
        while (!word.isEmpty() && word.back() == u'\'') word.chop(1);
        if (word.isEmpty()) return;
        if (hesitations().contains(word)) {
            word.clear();
            return;
        }
        const auto before = out.size();
        if (!mendSplitContraction(out, word)) appendExpanded(out, word);
        commaBefore.resize(std::size_t(out.size()), false);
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
    flush();
    while (!out.isEmpty() && out.last() == kBoundary) out.removeLast();
    commaBefore.resize(std::size_t(out.size()), false);
    // Stutters: a word or a pair of words said twice in a row.
    QStringList words;
    std::vector<bool> flags;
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
    mendHomophones(words, flags);
    if (afterComma) *afterComma = std::move(flags);
    return words;
}

using Words = QStringList;

// The grammatical person of a word ("you", "we", "i"), for telling who a turn
// is about; empty for other words.
QLatin1StringView person(const QString &word);

const QSet<QString> &auxiliaries() {
    static const QSet<QString> words{
        QStringLiteral("do"),     QStringLiteral("does"),  QStringLiteral("did"),
        QStringLiteral("have"),   QStringLiteral("has"),   QStringLiteral("had"),
        QStringLiteral("are"),    QStringLiteral("is"),    QStringLiteral("was"),
        QStringLiteral("were"),   QStringLiteral("am"),    QStringLiteral("can"),
        QStringLiteral("could"),  QStringLiteral("would"), QStringLiteral("will"),
        QStringLiteral("should"), QStringLiteral("shall"), QStringLiteral("may"),
        QStringLiteral("might"),  QStringLiteral("must"),
    };
    return words;
}

const QSet<QString> &whWords() {
    static const QSet<QString> words{
        QStringLiteral("what"), QStringLiteral("why"),   QStringLiteral("how"),
        QStringLiteral("when"), QStringLiteral("where"), QStringLiteral("which"),
        QStringLiteral("who"),  QStringLiteral("whom"),  QStringLiteral("whose"),
    };
    return words;
}

// After these a wh-word starts an embedded clause, not a question: "that's
// what we need", "here's how we work", "how to phrase it".
const QSet<QString> &embeddedSubjects() {
    static const QSet<QString> words{
        QStringLiteral("i"),   QStringLiteral("we"),   QStringLiteral("they"),
        QStringLiteral("he"),  QStringLiteral("she"),  QStringLiteral("it"),
        QStringLiteral("to"),  QStringLiteral("that"), QStringLiteral("this"),
        QStringLiteral("you"), QStringLiteral("a"),    QStringLiteral("an"),
        QStringLiteral("our"), QStringLiteral("my"),   QStringLiteral("everyone"),
    };
    return words;
}

// Subjects that follow an inverted auxiliary at the start of a yes/no question.
const QSet<QString> &invertedSubjects() {
    static const QSet<QString> words{
        QStringLiteral("you"),   QStringLiteral("your"),     QStringLiteral("there"),
        QStringLiteral("it"),    QStringLiteral("that"),     QStringLiteral("this"),
        QStringLiteral("the"),   QStringLiteral("a"),        QStringLiteral("an"),
        QStringLiteral("we"),    QStringLiteral("i"),        QStringLiteral("anyone"),
        QStringLiteral("any"),   QStringLiteral("anything"), QStringLiteral("my"),
        QStringLiteral("our"),   QStringLiteral("now"),      QStringLiteral("not"),
        QStringLiteral("these"), QStringLiteral("those"),
    };
    return words;
}

// "have a great day", "do the first one": imperatives, not inversions.
const QSet<QString> &determiners() {
    static const QSet<QString> words{
        QStringLiteral("a"),   QStringLiteral("an"),    QStringLiteral("the"),
        QStringLiteral("any"), QStringLiteral("these"), QStringLiteral("those"),
        QStringLiteral("my"),  QStringLiteral("our"),
    };
    return words;
}

// Openers that do not start the sentence's meaning: "okay great so um ...".
const QSet<QString> &discourseMarkers() {
    static const QSet<QString> words{
        QStringLiteral("so"),      QStringLiteral("okay"),    QStringLiteral("ok"),
        QStringLiteral("alright"), QStringLiteral("right"),   QStringLiteral("well"),
        QStringLiteral("great"),   QStringLiteral("cool"),    QStringLiteral("now"),
        QStringLiteral("and"),     QStringLiteral("yeah"),    QStringLiteral("yes"),
        QStringLiteral("sure"),    QStringLiteral("good"),    QStringLiteral("nice"),
        QStringLiteral("perfect"), QStringLiteral("awesome"), QStringLiteral("interesting"),
        QStringLiteral("oh"),      QStringLiteral("hey"),     QStringLiteral("then"),
        QStringLiteral("also"),    QStringLiteral("but"),     QStringLiteral("anyway"),
        QStringLiteral("just"),    QStringLiteral("next"),    QStringLiteral("please"),
        QStringLiteral("quickly"), QStringLiteral("briefly"), QStringLiteral("first"),
        QStringLiteral("finally"), QStringLiteral("lastly"),  QStringLiteral("actually"),
        QStringLiteral("wait"),    QStringLiteral("sorry"),   QStringLiteral("hi"),
        QStringLiteral("hello"),
    };
    return words;
}

// Words before an imperative verb that make it a statement: "i'd describe
// the culture as", "let me explain", "the prompt says design a".
const QSet<QString> &statementSubjects() {
    static const QSet<QString> words{
        QStringLiteral("i"),       QStringLiteral("we"),    QStringLiteral("they"),
        QStringLiteral("he"),      QStringLiteral("she"),   QStringLiteral("it"),
        QStringLiteral("would"),   QStringLiteral("will"),  QStringLiteral("to"),
        QStringLiteral("me"),      QStringLiteral("us"),    QStringLiteral("says"),
        QStringLiteral("said"),    QStringLiteral("reads"), QStringLiteral("not"),
        QStringLiteral("usually"), QStringLiteral("also"),  QStringLiteral("people"),
    };
    return words;
}

enum class CueKind { Request, Indirect, Wh, Inverted, Tag, QuestionMark };

struct Cue {
    CueKind kind;
    qsizetype at;      // first word of the cue
    const char *name;  // fixed text, safe to log
    bool strong;       // clearly put to the candidate
};

struct Phrase {
    QRegularExpression pattern;
    const char *name;
};

// Compiled once: the judge runs on every interviewer turn.
std::vector<Phrase> compile(std::initializer_list<std::pair<const char *, const char *>> list) {
    std::vector<Phrase> out;
    for (const auto &[pattern, name] : list) {
        out.push_back(
            {QRegularExpression(QStringLiteral("(?:^| )(?:") + QString::fromLatin1(pattern) +
                                QStringLiteral(")(?= |$)")),
             name});
        out.back().pattern.optimize();
    }
    return out;
}

// Requests put to the candidate, matched at a word boundary in the joined words.
const std::vector<Phrase> &requestPhrases() {
    static const auto phrases = compile({
        {"tell (me|us)(?! when)( (about|a|more|how|what|why|if|whether|where|which|who|"
         "your|something|abit))",
         "tell me"},
        {"(walk|talk|take|run|bring|fill) (me|us) (through|threw|true|thru|in|up)",
         "walk me through"},
        {"walk (me|us) (?!to )\\w+", "walk me through"},
        {"give (me|us) (a |an |the |some |your |quick |brief |short |high |level |little |bit |of "
         ")*"
         "(overview|example|examples|rundown|run down|summary|sense|picture|breakdown|idea|"
         "walkthrough|tour|background|flavor|flavour|taste|high level|version)",
         "give me an overview"},
        // Anything the candidate is to hand over but a moment: "give me a
        // thirty second pitch", "give me your take"; not "give me a second".
        {"give (me|us) (?!(a |one |two |just a |just one |a few |a couple )?(more )?"
         "(sec|second|seconds|minute|minutes|moment|moments|bit|break|call|ring|shout|"
         "buzz|heads up|chance)( |$))"
         "(a|an|the|your|some|any|one|two|three|five|ten|thirty|sixty|quick|brief|short)",
         "give me"},
        {"paint (me|us) a picture", "paint me a picture"},
        {"(describe|explain|summarize|summarise|elaborate|introduce yourself|expand on|"
         "go deeper|go into (more )?detail)",
         "imperative"},
        {"(quick |brief |short |high level )?(overview|summary|rundown|run down|recap|"
         "introduction|intro) of (your|the|what|how|why)",
         "give me an overview"},
        {"(start|begin|open|kick off) (off )?(with|by) (a|an|your|telling|describing|walking|"
         "giving|explaining|introducing)",
         "start with"},
        {"share (a|an|some|more|how|what|why|your|with|one|about|any)(?! screen)", "share"},
        {"talk (a little |a bit |more |briefly )*(about|through|to me about)", "talk about"},
        {"(let us|lets) (hear|talk) about", "let us hear"},
        {"(can|could|would|will) you (please )?(tell|walk|talk|take|run|give|show|describe|"
         "explain|summarize|summarise|share|elaborate|go|expand|outline|help me understand)",
         "can you tell me"},
        {"help (me|us) understand", "help me understand"},
        {"let (me|us) know (how|what|why|which|whether|if|where|who)", "let me know"},
        {"(convince|persuade|show|teach|sell|remind) (me|us)(?! (to|of|later|in|at))",
         "imperative"},
        {"say (a bit |a little |some )?more", "imperative"},
    });
    return phrases;
}

// Verbs that also name topics ("the rest on design"): requests only where a
// sentence starts.
const std::vector<Phrase> &onsetRequestPhrases() {
    static const auto phrases = compile({
        {"(outline|sketch|define|compare|contrast|clarify|justify|recount|dig into|break down|"
         "design|implement|write|list|estimate|calculate|code|model|draw|pitch|diagram|"
         "go through|rank)",
         "imperative"},
        // Verbs that ask for a choice only with an object: "name a tool you
        // would drop", "pick one project", "rate yourself on sql".
        {"(name|pick|choose|rate) (a|an|one|two|three|some|the|your|yourself)", "imperative"},
    });
    return phrases;
}

// Statements that expect the candidate to confirm or explain ("so you've
// done a lot of night shifts by the sound of it", "so the whole budget was
// yours"), a challenge put as a statement, screening put after the fact it
// asks about ("the role has weekend shifts, would that be a problem for
// you"), and role play set as a task.
const std::vector<Phrase> &confirmingPhrases() {
    static const auto phrases = compile({
        {"by the (sound|sounds|look|looks) of (it|things)$", "declarative"},
        {"i (would )?(imagine|guess|take it|assume|gather|suppose|reckon) (that )?you (have|had|"
         "would have|must have|did|handled|done|dealt|seen|worked|managed|led|run|ran|know)",
         "declarative"},
        {"(the|that|this) (\\w+ ){0,3}(was|is|were) (all |completely |entirely )?(yours|your "
         "(call|decision|responsibility|baby|project)|down to you|on you)$",
         "declarative"},
        {"you (are|were) having (experience|exposure|knowledge|any|some|skills|a licence|a "
         "license|idea|certification|training)",
         "declarative"},
        {"so you (would )?just", "challenge"},
        {"(would|will|is|could|might) (that|this|it) (be )?(a problem|an issue|okay|ok|fine|"
         "alright|all right|doable|manageable|possible|difficult) for you",
         "screening"},
        {"(does|would|will|could) (that|this|it) (work|suit) (for )?you", "screening"},
        {"pretend (that )?(i am|you are|we are|i was|you were)|role ?play|think (aloud|out loud)",
         "role play"},
    });
    return phrases;
}

// The interviewer's wish, curiosity or wondering.
const std::vector<Phrase> &indirectPhrases() {
    static const auto phrases = compile({
        // "like" and "love" are wishes only with "would": "what i like about
        // it here is" is a statement.
        {"(i|we) (really |also |am |was |were |are |will |just )*"
         "(would (really |also |just |definitely )*(like|love|appreciate|be curious|"
         "be interested|be keen)|want|wanted|curious|wondering|wonder|interested|keen|hoping|"
         "eager)"
         " (to (hear|know|understand|learn|get|dig|find|explore|ask|talk|discuss|go|see how|"
         "see what|see why|see if you)|you to|for you to|how|what|why|whether|if you|about|"
         "in (how|what|why|whether|your|hearing|knowing|learning|understanding)|it if you|"
         "more about|which|when you|where you|who)",
         "indirect"},
        {"my (real |actual )?question (for you )?is (really |just |more |kind of )*(about|how|what|"
         "why|whether|if|which|when|where|who)",
         "indirect"},
        {"it (would|will|might|could|is) be (great|good|nice|helpful|interesting|useful|"
         "awesome|cool|fun) (to|if you)",
         "indirect"},
        {"(i|we) (would )?(love|like) (some|more|a bit|a little)", "indirect"},
        // The same with the subject dropped or someone else's ("keen to hear
        // what you'd cook", "mr lynch would like to hear how"), with an adverb
        // inside ("i'd be really interested to hear"), or as a need ("i need
        // to understand your notice period").
        {"(would (really |also |just |definitely )*(like|love)|(be|am|is|are) (really |very |"
         "quite |so |also |genuinely |kind of |kinda )*(curious|interested|keen|eager)|"
         "^(really |so |just )*(curious|keen|interested|eager)|(i|we) (really |just |also )*"
         "(need|needed|have) to) to (hear|know|understand|learn|ask|find out|get)",
         "indirect"},
        {"^(it )?(would |will |might |could |is )?be (really |very |quite |so )*(great|good|nice|"
         "helpful|interesting|useful) to (hear|know|understand|learn|get)",
         "indirect"},
        {"(trying|try|want|wanted|like|love|hoping|hope) to get (a|some) (better |clearer |"
         "clear |real |quick |rough )?(sense|feel|feeling|picture|idea|understanding) (of|for) "
         "(how|what|why|whether|where|when|who|which|your)",
         "indirect"},
        {"(would|will|might|could|does|it would|it will|it would really) help (me|us) (a lot )?"
         "to (hear|know|understand|learn)|(i|we) would (really )?(appreciate|love|like|enjoy) "
         "hearing|(maybe|perhaps) you (could|can|might|would) (say|tell|talk|share|speak|walk)",
         "indirect"},
        {"(got|have|get) a (clear|clearer|good|full) (picture|idea|sense) (yet )?of (how|what|why|"
         "whether|where|when|who|which|your)",
         "indirect"},
        {"(^|just |was |am |were |been |i am |we are )wondering (if|whether|how|what|why|about|"
         "where|when|who|which)",
         "indirect"},
    });
    return phrases;
}

// Meeting logistics: audio, video, screens, links, tools, time and scheduling.
const std::vector<Phrase> &logisticsPhrases() {
    static const auto phrases = compile({
        {"hear (me|us|you|everyone|that okay|me now)", "audio"},
        {"(you|i) (are|am|was|were) (on )?mute(d)?|mute|unmute|muted", "audio"},
        {"audio|sound(?! of (it|things))|microphone|mic|headphones|headset|echo|volume", "audio"},
        {"cut out|cutting out|breaking up|dropped|frozen|froze|lagging|lag|connection|wifi|"
         "internet|bandwidth|reconnect|rejoin",
         "connection"},
        {"camera|webcam|(my|your) video|video (on|off)", "video"},
        {"(my|your|the|this|that|whole) screen|screen ?shar\\w*|sharing (my|your|the)|"
         "stop sharing|share (my|your|the) screen",
         "screen"},
        {"(the|a|this|that|meeting|zoom|coderpad|calendar|other|new) link|link (in|to) the",
         "link"},
        {"(in|into|to|on) the chat|chat box|chat window|coderpad|whiteboard|google docs?|"
         "shared doc|the editor|the doc|editor|font|zoom in|zoom out|refresh|window|tab|"
         "type that|paste",
         "tool"},
        {"see (the|my|your) (editor|problem|question|doc|document|code|slide|whiteboard)", "tool"},
        {"seeing (the|my|your)", "tool"},
        {"(time|minutes) (do we have|left|remaining)|time is it|hard stop|run (\\w+ )*over|"
         "wrap up|wrapping up|good time|quick break|a break|short break|time zone|"
         "(running|run) (a bit |a little )?(late|behind)|keep an eye on the time|"
         "follow up call|next round|invite|reschedule|calendar|take home|"
         "go (\\w+ ){0,3}over|(the|today's|this) (format|agenda|schedule)",
         "timing"},
        {"record|recording|take notes|taking notes|repeat the question|repeat that|say that again|"
         "(your|best|an) email|email address|phone|(i|we|will|can|could|to|they|someone) call you|"
         "glass of water|need water|"
         "at my door|barking|keep going",
         "housekeeping"},
    });
    return phrases;
}

// What the interviewer asks about the meeting itself, told apart by who is to
// do what rather than by its topic: the interviewer asking leave for their
// own action ("do you mind if i", "can i put you on hold"), checking the
// candidate is there and ready, or asking for a hand with the call ("could
// you scroll up", "give me one second"). A question about the candidate's
// work never has this shape. Asking leave to ask ("is it okay if i ask why
// you left") is the interviewer's question, so it is not meeting talk.
const std::vector<Phrase> &meetingPhrases() {
    static const auto phrases = compile({
        // Not "would it be a problem if the cache went down": leave is asked
        // for what the interviewer's side will do.
        {"(is|would|will|was) (it|that|this) (be )?(really )?(okay|ok|alright|all right|fine|cool)"
         "( with you| for you| by you| on your end)? (if|for) (i|we|me|us|my|our)(?! ask)",
         "leave"},
        {"(do|would|will|did) you mind (if|me|us|my|our|waiting|holding)(?! ask)", "leave"},
        {"mind if (i|we)(?! ask)", "leave"},
        {"(okay|ok|alright|all right|fine|cool) (with you )?to (go|run|keep going|stop|pause|start|"
         "continue|record|end|wrap|break|switch)",
         "leave"},
        {"what to (type|write down|click|paste)|(have|got) (the|it|that|this) (\\w+ )?(open|up) "
         "in front of you|in front of you",
         "tool"},
        {"(can|could|may|might) i(?! (just |quickly |briefly |also )?"
         "(ask|hear|get (you|your|a sense|an idea|a feel|some|more)|learn|understand|dig|"
         "go (back|over|into|through|deeper)|come back))",
         "leave"},
        // "can we do better than quadratic" is a question: "we" is asked
        // leave only for what the call does.
        {"(can|could|shall|should|may) (i|we) (just |quickly |maybe )?(start|begin|get started|"
         "get going|kick off|continue|move on|jump|dive in|wrap|take (a|five|ten|two)|"
         "switch (over|to (the|a) (phone|call|video|doc|pad|editor|whiteboard))|go ahead|stop|"
         "pause|reschedule|call|try again|keep going|skip|circle back|push (this|it|the)|"
         "use (google|zoom|coderpad|teams|slack|the (chat|doc|pad|whiteboard|phone)))",
         "leave"},
        {"shall we", "leave"},
        {"(let (me|us) know|tell (me|us)) (if|when) you (need|want|are ready|are done|get stuck|"
         "have (any )?questions|can not|finish|are finished|would like|have finished)",
         "leave"},
        {"before we (start|begin|jump|dive|get started|get going|move on|wrap|continue|go on|"
         "kick off|switch|hang up|finish|end)",
         "timing"},
        {"(are|were) you (still )?(there|here|with me|back|all set|set up|good to go|"
         "(okay|ok|alright|fine|good|happy|ready) to (start|begin|go|continue|keep|move|proceed|"
         "jump|dive|get started|kick off))( now| then| on your end)?$",
         "readiness"},
        {"(are|were) you (all )?ready( to (start|begin|go|get started|continue|move on|dive in|"
         "jump in|kick off|proceed))?( now| then)?$",
         "readiness"},
        {"(are|were|am) (you|we|i) (all )?ready for (the|a|our) (next|coding|technical|design|"
         "first|second|third|last|final|other)",
         "readiness"},
        {"(are|were|would|will) you (be )?(okay|ok|alright|fine|good|happy|comfortable) "
         "(with (us|me|my|our|it if|that if)|if (i|we))",
         "leave"},
        {"(are|were) you able to (see|hear|join|log in|log into|log on|unmute|get (in|into|on) "
         "(the|this|our|my) (call|meeting|room|pad|doc|editor|environment|link|zoom))",
         "readiness"},
        {"(do|did|would) you (need|want|like) (a|another|one|more|some|to take a|to grab a) "
         "(minute|moment|second|sec|seconds|break|breather|pause|time|water|coffee)",
         "readiness"},
        {"(did|have) you (get|got|gotten|receive|received|see|seen) (the|my|our|an|that|a) "
         "(link|invite|invitation|email|calendar|message|details|instructions|attachment|"
         "meeting)",
         "readiness"},
        {"(can|could|would|will) you (please |just |maybe |quickly |kindly |also )*"
         "(scroll|zoom|click|paste|spell|unmute|mute|unshare|reshare|refresh|reload|restart|"
         "rejoin|resize|speak up|hold on|hang on|bear with|"
         "give (me|us) (a|one|two|just a|a few|a couple of) (sec|second|seconds|minute|minutes|"
         "moment|moments|bit)|"
         "try (leaving|rejoining|reconnecting|refreshing|restarting|reloading|turning|switching|"
         "unmuting|joining|logging|moving|sharing|using a different)|"
         "make (it|the (text|font|window|screen|editor|page|doc|volume))( a bit| a little)? "
         "(bigger|larger|smaller|louder|quieter)|"
         "turn (on|off|up|down)|turn (your|the) (camera|video|mic|microphone|volume|sound|audio)|"
         "(leave|join) (the|this) (call|meeting|room|session)|"
         "(say|start|begin|repeat) (that|it|the|your|what you said)( \\w+){0,2} again|"
         "move (closer|nearer|away))",
         "help with the call"},
        {"(are|is) (we|it|that|this) still (on|happening|good|okay)", "timing"},
        // "are we good to start", "were we cut off": asked about "we", the two
        // sides of the call, rather than about something.
        {"^(are|were) we", "timing"},
        {"(where|what) (were|was|are) we( up to| at| on)?$", "timing"},
        {"(that|this|the) (time|day|date|slot) (still )?(work|works|suit|suits)", "timing"},
        {"(next|other|second|another) interviewer|stay on for|(a|the) follow up (call|chat)",
         "timing"},
        {"(can|could|do) you (still )?(see|hear|read) (me|us|what (i|we)|my|our)", "audio"},
        {"(can|could) you (still )?(see|hear|read) (this|it|that|everything|anything)"
         "( okay| ok| alright| all right| now| clearly| fine| well)*$",
         "audio"},
        {"are you on (a |an |the )?(mac|pc|windows|linux|phone|laptop|tablet|mobile|desktop|"
         "chrome|firefox|safari|wifi|ethernet|vpn|ipad|iphone|android)",
         "tool"},
        {"(first|second|third|final|next|onsite|on site|panel) round", "timing"},
        {"how (much time|long) do (you|we) have", "timing"},
        {"(browser|ide|laptop|device|computer|machine|operating system) are you (on|using)|"
         "your own (ide|editor|machine|laptop|environment|setup)",
         "tool"},
        {"reach you|contact you|get hold of you|"
         "(phone|cell|mobile|contact|better|best|good|right) number|"
         "(spell|pronounce) your (\\w+ )?name",
         "housekeeping"},
        {"on (your|my) end", "connection"},
        {"(see|find) (the|my|it|that|this) (\\w+ )?(on|at) the (left|right|top|bottom)", "tool"},
        {"(have you got|do you have|got|you got) (a |some )?(pen|paper|pencil|notepad|notebook|"
         "calculator)( and (a )?(paper|pen|pencil))? (handy|nearby|with you|to hand|ready|around)",
         "tool"},
        {"(want|like|prefer) to (use|code in|write (it|this|that) in|work in) (\\w+ ){0,4}"
         "for this (one|part|exercise|task|question|problem|round)$|starter code",
         "tool"},
        {"hard stop|need to (leave|go|head off|drop off|jump off) (by|at)", "timing"},
        {"(can|could|do) you (still )?see (the|this) (board|whiteboard|screen|slide|slides|doc|"
         "document|editor|diagram|spreadsheet)( okay| ok| now| clearly| alright| all right)*$",
         "audio"},
        {"(can|could|would) you (please )?share (the|your) (spreadsheet|slides|screen|doc|"
         "document|editor|sheet|file)( instead| now| again| please)",
         "help with the call"},
    });
    return phrases;
}

// Logistics words that are the topic of a question about the candidate's
// work rather than this call's: "how would you make the audio pipeline
// resilient", "have you built anything with screen sharing".
const std::vector<Phrase> &workTopicPhrases() {
    static const auto phrases = compile({
        {"(how|what|why|which|where|when)( \\w+){0,4} (would|will|could|should|do|did) you "
         "(?!like|prefer|rather|mind|need|want|have|see|hear|think we|know)\\w+",
         "hypothetical"},
        {"(how|what|why)( \\w+){0,3} you would", "hypothetical"},
        {"(have|did|do) you (ever |also |previously |already )?(built|build|used|use|worked|work|"
         "done|designed|design|implemented|implement|shipped|ship|written|write|dealt|deal|led|"
         "lead|managed|manage|debugged|tested|integrated|integrate|maintained|maintain|owned|own|"
         "scaled|scale|optimized|optimised|developed|develop|created|create|programmed)",
         "experience"},
        {"(experience|experienced|familiar) (with|in|on|using)", "experience"},
    });
    return phrases;
}

// Small talk, matched against the whole clause it opens.
const std::vector<Phrase> &smallTalkPhrases() {
    static const auto phrases = compile({
        {"how (are|is|were|was|has|have) (you|things|it|everything|life|"
         "(your|the) (day|week|weekend|morning|afternoon|evening|trip|flight|holiday|holidays|"
         "vacation|summer|winter|new year|drive|commute|journey|ride|monday|tuesday|wednesday|"
         "thursday|friday|saturday|sunday)|the weather)"
         "( been)?( doing| going| holding up.*| today| so far| over there| back| then| in| "
         "treating you| on your (end|side)| with you| for you| there| your way| lately| "
         "recently| this week| since (we|i) last (spoke|talked|met|caught up))*$",
         "wellbeing"},
        // "how'd" reads as "how would" here.
        {"how (would|did) (your|the) (day|week|weekend|morning|afternoon|evening|trip|flight|"
         "holiday|holidays|vacation|drive|commute|journey|ride|move) (go|went)( for you)?$",
         "wellbeing"},
        {"what is new( with you| on your (end|side))?( lately| these days| since \\w+.*)?$|"
         "(are )?you (alright|all right)$|(are )?you keeping (well|busy|alright|okay|ok|dry|warm)",
         "wellbeing"},
        {"anything (fun|nice|exciting|special|good|interesting) (planned )?(over|this|last|for|on) "
         "(the )?(\\w+ )?(weekend|holidays|holiday|break|summer|winter|night|evening|vacation)",
         "weekend"},
        {"behind you", "background"},
        {"(the|nice|lovely|good|great|bad|awful) weather|snow|rain|sunshine|storms?|heat ?wave",
         "weather"},
        {"(staying|keeping|stay|stayed|keep|kept) (warm|cool|dry|safe|sane)|caught (in|out in) "
         "(the|that|this) (rain|downpour|storm|snow|shower|heat)",
         "weather"},
        {"(are|were) you (based|local) (in|to|near|around)|do you know (this|the) area|"
         "have you been to (this|our|the) (part of town|area|office|building|city|site) before",
         "your day"},
        {"how is it going.*", "wellbeing"},
        // The candidate's life outside work: family, home, sleep, the city.
        {"how (is|are|was|were|did) (your |the )?(life|family|kids|little one|partner|dog|cat|"
         "move|new place|new house|city|jet lag|you sleep)( \\w+){0,4}$",
         "wellbeing"},
        {"(did|do|have) you (have|had) a (good|nice|great|relaxing|lovely|quiet|busy|long|hectic) "
         "(weekend|day|week|trip|holiday|holidays|break|morning|lunch|breakfast|dinner|evening|"
         "night|flight|summer|time off|sleep)",
         "weekend"},
        {"did you (watch|see|catch) the (game|match|news|show)", "news"},
        {"(is|was) it (really |very |pretty )?(hot|cold|warm|raining|snowing|sunny|late|early|"
         "evening|morning|night|afternoon)",
         "weather"},
        {"(are|were) you (a |an )?(coffee|tea|morning|night|early|cat|dog|sports)( \\w+)?( person|"
         " people| fan)",
         "habits"},
        {"find (the|our) (building|office|place|room)|coffee or tea|is that a (cat|dog)|nice to "
         "(meet|see) you|good (morning|afternoon|"
         "evening)|happy (friday|monday|new year)|tea or coffee",
         "greeting"},
        {"(calling|dialling|dialing|joining|connecting|zooming) (in )?from|"
         "how (was|is|has been) the rest of (your|the)|far to (come|travel|drive|go)|"
         "(had|have|grab|grabbed|get|got|eaten) (your |a |some )?(lunch|breakfast|dinner|"
         "coffee|tea|cuppa) (yet|already|before)|"
         "(any|got any|have any|making any) (fun |nice |big |exciting )?plans (for|this|over)",
         "your day"},
        {"(are|were) you (all )?(settled|settling|unpacked|moved in)|"
         "(get|got|find|found|make|made) (it )?(here|us|the (place|office|building)) (okay|ok|"
         "alright|all right|fine)|come straight (from|off|in)|"
         "how (are|were) you finding (it|the (city|place|area|move|weather|new place))|"
         "how long is (the|your) (commute|drive|journey|trip)|"
         "(are|were) you (a |an )?(big |keen |huge )?(reader|runner|cook|baker|gamer|walker|"
         "cyclist|swimmer|climber|gardener|fan)\\b|"
         "(do|did) you (play|watch|follow) (\\w+ )?(yourself|the (rugby|football|cricket|game|"
         "match|tennis|league|final))",
         "your day"},
        {"(is|was) (that|this) (a|an|your) (\\w+ ){1,2}(on the wall|in the background|behind you)|"
         "(watching|following|catching) the (olympics|world cup|game|match|final|tournament|"
         "league|news)",
         "background"},
    });
    return phrases;
}

// Asides that are phrased as questions but expect no answer.
const std::vector<Phrase> &rhetoricalPhrases() {
    static const auto phrases = compile({
        // Said to the candidate but expecting no answer.
        {"can you imagine|why would (you|anyone|anybody|someone) ever", "idiom"},
        {"anyway$|what (are you|you are) (gonna|going to) do$|possibly|who knew|who "
         "(does|do|did|has|have|is|would|could|can) not|who has "
         "time|who "
         "wants|who needs|how hard can|"
         "what can you do|you know how it is|funny how|would not that be|is not that always|"
         "is not it always|why would anyone|(have|has|do) we all|we have all",
         "rhetorical"},
        {"why (does|do|is|are|did|must|should|can) (every|all|everyone|everybody|nobody|no one)",
         "rhetorical"},
        {"can not (please|make) (everyone|everybody)", "rhetorical"},
        // Said of everyone, so of nobody in particular; vetoed only where
        // the candidate is not addressed ("what would you do if nobody
        // reviewed your code" is a question).
        {"(anyone|anybody|nobody|everybody|everyone|these things|always) .*", "generic"},
        {"who would have (thought|guessed|known)|where (does|did) (the|all the) time go|"
         "what else is new|what is not to (like|love)|(how|who) (could|would) (we|anyone|they) "
         "have (known|guessed)",
         "rhetorical"},
        // A negative question that appeals for agreement with a generality,
        // not one that challenges a design ("is not that a race condition").
        {"(is|are|was|were|does|do|would|will) not (that|it|this|everything|everyone|\\w+ing)( "
         "\\w+)*"
         " (just|always|the (hardest|best|worst|easiest|funniest|whole) (part|thing|point)|be "
         "(nice|great|fun|lovely|something))",
         "rhetorical"},
        {"(is|are|was|were) not (\\w+ ){1,3}(wonderful|great|amazing|fun|nice|crazy|funny|lovely|"
         "beautiful|annoying|the best|the worst|something)$",
         "rhetorical"},
    });
    return phrases;
}

// Asides that no cue in their sentence survives, whatever its kind: an
// idiom said to the candidate ("you'd think someone would have fixed that,
// wouldn't you", where the tag alone looks like a question) or the
// interviewer finding their place ("what was the other thing i wanted to
// ask", where the wish alone looks like one).
const std::vector<Phrase> &asidePhrases() {
    static const auto phrases = compile({
        {"(can|could|would) you (even )?believe|you would (have )?think|between friends|"
         "how (cool|great|amazing|crazy|wild|funny|lovely|brilliant) is that|"
         "where would (we|i|anyone) be without|could it be any|why make it|"
         "(do|did) not you (just )?(love|hate) (it )?when|how do you even (explain|begin|spell)",
         "idiom"},
        // The interviewer finding their place: "what else did i want to ask",
        // "what was the other thing", "what's next on my list".
        {"what (else )?(was|is|were) (there|next on (my|the|this) (list|sheet)|"
         "(the|that) other thing (i|we)|(your|the) other question|i (going|gonna|about) to)|"
         "what (else )?(did|do) (i|we) (want|wanted|need|mean|meant|have) to (ask|say|cover|"
         "mention)|where was i",
         "finding their place"},
    });
    return phrases;
}

const Phrase *firstMatch(const std::vector<Phrase> &phrases, const QString &joined) {
    for (const auto &phrase : phrases) {
        if (phrase.pattern.match(joined).hasMatch()) return &phrase;
    }
    return nullptr;
}

// Index of the word at a character offset of the space-joined words.
qsizetype wordAt(const QString &joined, qsizetype offset) {
    qsizetype index = 0;
    for (qsizetype i = 0; i < offset && i < joined.size(); ++i) {
        if (joined[i] == u' ') ++index;
    }
    return index;
}

bool addressesCandidate(const Words &words, qsizetype from, qsizetype to) {
    for (auto i = from; i < to; ++i) {
        const auto &w = words[i];
        if (w == QStringLiteral("you") || w == QStringLiteral("your") ||
            w == QStringLiteral("yourself") || w == QStringLiteral("yours")) {
            return true;
        }
    }
    return false;
}

// Where the sentence that contains index i starts, and where it ends.
qsizetype sentenceStart(const Words &words, qsizetype i) {
    while (i > 0 && words[i - 1] != kBoundary) --i;
    return i;
}
qsizetype sentenceEnd(const Words &words, qsizetype i) {
    while (i < words.size() && words[i] != kBoundary) ++i;
    return i;
}

// True for positions where a sentence's own words begin: after a boundary and
// any opening markers ("okay so", "got it thank you").
std::vector<bool> onsets(const Words &words) {
    std::vector<bool> out(words.size(), false);
    bool atStart = true;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const auto &w = words[i];
        if (w == kBoundary) {
            atStart = true;
            continue;
        }
        if (atStart) out[i] = true;
        const bool marker =
            discourseMarkers().contains(w) ||
            (w == QStringLiteral("got") && i + 1 < words.size() && words[i + 1] == u"it") ||
            (w == QStringLiteral("it") && i > 0 && words[i - 1] == u"got") ||
            (w == QStringLiteral("thank") && i + 1 < words.size() && words[i + 1] == u"you") ||
            (w == QStringLiteral("you") && i > 0 && words[i - 1] == u"thank") ||
            w == QStringLiteral("thanks");
        atStart = atStart && marker;
    }
    return out;
}

bool whQuestionBefore(const Words &words, qsizetype i) {
    for (auto j = i - 1; j >= 0 && j >= i - 4 && words[j] != kBoundary; --j) {
        if (whWords().contains(words[j])) return true;
        if (auxiliaries().contains(words[j])) return false;
    }
    return false;
}

// Index just past a reading-out frame in each sentence ("the problem says",
// "part b asks", "the question reads"): what follows is the text being read,
// not the interviewer asking. -1 where there is none.
std::vector<qsizetype> quotedFrom(const Words &words) {
    static const QSet<QString> readingVerbs{
        QStringLiteral("says"),   QStringLiteral("reads"),     QStringLiteral("asks"),
        QStringLiteral("states"), QStringLiteral("continues"),
    };
    std::vector<qsizetype> out(words.size(), -1);
    qsizetype from = -1;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (words[i] == kBoundary) {
            from = -1;
            continue;
        }
        out[i] = from;
        // "my first manager always asked how do you know it's done": someone
        // else's question told in a story. Not "you said", "can i ask", nor
        // "the panel asked me to ask you", where no question follows at once.
        if (from < 0 && (words[i] == u"asked" || words[i] == u"said") && i > 0 &&
            person(words[i - 1]).isEmpty()) {
            static const QSet<QString> listeners{
                QStringLiteral("me"),  QStringLiteral("us"),   QStringLiteral("him"),
                QStringLiteral("her"), QStringLiteral("them"), QStringLiteral("everyone")};
            auto j = i + 1;
            if (j < words.size() && listeners.contains(words[j])) ++j;
            if (j + 1 < words.size() &&
                (whWords().contains(words[j]) ||
                 (auxiliaries().contains(words[j]) && person(words[j + 1]) == u"you"))) {
                from = j;
            }
        }
        if (from < 0 && readingVerbs.contains(words[i]) && i > 0 &&
            !(words[i - 1] == u"you" || words[i - 1] == u"i" || words[i - 1] == u"we")) {
            from = i + 1;
        }
        // "the prompt on my sheet is describe a time", "next one on my list
        // is": a frame naming where the text comes from.
        if (from < 0 && (words[i] == u"is" || words[i] == u"goes")) {
            static const QSet<QString> sources{QStringLiteral("prompt"), QStringLiteral("heading"),
                                               QStringLiteral("title"),  QStringLiteral("sheet"),
                                               QStringLiteral("list"),   QStringLiteral("brief"),
                                               QStringLiteral("card")};
            for (auto j = i - 1; j >= 0 && j >= i - 5 && words[j] != kBoundary; --j) {
                if (sources.contains(words[j])) {
                    from = i + 1;
                    break;
                }
            }
        }
        // "question three on here, what would you do if": read off the sheet.
        if (from < 0 && words[i] == u"here" && i > 0 && words[i - 1] == u"on") from = i + 1;
    }
    return out;
}

// A hurried interviewer's question without a verb: "hardest part of that
// job", "biggest sale you closed", "notice period", "postgres or mysql". With
// a verb of its own it is a statement ("hardest part is the paperwork"), and a
// few pairs are idioms ("more or less").
std::optional<Cue> terseQuestion(const Words &words, const std::vector<bool> &onset) {
    static const QSet<QString> superlatives{
        QStringLiteral("hardest"),  QStringLiteral("biggest"),   QStringLiteral("best"),
        QStringLiteral("worst"),    QStringLiteral("proudest"),  QStringLiteral("favourite"),
        QStringLiteral("favorite"), QStringLiteral("greatest"),  QStringLiteral("toughest"),
        QStringLiteral("main"),     QStringLiteral("strongest"), QStringLiteral("weakest")};
    // What an interviewer asks about by naming it.
    static const QSet<QString> interviewTopics{QStringLiteral("strengths"),
                                               QStringLiteral("weaknesses"),
                                               QStringLiteral("strengths and weaknesses"),
                                               QStringLiteral("notice period"),
                                               QStringLiteral("availability"),
                                               QStringLiteral("salary expectations"),
                                               QStringLiteral("expected salary"),
                                               QStringLiteral("current salary"),
                                               QStringLiteral("start date"),
                                               QStringLiteral("references"),
                                               QStringLiteral("right to work"),
                                               QStringLiteral("visa status"),
                                               QStringLiteral("qualifications"),
                                               QStringLiteral("career goals"),
                                               QStringLiteral("five year plan"),
                                               QStringLiteral("reason for leaving"),
                                               QStringLiteral("expected ctc"),
                                               QStringLiteral("current ctc")};
    static const QSet<QString> idioms{
        QStringLiteral("sooner or later"), QStringLiteral("more or less"),
        QStringLiteral("whether or not"),  QStringLiteral("one way or another"),
        QStringLiteral("like it or not"),  QStringLiteral("win or lose")};
    static const QSet<QString> statementVerbs{QStringLiteral("is"),   QStringLiteral("are"),
                                              QStringLiteral("was"),  QStringLiteral("were"),
                                              QStringLiteral("will"), QStringLiteral("would")};
    qsizetype first = -1, count = 0, orAt = -1;
    bool verb = false, ownWords = false;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const auto &w = words[i];
        if (w == kBoundary) return std::nullopt;
        if (first < 0 && onset[i]) first = i;
        if (first < 0) continue;
        ++count;
        verb = verb || statementVerbs.contains(w);
        ownWords = ownWords || person(w) == u"i" || person(w) == u"we";
        if (w == u"or") orAt = i;
    }
    if (first < 0 || verb || ownWords || count > 8) return std::nullopt;
    auto rest = QStringList(words.mid(first));
    if (rest.first() == u"your") rest.removeFirst();
    if (interviewTopics.contains(rest.join(u' '))) return Cue{CueKind::Wh, first, "topic", false};
    if (count < 2) return std::nullopt;
    if (superlatives.contains(words[first]) && !words.contains(u"luck") &&
        !words.contains(u"wishes") && !words.contains(u"regards"))
        return Cue{CueKind::Wh, first, "terse", false};
    bool plain = true;
    for (auto i = first; i < words.size(); ++i)
        plain = plain && !auxiliaries().contains(words[i]) && person(words[i]).isEmpty() &&
                !words[i].endsWith(u"ing");
    if (plain && orAt > first && orAt + 1 < words.size() && count <= 5 &&
        !idioms.contains(rest.join(u' ')))
        return Cue{CueKind::Wh, first, "either or", false};
    return std::nullopt;
}

std::vector<Cue> findCues(const Words &words, const QString &joined, bool questionMark) {
    std::vector<Cue> cues;
    // Calls take(word index, phrase) for every place a phrase matches.
    auto eachMatch = [&joined](const std::vector<Phrase> &phrases, const auto &take) {
        for (const auto &phrase : phrases) {
            auto it = phrase.pattern.globalMatch(joined);
            while (it.hasNext()) {
                const auto start = it.next().capturedStart();
                take(wordAt(joined, start) + (joined[start] == u' ' ? 1 : 0), phrase);
            }
        }
    };
    eachMatch(requestPhrases(), [&](qsizetype at, const Phrase &phrase) {
        // "i'd describe the culture as ...", "let me explain how this works".
        if (at > 0 && statementSubjects().contains(words[at - 1])) return;
        cues.push_back({CueKind::Request, at, phrase.name, true});
    });
    const auto onset = onsets(words);
    eachMatch(onsetRequestPhrases(), [&](qsizetype at, const Phrase &phrase) {
        if (onset[at] || (at > 0 && words[at - 1] == u"you"))
            cues.push_back({CueKind::Request, at, phrase.name, true});
    });
    // "you're okay with the travel", "you'd be comfortable reporting to a
    // manager abroad": a yes/no question put as a statement, checking that the
    // candidate agrees. Not "you're okay with me recording", which asks leave.
    static const QRegularExpression agreeing(QStringLiteral(
        "(^| )you (are|would be|will be|would|are still) (really |totally |fully )?"
        "(okay|ok|alright|all right|fine|happy|comfortable|good) "
        "(with|to|doing|working|being|reporting|travelling|traveling|relocating|commuting|moving)"
        "(?! (us|me|my|our|it if|that if|i|we)\\b)"));
    if (const auto match = agreeing.match(joined); match.hasMatch()) {
        auto at = wordAt(joined, match.capturedStart());
        if (joined[match.capturedStart()] == u' ') ++at;
        if (onset[at]) cues.push_back({CueKind::Inverted, at, "declarative", false});
    }
    eachMatch(confirmingPhrases(), [&](qsizetype at, const Phrase &phrase) {
        const auto name = QLatin1StringView(phrase.name);
        if (name == QLatin1StringView("role play")) {
            cues.push_back({CueKind::Request, at, phrase.name, true});
        } else if (name == QLatin1StringView("screening")) {
            cues.push_back({CueKind::Inverted, at, phrase.name, true});
        } else if (name != QLatin1StringView("challenge") || onset[at]) {
            cues.push_back({CueKind::Inverted, at, phrase.name, false});
        }
    });
    for (const auto &phrase : indirectPhrases()) {
        if (const auto match = phrase.pattern.match(joined); match.hasMatch()) {
            auto at = wordAt(joined, match.capturedStart());
            if (joined[match.capturedStart()] == u' ') ++at;
            cues.push_back({CueKind::Indirect, at, phrase.name, true});
        }
    }
    for (qsizetype i = 0; i < words.size(); ++i) {
        const auto &w = words[i];
        const QString next = i + 1 < words.size() ? words[i + 1] : QString();
        const QString after = i + 2 < words.size() ? words[i + 2] : QString();
        if (whWords().contains(w)) {
            if (next.isEmpty() || next == kBoundary) {
                // "why?" on its own is a question, if too short to answer.
                if (onset[i]) cues.push_back({CueKind::Wh, i, "interrogative", false});
                continue;
            }
            if (embeddedSubjects().contains(next)) {
                // "what you check first", "how you would handle it": asked
                // without inverting, as many speakers of other languages do.
                // "what you'd be doing is mostly support" goes on to say
                // what, with a verb of being.
                if (onset[i] && next == u"you") {
                    static const QSet<QString> being{QStringLiteral("is"), QStringLiteral("was"),
                                                     QStringLiteral("are"), QStringLiteral("were"),
                                                     QStringLiteral("means")};
                    const auto end = sentenceEnd(words, i);
                    bool says = false;
                    // A verb of being in a clause of its own ("how you'd check
                    // if the port is open") does not count.
                    static const QSet<QString> subordinate{
                        QStringLiteral("if"), QStringLiteral("whether"), QStringLiteral("when"),
                        QStringLiteral("because"), QStringLiteral("that")};
                    // "why you are wanting to leave": the clause's own
                    // auxiliary, where a statement has its verb of being later.
                    auto j = i + 2;
                    if (j + 1 < end && being.contains(words[j]) && words[j + 1].endsWith(u"ing"))
                        ++j;
                    for (; j < end && !says && !subordinate.contains(words[j]); ++j)
                        says = being.contains(words[j]);
                    if (!says) cues.push_back({CueKind::Wh, i, "uninverted", false});
                }
                continue;
            }
            // "someone who owns things", "the service which": relative, not
            // asking; "in your role who do you report to", "which one would
            // you pick": inverted after it, so asking.
            static const QSet<QString> inversionSubjects{
                QStringLiteral("you"), QStringLiteral("your"), QStringLiteral("we"),
                QStringLiteral("they")};
            const bool invertedAfter =
                (auxiliaries().contains(next) && inversionSubjects.contains(after)) ||
                (i + 3 < words.size() && auxiliaries().contains(after) &&
                 (words[i + 3] == u"you" || words[i + 3] == u"your"));
            if ((w == u"who" || w == u"which" || w == u"whom" || w == u"whose") && !onset[i] &&
                !invertedAfter && !(i > 0 && discourseMarkers().contains(words[i - 1]))) {
                continue;
            }
            // After these a wh-word opens an embedded clause: "that's just how
            // startups work", "it depends on what you need", "i know why".
            static const QSet<QString> embedding{
                QStringLiteral("just"),   QStringLiteral("exactly"),    QStringLiteral("about"),
                QStringLiteral("on"),     QStringLiteral("of"),         QStringLiteral("for"),
                QStringLiteral("like"),   QStringLiteral("with"),       QStringLiteral("from"),
                QStringLiteral("by"),     QStringLiteral("in"),         QStringLiteral("into"),
                QStringLiteral("at"),     QStringLiteral("understand"), QStringLiteral("remember"),
                QStringLiteral("decide"), QStringLiteral("funny"),      QStringLiteral("strange"),
                QStringLiteral("weird"),  QStringLiteral("amazing"),    QStringLiteral("crazy"),
                QStringLiteral("asks"),   QStringLiteral("asked"),      QStringLiteral("says"),
                QStringLiteral("said"),   QStringLiteral("reads"),      QStringLiteral("ask"),
            };
            if (i > 0 && (words[i - 1] == u"know" || words[i - 1] == u"is" ||
                          words[i - 1] == u"see" || words[i - 1] == u"matter")) {
                continue;
            }
            // "in what way has your role changed": a preposition that opens the
            // sentence carries the question with it.
            if (i > 0 && embedding.contains(words[i - 1]) && !onset[i - 1] &&
                !auxiliaries().contains(next)) {
                continue;
            }
            // "when the cache expires", "where you are": subordinate unless inverted.
            if ((w == u"when" || w == u"where") && !auxiliaries().contains(next)) continue;
            const bool inverted = auxiliaries().contains(next);
            const bool strong = (inverted && (after == u"you" || after == u"your")) ||
                                addressesCandidate(words, i, sentenceEnd(words, i));
            cues.push_back({CueKind::Wh, i, "interrogative", strong});
            continue;
        }
        // "any experience with kafka": a yes/no question with its auxiliary
        // and subject dropped, as speech often has it.
        static const QSet<QString> askedAbout{
            QStringLiteral("experience"), QStringLiteral("exposure"),
            QStringLiteral("thoughts"),   QStringLiteral("familiarity"),
            QStringLiteral("opinions"),   QStringLiteral("preference"),
            QStringLiteral("examples"),   QStringLiteral("example"),
            QStringLiteral("background"), QStringLiteral("interest"),
            QStringLiteral("questions"),
        };
        if (w == u"any" && onset[i] && askedAbout.contains(next)) {
            cues.push_back({CueKind::Inverted, i, "elliptical", true});
            continue;
        }
        // The same with a participle after it, or after "you": "ever had to
        // let someone go", "you been on call before", "you ever used terraform".
        // Only a participle: "ever notice how ..." is an aside.
        static const QSet<QString> participles{
            QStringLiteral("been"),    QStringLiteral("had"),     QStringLiteral("done"),
            QStringLiteral("worked"),  QStringLiteral("used"),    QStringLiteral("led"),
            QStringLiteral("built"),   QStringLiteral("managed"), QStringLiteral("tried"),
            QStringLiteral("taught"),  QStringLiteral("run"),     QStringLiteral("written"),
            QStringLiteral("shipped"), QStringLiteral("handled"), QStringLiteral("ever"),
        };
        if (onset[i] && ((w == u"ever" && participles.contains(next) && next != u"ever") ||
                         (w == u"you" && participles.contains(next)))) {
            cues.push_back({CueKind::Inverted, i, "elliptical", true});
            continue;
        }
        // "any reason you left", "anything you'd do differently": asked of
        // the candidate with the auxiliary dropped.
        if (onset[i] && (w == u"any" || w == u"anything") &&
            (next == u"you" || ((next == u"reason" || next == u"else") && after == u"you"))) {
            cues.push_back({CueKind::Inverted, i, "elliptical", true});
            continue;
        }
        if (w == u"how" || (w == u"what" && next == u"if")) continue;
        // "how are you", "what time zone are you in": the wh-word's question,
        // judged as a whole.
        if (whQuestionBefore(words, i)) continue;
        if (auxiliaries().contains(w)) {
            const bool notThen = next == u"not";
            const QString subject = notThen ? after : next;
            // "is remote work important to you": these rarely open a statement.
            static const QSet<QString> asking{
                QStringLiteral("is"),     QStringLiteral("are"),  QStringLiteral("was"),
                QStringLiteral("were"),   QStringLiteral("does"), QStringLiteral("did"),
                QStringLiteral("should"),
            };
            const auto start = sentenceStart(words, i);
            if (subject == u"you" && !notThen && i + 2 == sentenceEnd(words, i) && i - start >= 3) {
                // A positive tag closing a statement: "you've used kafka, have
                // you", "you can't please everyone, can you". Judged with its
                // statement, which says whether it is put to the candidate.
                cues.push_back({CueKind::Tag, start, "tag", addressesCandidate(words, start, i)});
            } else if (subject == u"you" &&
                       !(i > 0 && (words[i - 1] == u"thank" || words[i - 1] == u"if"))) {
                cues.push_back({CueKind::Inverted, i, "auxiliary before you", true});
            } else if (onset[i] && !subject.isEmpty() && subject != kBoundary &&
                       (asking.contains(w) || (notThen && invertedSubjects().contains(subject)) ||
                        (invertedSubjects().contains(subject) &&
                         !determiners().contains(subject)))) {
                cues.push_back({CueKind::Inverted, i, "auxiliary first",
                                addressesCandidate(words, i, sentenceEnd(words, i))});
            }
        }
    }
    // A tag put to the candidate: "you led that migration, didn't you", "..., right".
    if (const auto n = words.size(); n >= 4) {
        const auto &last = words[n - 1];
        const bool auxTag = words[n - 2] == u"not" && auxiliaries().contains(words[n - 3]);
        const bool wordTag = last == u"right" || last == u"correct" || last == u"yeah" ||
                             last == u"yes" || last == u"no" ||
                             (last == u"not" && words[n - 2] == u"or");
        if (auxTag || wordTag) {
            const auto start = sentenceStart(words, n - 1);
            // "..., is that right": a check put to the candidate about what was said.
            // A past-tense tag asks about something that happened, not a
            // truism: "that was mostly python, wasn't it" against "it's always
            // dns, isn't it".
            static const QSet<QString> past{QStringLiteral("was"), QStringLiteral("were"),
                                            QStringLiteral("did"), QStringLiteral("had")};
            const bool pastStatement = [&] {
                for (auto j = start; j < n - 1; ++j) {
                    if (past.contains(words[j])) return true;
                }
                return false;
            }();
            const bool confirming =
                (wordTag && words[n - 3] == u"is" && words[n - 2] == u"that") || pastStatement;
            const bool strong =
                confirming || addressesCandidate(words, start, n - (auxTag ? 3 : 1));
            cues.push_back({CueKind::Tag, start, "tag", strong});
        }
    }
    if (const auto terse = terseQuestion(words, onset)) cues.push_back(*terse);
    if (questionMark) {
        const auto start = sentenceStart(words, words.size() - 1);
        cues.push_back({CueKind::QuestionMark, start, "question mark", false});
    }
    const auto quoted = quotedFrom(words);
    std::erase_if(cues, [&quoted](const Cue &cue) {
        return quoted[cue.at] >= 0 && cue.at >= quoted[cue.at];
    });
    return cues;
}

// One pattern per filler, compiled once.
const std::vector<QRegularExpression> &fillerPatterns() {
    static const std::vector<QRegularExpression> patterns = [] {
        std::vector<QRegularExpression> compiled;
        for (const auto *filler :
             {"so", "okay", "ok", "um", "uh", "uhm", "erm", "alright", "all right", "well", "right",
              "great", "cool", "and", "now", "next"}) {
            compiled.emplace_back(QStringLiteral("^\\s*") + QString::fromLatin1(filler) +
                                      QStringLiteral("\\b[\\s,.;:!-]*"),
                                  QRegularExpression::CaseInsensitiveOption);
        }
        return compiled;
    }();
    return patterns;
}

// Removes opening fillers ("So, okay, tell me ...") from the original text.
QString dropLeadingFillers(QString text) {
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto &pattern : fillerPatterns()) {
            const auto match = pattern.match(text);
            if (match.hasMatch() && match.capturedLength() < text.size()) {
                text = text.mid(match.capturedLength());
                changed = true;
            }
        }
    }
    return text;
}

// Numbers as a recogniser writes them out, for telling answers from questions.
const QSet<QString> &numberWords() {
    static const QSet<QString> words{
        QStringLiteral("one"),     QStringLiteral("two"),     QStringLiteral("three"),
        QStringLiteral("four"),    QStringLiteral("five"),    QStringLiteral("six"),
        QStringLiteral("seven"),   QStringLiteral("eight"),   QStringLiteral("nine"),
        QStringLiteral("ten"),     QStringLiteral("twelve"),  QStringLiteral("fifteen"),
        QStringLiteral("twenty"),  QStringLiteral("thirty"),  QStringLiteral("forty"),
        QStringLiteral("fifty"),   QStringLiteral("hundred"), QStringLiteral("thousand"),
        QStringLiteral("million"), QStringLiteral("half"),    QStringLiteral("percent"),
    };
    return words;
}

struct Veto {
    const char *kind;
    const char *name;
};

// Why a cue's clause needs no answer, if it does not.

std::optional<Veto> vetoOf(const Cue &cue, const Words &words) {
    const auto end = sentenceEnd(words, cue.at);
    const QString clause = QStringList(words.mid(cue.at, end - cue.at)).join(u' ');
    if (const auto *phrase = firstMatch(meetingPhrases(), clause))
        return Veto{"meeting", phrase->name};
    if (!firstMatch(workTopicPhrases(), clause)) {
        // A yes/no question run on after a word about the call is about the
        // call: "the link doesn't work can you try the one i sent".
        const auto from = cue.kind == CueKind::Inverted ? sentenceStart(words, cue.at) : cue.at;
        const QString span = QStringList(words.mid(from, end - from)).join(u' ');
        if (const auto *phrase = firstMatch(logisticsPhrases(), span))
            return Veto{"logistics", phrase->name};
    }
    if (const auto *phrase = firstMatch(smallTalkPhrases(), clause))
        return Veto{"small talk", phrase->name};
    // "is there a pension yeah the council matches it", "what's the team
    // size it's about twelve now": a question about the job, not put to the
    // candidate, that the interviewer goes on to answer. "well", "no" and
    // "about" count only where they open an answer, not in "how well it
    // scales", "there's no index" or "what it's about".
    if (cue.kind == CueKind::Wh || cue.kind == CueKind::Inverted) {
        static const QSet<QString> answers{QStringLiteral("yes"),       QStringLiteral("yeah"),
                                           QStringLiteral("yep"),       QStringLiteral("nope"),
                                           QStringLiteral("mostly"),    QStringLiteral("honestly"),
                                           QStringLiteral("basically"), QStringLiteral("roughly")};
        static const QSet<QString> beforeAdverb{
            QStringLiteral("how"),    QStringLiteral("as"),      QStringLiteral("very"),
            QStringLiteral("so"),     QStringLiteral("really"),  QStringLiteral("pretty"),
            QStringLiteral("quite"),  QStringLiteral("work"),    QStringLiteral("works"),
            QStringLiteral("worked"), QStringLiteral("done"),    QStringLiteral("went"),
            QStringLiteral("go"),     QStringLiteral("goes"),    QStringLiteral("too"),
            QStringLiteral("that"),   QStringLiteral("it"),      QStringLiteral("scale"),
            QStringLiteral("scales"), QStringLiteral("perform"), QStringLiteral("performs")};
        for (auto j = cue.at + 2; j + 2 < end; ++j) {
            if (person(words[j - 1]) == u"you" || person(words[j]) == u"you") break;
            const auto &w = words[j];
            const bool opens =
                answers.contains(w) || (w == u"well" && !beforeAdverb.contains(words[j - 1])) ||
                (w == u"no" && (words[j + 1] == u"not" || words[j + 1] == u"it" ||
                                words[j + 1] == u"we" || words[j + 1] == u"they")) ||
                (w == u"about" && (words[j - 1] == u"is" || words[j - 1] == u"are") &&
                 (numberWords().contains(words[j + 1]) || words[j + 1] == u"a" ||
                  words[j + 1].front().isDigit()));
            if (opens) return Veto{"rhetorical", "answers itself"};
        }
        // Put to the candidate, only a plain yes or no that runs on answers
        // it: "would you be on call, yes but only one weekend a month" is the
        // candidate's own question said back and answered. "yes or no" asks.
        if (cue.kind == CueKind::Inverted) {
            static const QSet<QString> replies{QStringLiteral("yes"), QStringLiteral("yeah"),
                                               QStringLiteral("yep"), QStringLiteral("nope")};
            for (auto j = cue.at + 3; j + 2 < end; ++j) {
                if (replies.contains(words[j]) && words[j + 1] != u"or" && words[j - 1] != u"say" &&
                    words[j - 1] != u"answer") {
                    return Veto{"rhetorical", "answers itself"};
                }
            }
        }
    }
    // "what would i have done? probably the same": the interviewer asking
    // themselves, with nothing put to the candidate.
    if (cue.kind == CueKind::Wh && cue.at + 2 < end && auxiliaries().contains(words[cue.at + 1]) &&
        words[cue.at + 2] == u"i" &&
        !addressesCandidate(words, sentenceStart(words, cue.at), end)) {
        return Veto{"rhetorical", "own question"};
    }
    {
        const auto start = sentenceStart(words, cue.at);
        const QString sentence = QStringList(words.mid(start, end - start)).join(u' ');
        if (const auto *phrase = firstMatch(asidePhrases(), sentence))
            return Veto{"rhetorical", phrase->name};
    }
    if (cue.kind == CueKind::Wh || cue.kind == CueKind::Inverted || cue.kind == CueKind::Tag ||
        cue.kind == CueKind::QuestionMark) {
        if (const auto *phrase = firstMatch(rhetoricalPhrases(), clause)) {
            const bool addressed = addressesCandidate(words, cue.at, end);
            const bool generic = QLatin1StringView(phrase->name) == QLatin1StringView("generic");
            const bool idiom = QLatin1StringView(phrase->name) == QLatin1StringView("idiom");
            if (!addressed || idiom || (cue.kind != CueKind::Inverted && !generic))
                return Veto{"rhetorical", phrase->name};
        }
        // A wh-question that ends in "right" answers itself: "how hard can it be, right".
        if (cue.kind == CueKind::Wh && words[end - 1] == u"right") return Veto{"rhetorical", "tag"};
        if (cue.kind == CueKind::Tag && whWords().contains(words[cue.at]) &&
            words[end - 1] == u"right") {
            return Veto{"rhetorical", "tag"};
        }
    }
    return std::nullopt;
}

QString reasonText(const char *prefix, const char *name) {
    return QString::fromLatin1(prefix) + QStringLiteral(": ") + QString::fromLatin1(name);
}

// Stands in for the composer behind the language model: an empty answer
// tells decide() that the model gave nothing in time.
class NoAdvice : public AnswerEngine {
public:
    QCoro::Task<QString> answer(AnswerRequest, DeltaSink) override { co_return QString(); }
};

// What the rules make of a turn, with what they saw, for the model.
struct RulesOutcome {
    QuestionJudge::Verdict verdict;
    Words words;
    std::vector<bool> afterComma;  // beside words: a comma came before the word
    std::vector<Cue> cues;
    // The rules' verdict stands on its own: nothing to answer in an empty or
    // too short turn, nor in meeting talk ("can you hear me", "do you mind if
    // i share my screen").
    bool settled = false;
};

// Two words can ask a whole question in a follow-up ("why sales", "what
// broke", "salary expectations?"): opened by a wh-word or closed by a question
// mark. Other two-word turns ("got it", "thanks so") are left unanswered.
bool shortQuestion(const Cue &cue) {
    return cue.kind == CueKind::Wh || cue.kind == CueKind::QuestionMark;
}

RulesOutcome applyRules(const QString &text) {
    RulesOutcome outcome;
    auto &verdict = outcome.verdict;
    const QString trimmed = text.simplified();
    QString cleaned = dropLeadingFillers(trimmed).trimmed();
    const Words words = normalizedWords(trimmed, &outcome.afterComma);
    if (words.isEmpty() || QuestionJudge::fingerprint(cleaned).isEmpty()) {
        verdict.reason = QStringLiteral("empty");
        outcome.settled = true;
        return outcome;
    }
    const QString joined = words.join(u' ');
    const bool questionMark = trimmed.endsWith(u'?');
    const auto cues = findCues(words, joined, questionMark);

    const Cue *answered = nullptr;
    std::optional<Veto> veto;
    bool requestSeen = false;
    for (const auto &cue : cues) {
        requestSeen = requestSeen || cue.kind == CueKind::Request || cue.kind == CueKind::Indirect;
        // A tag with nobody addressed is an aside ("that's the fun part, right"):
        // left to the adviser, if any.
        if (cue.kind == CueKind::Tag && !cue.strong) continue;
        if (cue.kind == CueKind::QuestionMark && !cue.strong && cues.size() > 1) continue;
        const auto cueVeto = vetoOf(cue, words);
        if (!cueVeto) {
            if (!answered || (cue.strong && !answered->strong)) answered = &cue;
        } else if (!veto) {
            veto = cueVeto;
        }
    }
    verdict.isQuestion = !cues.empty();

    cleaned[0] = cleaned[0].toUpper();
    if (!cleaned.endsWith(u'?') && !cleaned.endsWith(u'.') && !cleaned.endsWith(u'!')) {
        const bool asks =
            answered ? answered->kind != CueKind::Request && answered->kind != CueKind::Indirect
                     : verdict.isQuestion && !requestSeen;
        cleaned += asks ? u'?' : u'.';
    }
    verdict.question = cleaned;
    const auto wordCount = QuestionJudge::fingerprint(cleaned).count(u' ') + 1;
    // A topic named alone ("weaknesses") is a whole question from a hurried
    // interviewer.
    const bool topic = answered && QLatin1StringView(answered->name) == QLatin1StringView("topic");
    const bool tooShort =
        (wordCount < 2 && !topic) || (wordCount == 2 && !(answered && shortQuestion(*answered)));

    if (!answered) {
        if (veto) {
            verdict.reason = reasonText(veto->kind, veto->name);
            verdict.ambiguous = QString::fromLatin1(veto->kind) == u"rhetorical";
        } else if (!cues.empty()) {
            verdict.reason = QStringLiteral("unaddressed tag");
            verdict.ambiguous = true;
        } else {
            verdict.reason = QStringLiteral("statement");
        }
    } else if (tooShort) {
        verdict.reason = QStringLiteral("too short");
    } else {
        verdict.shouldAnswer = true;
        verdict.ambiguous = !answered->strong;
        verdict.reason = reasonText("question", answered->name);
    }
    outcome.words = words;
    outcome.cues = cues;
    // Only meeting talk told by who is to do what is settled here. A clause
    // vetoed for a word about the call ("the toughest call you've had to
    // make") goes to the model, which answers it only when sure: the rules
    // would not, so it is held to the high threshold.
    const bool meetingTalk =
        !answered && veto && QLatin1StringView(veto->kind) == QLatin1StringView("meeting");
    outcome.settled = meetingTalk || tooShort;
    if (outcome.settled && verdict.reason != u"too short" && !meetingTalk) {
        verdict.reason = QStringLiteral("too short");
    }
    return outcome;
}

const char *cueKindName(CueKind kind) {
    switch (kind) {
        case CueKind::Request:
            return "request";
        case CueKind::Indirect:
            return "indirect";
        case CueKind::Wh:
            return "wh";
        case CueKind::Inverted:
            return "inverted";
        case CueKind::Tag:
            return "tag";
        case CueKind::QuestionMark:
            return "mark";
    }
    return "other";
}

// Broad topics of a word, so that a word the corpus never had still counts
// with its kind: the candidate's life outside work (small talk), the call and
// its tools (logistics), the candidate's work, technical terms, and the hedges
// of an aside.
// Kinds of word rather than phrases: the model weighs them with everything else.
const QHash<QString, QString> &topics() {
    static const QHash<QString, QString> lexicon = [] {
        QHash<QString, QString> out;
        const auto add = [&out](const char *topic, const char *words) {
            for (const auto &w : QString::fromLatin1(words).split(u' ')) {
                out.insert(w, QString::fromLatin1(topic));
            }
        };
        add("life",
            "weekend weekends holiday holidays vacation weather sunshine sun snow rain hot cold "
            "warm city town traffic coffee tea lunch breakfast dinner sleep slept relax relaxing "
            "family kids dog cat pets game match plans trip flight commute drive morning evening "
            "tonight friday monday saturday sunday week background picture guitar mountain "
            "bookshelf fun busy living moved move neighbourhood neighborhood beach summer winter "
            "spring autumn eat eaten food parking commute commuting reader books novel hobby "
            "hobbies relax relaxed owl gym football soccer cricket tennis running hike hiking "
            "garden gardening cooking music piano film films movie movies travel travelling "
            "traveling festival birthday party wedding mug plant plants cafe flat apartment "
            "neighbours neighbors settling olympics cup final finals league season team's "
            "christmas easter diwali eid thanksgiving hanukkah festive ramen restaurant pizza "
            "bakery brunch sleep jet lag jetlag tired snowing raining sunny "
            "humid heatwave storm cat's dog's puppy kitten kids' school concert gig band "
            "marathon cycling bike swim swimming yoga ski skiing camping fishing surfing");
        add("call",
            "audio sound mic microphone mute unmute muted screen share sharing link chat camera "
            "video echo voice hear font text readable pad editor doc repo laptop browser refresh "
            "page email minutes break bathroom leave recruiter invite round schedule call zoom "
            "meeting connection internet wifi lag typing type cloned clone pen paper handy offer "
            "notes record recording slides deck folder drive door headphones headset coderpad "
            "whiteboard starter button tab window rejoin rejoining reconnect freezing frozen "
            "choppy delay dependencies install installed starter mobile phone dial dialled "
            "cursor zoom-in pdf attachment attached calendar reschedule");
        add("work",
            "design build built system systems service services team project projects code "
            "database api scale scaling test tests testing deploy deployment migration "
            "architecture bug bugs performance latency cache queue data customer customers "
            "product manager conflict feedback approach handle trade tradeoffs decision decisions "
            "production incident outage stakeholder deadline requirements review reviews debug "
            "debugging");
        // Impersonal technical questions ("how does tcp handle packet loss")
        // have no "you" to tell them from asides: their vocabulary does.
        add("tech",
            "algorithm algorithms complexity runtime memory cpu thread threads concurrency "
            "concurrent lock locks locking mutex semaphore deadlock race async asynchronous "
            "synchronous http https tcp udp dns tls ssl protocol network throughput index indexes "
            "query queries sql nosql schema table tables join joins transaction transactions "
            "consistency consistent availability partition partitions replica replicas "
            "replication shard sharding hash hashing map array list tree trees graph heap stack "
            "sort sorting search binary recursion recursive loop loops pointer pointers garbage "
            "collector compiler interpreter function functions class classes object objects "
            "interface inheritance polymorphism immutable immutability mutable microservice "
            "microservices monolith container containers docker kubernetes cluster node nodes "
            "server servers client clients load balancer caching cdn endpoint endpoints rest "
            "graphql grpc json serialization encryption authentication authorization token tokens "
            "security secure vulnerability input inputs output overflow null exception exceptions "
            "error errors retry retries timeout timeouts idempotent paginate pagination "
            "denormalize normalize normalization orm leak leaks safe tradeoff scalability "
            "scalable failover rollback rollout canary pipeline bottleneck benchmark profiling "
            "storage disk packet packets request requests response responses "
            "message messages event events stream streaming batch");
        add("aside",
            "ever even anyway honestly always anyone anybody everyone everybody nobody possibly "
            "odds believe imagine guess though ha haha funny joke seriously literally typical "
            "classic famous hindsight supposed lol friends saying gonna "
            "ironic irony surprise surprised shocker");
        return out;
    }();
    return lexicon;
}

// The grammatical person of a word, for telling who a turn is about; empty
// for other words.
QLatin1StringView person(const QString &word) {
    static const QHash<QString, QLatin1StringView> persons{
        {QStringLiteral("you"), QLatin1StringView("you")},
        {QStringLiteral("your"), QLatin1StringView("you")},
        {QStringLiteral("yourself"), QLatin1StringView("you")},
        {QStringLiteral("we"), QLatin1StringView("we")},
        {QStringLiteral("our"), QLatin1StringView("we")},
        {QStringLiteral("us"), QLatin1StringView("we")},
        {QStringLiteral("i"), QLatin1StringView("i")},
        {QStringLiteral("my"), QLatin1StringView("i")},
        {QStringLiteral("me"), QLatin1StringView("i")},
    };
    return persons.value(word);
}

// The model's view of a turn: its words and word pairs after the rules'
// normalisation (so contractions and apostrophes count alike and hesitations
// not at all), how it opens and ends once opening markers are dropped, its
// length, the topics of its words, and the cues the rules found. Words generalise where the rules'
// phrase lists do not; the cues carry what words alone cannot see, such as an
// auxiliary put before its subject. The rules' vetoes and their verdict are
// left out on purpose: their phrase lists were written against this very
// corpus, so the model learnt to trust them fully and then failed with them
// on turns nobody had tuned on (training on the tuning part and testing on
// fresh turns answered 29 % of the fresh chatter with them, 16 % without).
QStringList featuresOf(const RulesOutcome &rules) {
    QStringList out;
    const auto &words = rules.words;
    const auto onset = onsets(words);
    QString previous = QStringLiteral("<s>");
    bool opened = false;
    qsizetype count = 0;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const auto &w = words[i];
        if (w == kBoundary) {
            out << QStringLiteral("b:") + previous + QStringLiteral("_</s>");
            previous = QStringLiteral("<s>");
            continue;
        }
        ++count;
        out << QStringLiteral("w:") + w;
        out << QStringLiteral("b:") + previous + u'_' + w;
        if (onset[i] && !opened) {
            opened = true;
            out << QStringLiteral("first:") + w;
            if (i + 1 < words.size() && words[i + 1] != kBoundary) {
                out << QStringLiteral("first:") + w + u'_' + words[i + 1];
            }
        }
        previous = w;
    }
    out << QStringLiteral("b:") + previous + QStringLiteral("_</s>");
    out << QStringLiteral("last:") + previous;
    out << (count <= 4    ? QStringLiteral("len:short")
            : count <= 10 ? QStringLiteral("len:medium")
            : count <= 20 ? QStringLiteral("len:long")
                          : QStringLiteral("len:very long"));
    for (const auto &cue : rules.cues) {
        const QString kind = QString::fromLatin1(cueKindName(cue.kind));
        out << QStringLiteral("cue:") + kind;
        out << QStringLiteral("cue:") + kind +
                   (cue.strong ? QStringLiteral(" strong") : QStringLiteral(" weak"));
        out << QStringLiteral("cue name:") + QString::fromLatin1(cue.name);
        if (cue.at == 0 || onset[cue.at]) out << QStringLiteral("cue opens:") + kind;
    }
    if (addressesCandidate(words, 0, words.size())) out << QStringLiteral("addresses candidate");
    // Who the turn is about: questions put to the candidate say "you", the
    // interviewer's own answers and asides "we" and "i".
    int second = 0, first = 0;
    for (const auto &w : words) {
        const auto p = person(w);
        second += p == u"you" ? 1 : 0;
        first += p == u"we" || p == u"i" ? 1 : 0;
    }
    out << (second && !first   ? QStringLiteral("persons:you only")
            : first && !second ? QStringLiteral("persons:we or i only")
            : second && first  ? (second >= first ? QStringLiteral("persons:more you")
                                                  : QStringLiteral("persons:more we or i"))
                               : QStringLiteral("persons:none"));
    // Where the last cue stands: a question after a preamble ends the turn,
    // while a question the interviewer answers at once ("why postgres, well we
    // needed transactions") runs on in their own words.
    if (!rules.cues.empty()) {
        qsizetype last = 0;
        for (const auto &cue : rules.cues) last = std::max(last, cue.at);
        qsizetype lead = 0, tail = 0;
        bool ownWords = false;
        for (qsizetype j = 0; j < words.size(); ++j) {
            if (words[j] == kBoundary) continue;
            if (j < last) {
                ++lead;
                continue;
            }
            ++tail;
            const auto p = person(words[j]);
            ownWords = ownWords || (j > last + 2 && (p == u"we" || p == u"i"));
        }
        out << (tail <= 6    ? QStringLiteral("cue tail:short")
                : tail <= 12 ? QStringLiteral("cue tail:medium")
                             : QStringLiteral("cue tail:long"));
        if (ownWords) out << QStringLiteral("cue tail:we or i");
        // "is there a pension yeah the council matches it", "will you be
        // client facing not at first no": the interviewer answering their
        // own question goes on after a yes, no or well; a tag ends the turn.
        static const QSet<QString> answerWords{
            QStringLiteral("yes"),      QStringLiteral("yeah"),      QStringLiteral("yep"),
            QStringLiteral("no"),       QStringLiteral("nope"),      QStringLiteral("well"),
            QStringLiteral("mostly"),   QStringLiteral("honestly"),  QStringLiteral("basically"),
            QStringLiteral("roughly"),  QStringLiteral("usually"),   QStringLiteral("because"),
            QStringLiteral("around"),   QStringLiteral("only"),      QStringLiteral("quite"),
            QStringLiteral("very"),     QStringLiteral("pretty"),    QStringLiteral("typically"),
            QStringLiteral("normally"), QStringLiteral("generally"), QStringLiteral("not"),
        };
        qsizetype first = words.size();
        for (const auto &cue : rules.cues) first = std::min(first, cue.at);
        // Right after its subject the word belongs to the question itself:
        // "how do you usually prioritise", "would you honestly say", and the
        // recogniser's "do you no" for "know".
        static const QSet<QString> subjects{
            QStringLiteral("you"),  QStringLiteral("we"), QStringLiteral("i"),
            QStringLiteral("they"), QStringLiteral("he"), QStringLiteral("she"),
        };
        for (qsizetype j = first + 2; j + 2 < words.size(); ++j) {
            if (answerWords.contains(words[j]) && words[j + 1] != kBoundary &&
                !subjects.contains(words[j - 1])) {
                out << QStringLiteral("cue tail:answer word");
                break;
            }
        }
        out << (lead == 0   ? QStringLiteral("cue lead:none")
                : lead <= 3 ? QStringLiteral("cue lead:short")
                            : QStringLiteral("cue lead:long"));
        // What follows a comma after the last cue: "what's the caseload like,
        // about fifteen families each" goes on to tell, "any questions,
        // anything at all" goes on to ask.
        qsizetype from = last + 1;
        const auto commaAt = [&rules](qsizetype j) {
            return std::size_t(j) < rules.afterComma.size() && rules.afterComma[std::size_t(j)];
        };
        while (from < words.size() && words[from] != kBoundary && !commaAt(from)) ++from;
        if (from < words.size() && words[from] != kBoundary) {
            qsizetype to = from;
            bool addressed = false, counted = false;
            for (; to < words.size() && words[to] != kBoundary; ++to) {
                addressed = addressed || person(words[to]) == u"you";
                counted =
                    counted || words[to].front().isDigit() || numberWords().contains(words[to]);
            }
            out << QStringLiteral("comma tail") << QStringLiteral("comma tail opens:") + words[from]
                << (addressed ? QStringLiteral("comma tail:you")
                              : QStringLiteral("comma tail:no you"))
                << (to - from <= 3 ? QStringLiteral("comma tail:short")
                                   : QStringLiteral("comma tail:long"));
            if (counted) out << QStringLiteral("comma tail:number");
        }
    }
    // The last two words: "... right", "that's what", "or not".
    QString lastTwo;
    for (auto j = words.size() - 1, seen = qsizetype(0); j >= 0 && seen < 2; --j) {
        if (words[j] == kBoundary) continue;
        lastTwo = seen++ ? words[j] + u'_' + lastTwo : words[j];
    }
    if (lastTwo.contains(u'_')) out << QStringLiteral("last:") + lastTwo;
    QStringList seenTopics;
    for (const auto &w : words) {
        if (const auto topic = topics().constFind(w); topic != topics().cend()) {
            out << QStringLiteral("topic:") + *topic;
            seenTopics << *topic;
        }
    }
    // A cue with the topics around it: a yes/no question about life outside
    // work is small talk, one about the candidate's work is not.
    seenTopics.removeDuplicates();
    QStringList kinds;
    for (const auto &cue : rules.cues) kinds << QString::fromLatin1(cueKindName(cue.kind));
    kinds.removeDuplicates();
    for (const auto &kind : kinds) {
        for (const auto &topic : seenTopics)
            out << QStringLiteral("cue topic:") + kind + u' ' + topic;
    }
    // Each feature counts once, however often it occurs.
    out.removeDuplicates();
    return out;
}

QStringList featuresWithContext(const RulesOutcome &rules, QuestionContext::Before context) {
    auto out = featuresOf(rules);
    out << QuestionContext::features(context, out);
    return out;
}

// "is that clear", "does that make sense", "hope that answers it": the
// interviewer checking they were understood, which asks the candidate for
// nothing to answer, once no other cue comes before it.
bool endsWithComprehensionCheck(const RulesOutcome &rules) {
    static const QRegularExpression check(QStringLiteral(
        "(?:^| )((is|was|does|did|has|do) (that|this|it|all that|everything) (all |kind of |sort "
        "of "
        ")?(clear|make sense|made sense|makes sense|understood|clear enough)|(that|this|it) (is "
        ")?(all )?(clear|make sense|makes sense)|(make|makes) "
        "sense|(are you|you) (still )?with me|(does|did) (that|this) answer your question|"
        "(i )?hope (that|this|it) (answers|answered|helps|helped|made sense|makes sense|is clear|"
        "clears)( \\w+){0,3}|clear so far|with me so far|(all )?good so far)( so far| to you| for "
        "you| then| enough| yeah| right| okay| ok)*$"));
    const QString joined = rules.words.join(u' ');
    const auto match = check.match(joined);
    if (!match.hasMatch()) return false;
    auto from = wordAt(joined, match.capturedStart());
    if (joined[match.capturedStart()] == u' ') ++from;
    for (const auto &cue : rules.cues) {
        if (cue.at < from && cue.kind != CueKind::QuestionMark &&
            !(cue.kind == CueKind::Tag && !cue.strong))
            return false;
    }
    return true;
}

// A few words after the candidate's story that ask for more of it: "and the
// result?", "and then", "so how long did that take". Not an acknowledgement
// ("okay great thanks", "wow") nor the interviewer's own words ("and we do
// that too").
bool followsUpStory(const RulesOutcome &rules) {
    static const QSet<QString> acknowledgements{
        QStringLiteral("great"),     QStringLiteral("good"),       QStringLiteral("nice"),
        QStringLiteral("cool"),      QStringLiteral("fine"),       QStringLiteral("perfect"),
        QStringLiteral("thanks"),    QStringLiteral("thank"),      QStringLiteral("interesting"),
        QStringLiteral("lovely"),    QStringLiteral("brilliant"),  QStringLiteral("fair"),
        QStringLiteral("sure"),      QStringLiteral("okay"),       QStringLiteral("ok"),
        QStringLiteral("got"),       QStringLiteral("wow"),        QStringLiteral("excellent"),
        QStringLiteral("sense"),     QStringLiteral("understood"), QStringLiteral("noted"),
        QStringLiteral("right"),     QStringLiteral("yeah"),       QStringLiteral("yes"),
        QStringLiteral("alright"),   QStringLiteral("awesome"),    QStringLiteral("amazing"),
        QStringLiteral("fantastic"), QStringLiteral("impressive"), QStringLiteral("cheers"),
        QStringLiteral("clear"),     QStringLiteral("see"),        QStringLiteral("mhm"),
        QStringLiteral("agreed"),    QStringLiteral("exactly"),    QStringLiteral("wonderful"),
    };
    static const QSet<QString> openers{QStringLiteral("and"), QStringLiteral("so"),
                                       QStringLiteral("then"), QStringLiteral("but")};
    qsizetype count = 0;
    for (const auto &w : rules.words) {
        if (w == kBoundary) continue;
        ++count;
        if (acknowledgements.contains(w)) return false;
        const auto p = person(w);
        if (p == u"i" || p == u"we") return false;
    }
    if (count == 0 || count > 5) return false;
    return openers.contains(rules.words.first()) || !rules.cues.empty();
}

// The turn before settles what the turn's own words leave open. Bounded: the
// context is only the last turn, read through its last words.
void weighContext(RulesOutcome &rules, QuestionContext::Before context) {
    if (rules.words.isEmpty()) return;
    auto &verdict = rules.verdict;
    const bool candidateSpoke = context == QuestionContext::Before::CandidateAsked ||
                                context == QuestionContext::Before::CandidateTold ||
                                context == QuestionContext::Before::CandidateBrief;
    if (context == QuestionContext::Before::CandidateTold && !verdict.shouldAnswer &&
        !(rules.settled && verdict.reason != u"too short") && followsUpStory(rules)) {
        verdict.shouldAnswer = true;
        verdict.isQuestion = true;
        verdict.ambiguous = false;
        verdict.reason = QStringLiteral("question: follow-up to the candidate's story");
        rules.settled = true;
        return;
    }
    if (endsWithComprehensionCheck(rules)) {
        verdict.shouldAnswer = false;
        verdict.ambiguous = false;
        verdict.reason = QStringLiteral("meeting: comprehension check");
        // After the candidate's words it may be the interviewer checking
        // they understood the candidate: the model decides, held to its
        // high threshold.
        rules.settled = !candidateSpoke;
        return;
    }
    // Right after the candidate's question, what the rules find no question
    // in is the interviewer's answer: the model is not asked to find one.
    if (context == QuestionContext::Before::CandidateAsked && !verdict.shouldAnswer &&
        !rules.settled) {
        verdict.reason = QStringLiteral("answering the candidate's question");
        verdict.ambiguous = false;
        rules.settled = true;
    }
}

}  // namespace

QString QuestionJudge::fingerprint(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text.toLower()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u' ') {
            out += c;
        } else if (c.isSpace()) {
            out += u' ';
        }
    }
    return out.simplified();
}

QuestionJudge::Verdict QuestionJudge::judge(const QString &text, const TurnsBefore &before) {
    const auto &model = QuestionModel::embedded();
    return judge(text, model.isEmpty() ? nullptr : &model, before);
}

QuestionJudge::Verdict QuestionJudge::judge(const QString &text, const QuestionModel *model,
                                            const TurnsBefore &before) {
    auto rules = applyRules(text);
    const auto context = QuestionContext::lastTurn(before);
    weighContext(rules, context);
    auto verdict = rules.verdict;
    if (model && !rules.settled) {
        const auto features = featuresWithContext(rules, context);
        const double score = model->score(features);
        // The rules' verdict counts as evidence: where they would answer, the
        // model overrules them only when it is sure the turn is chatter, and
        // where they would not, only when it is sure it is a question.
        const double threshold =
            rules.verdict.shouldAnswer ? model->thresholdWithRules() : model->threshold();
        verdict.shouldAnswer = score > threshold;
        verdict.isQuestion = verdict.isQuestion || verdict.shouldAnswer;
        // Near the threshold the model is unsure; so were the rules if they
        // found the cue weak. Either way a language model may decide.
        verdict.ambiguous = rules.verdict.ambiguous || std::abs(score - threshold) < kUnsureMargin;
        // Feature names are the model's own vocabulary, learnt from the corpus:
        // words the model has never seen carry no weight and never show here.
        QStringList strongest;
        for (const auto &c : model->strongest(features, verdict.shouldAnswer, 3)) {
            strongest << c.feature;
        }
        verdict.reason = (verdict.shouldAnswer ? QStringLiteral("model: answer")
                                               : QStringLiteral("model: no answer")) +
                         QStringLiteral(" (rules: ") + rules.verdict.reason + QStringLiteral("; ") +
                         strongest.join(QStringLiteral(", ")) + u')';
    }
    qCDebug(lcVelquorJudge) << "verdict:" << verdict.reason
                            << (verdict.ambiguous ? "(ambiguous)" : "");
    return verdict;
}

QStringList QuestionJudge::features(const QString &text, const TurnsBefore &before) {
    auto rules = applyRules(text);
    const auto context = QuestionContext::lastTurn(before);
    weighContext(rules, context);
    return rules.settled ? QStringList() : featuresWithContext(rules, context);
}

QuestionJudge::QuestionJudge() = default;

QuestionJudge::QuestionJudge(AdviserSettings settings, toolkit::Clock &clock)
    : adviser_(std::make_unique<LlmAnswerEngine>(
          LlmAnswerEngine::Settings{settings.url, settings.model, settings.apiKey,
                                    settings.firstTokenTimeout, settings.totalTimeout},
          clock, std::make_unique<NoAdvice>())) {}

QuestionJudge::~QuestionJudge() = default;

QString QuestionJudge::adviserPrompt(const QString &text, const TurnsBefore &before) {
    const auto quoted = [](const QString &words) {
        QString out = words.simplified();
        out.replace(u'"', u'\'');
        return out;
    };
    // The turn before, its last words only: enough to tell an answer to the
    // candidate's question or a follow-up to their story.
    QString said = QStringLiteral("the interviewer just said: \"%1\"").arg(quoted(text));
    if (!before.isEmpty()) {
        const auto &last = before.last();
        auto words = quoted(last.text).split(u' ', Qt::SkipEmptyParts);
        if (words.size() > QuestionContext::kWordsRead)
            words = words.mid(words.size() - QuestionContext::kWordsRead);
        if (!words.isEmpty()) {
            said = QStringLiteral("the %1 said: \"%2\", and then the interviewer said: \"%3\"")
                       .arg(last.speaker == Speaker::Candidate
                                ? QStringLiteral("candidate")
                                : QStringLiteral("interviewer"),
                            words.join(u' '), quoted(text));
        }
    }
    return QStringLiteral(
               "Do not answer the interview question. Reply with one word, yes or no. In a job "
               "interview %1. Is this last turn a question or request that the candidate should "
               "answer now? Meeting logistics, small talk, thanks, rhetorical asides, reading "
               "text aloud, the interviewer's own statements and answers to the candidate's "
               "questions are not.")
        .arg(said);
}

std::optional<bool> QuestionJudge::readAdvice(const QString &reply) {
    const auto words = fingerprint(reply).split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) return std::nullopt;
    if (words.first() == u"yes") return true;
    if (words.first() == u"no") return false;
    return std::nullopt;
}

QCoro::Task<QuestionJudge::Verdict> QuestionJudge::decide(QString text, TurnsBefore before) {
    auto verdict = judge(text, before);
    if (!adviser_ || !verdict.ambiguous || verdict.reason == u"too short") co_return verdict;
    AnswerRequest request;
    request.question = adviserPrompt(text, before);
    QString reply;
    try {
        auto asking = adviser_->answer(std::move(request), {});
        reply = co_await std::move(asking);
    } catch (const std::exception &error) {
        qCDebug(lcVelquorJudge) << "adviser failed:" << error.what();
    }
    const auto advice = readAdvice(reply);
    if (!advice) {
        qCDebug(lcVelquorJudge) << "no usable advice, keeping the rules' verdict";
        co_return verdict;
    }
    verdict.shouldAnswer = *advice;
    verdict.isQuestion = verdict.isQuestion || *advice;
    verdict.reason = *advice ? QStringLiteral("adviser: yes") : QStringLiteral("adviser: no");
    qCDebug(lcVelquorJudge) << "verdict:" << verdict.reason;
    co_return verdict;
}

}  // namespace server
