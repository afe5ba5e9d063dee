#include "question_judge.h"

#include "llm_answer_engine.h"

#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <vector>

// Verdict reasons are for diagnosis only: enable with
// QT_LOGGING_RULES="velquor.server.judge.debug=true".
Q_LOGGING_CATEGORY(lcVelquorJudge, "velquor.server.judge", QtInfoMsg)

namespace server {

namespace {

// A sentence boundary in the word list; speech services punctuate little, so
// most turns have none and cues are looked for anywhere.
const QString kBoundary = QStringLiteral("|");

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
        {QStringLiteral("thats"), QStringLiteral("that is")},
        {QStringLiteral("theres"), QStringLiteral("there is")},
        {QStringLiteral("heres"), QStringLiteral("here is")},
        {QStringLiteral("lets"), QStringLiteral("let us")},
        {QStringLiteral("im"), QStringLiteral("i am")},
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

// The turn as lower-case words with contractions expanded, hesitations and
// stutters ("can you can you") dropped, and "|" at sentence punctuation.
QStringList normalizedWords(const QString &text) {
    QStringList out;
    QString word;
    auto flush = [&out, &word] {
        while (!word.isEmpty() && word.front() == u'\'') word.remove(0, 1);
        while (!word.isEmpty() && word.back() == u'\'') word.chop(1);
        if (word.isEmpty()) return;
        if (hesitations().contains(word)) {
            word.clear();
            return;
        }
        if (!mendSplitContraction(out, word)) appendExpanded(out, word);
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
            }
        }
    }
    flush();
    while (!out.isEmpty() && out.last() == kBoundary) out.removeLast();
    // Stutters: a word or a pair of words said twice in a row.
    QStringList words;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const auto &w = out[i];
        if (w != kBoundary && !words.isEmpty() && words.last() == w) continue;
        if (w != kBoundary && i + 1 < out.size() && words.size() >= 2 &&
            words[words.size() - 2] == w && words.last() == out[i + 1]) {
            ++i;
            continue;
        }
        words << w;
    }
    return words;
}

using Words = QStringList;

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
        {"tell (me|us)(?! (if|when|whether))( (about|a|more|how|what|why|when|where|which|who|"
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
    });
    return phrases;
}

// The interviewer's wish, curiosity or wondering.
const std::vector<Phrase> &indirectPhrases() {
    static const auto phrases = compile({
        {"(i|we) (would |really |also |am |was |were |are |will |just )*"
         "(like|love|want|wanted|curious|wondering|wonder|interested|keen|hoping|appreciate|"
         "be curious|be interested|be keen|eager)"
         " (to (hear|know|understand|learn|get|dig|find|explore|ask|talk|discuss|go|see how|"
         "see what|see why|see if you)|you to|for you to|how|what|why|whether|if you|about|"
         "in (how|what|why|whether|your|hearing|knowing|learning|understanding)|it if you|"
         "more about|which|when you|where you|who)",
         "indirect"},
        {"it (would|will|might|could|is) be (great|good|nice|helpful|interesting|useful|"
         "awesome|cool|fun) (to|if you)",
         "indirect"},
        {"(i|we) (would )?(love|like) (some|more|a bit|a little)", "indirect"},
    });
    return phrases;
}

// Meeting logistics: audio, video, screens, links, tools, time and scheduling.
const std::vector<Phrase> &logisticsPhrases() {
    static const auto phrases = compile({
        {"hear (me|us|you|everyone|that okay|me now)", "audio"},
        {"(you|i) (are|am|was|were) (on )?mute(d)?|mute|unmute|muted", "audio"},
        {"audio|sound|microphone|mic|headphones|headset|echo|volume", "audio"},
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
         "follow up call|next round|invite|reschedule|calendar|take home|on time",
         "timing"},
        {"record|recording|take notes|taking notes|repeat the question|repeat that|say that again|"
         "(your|best|an) email|email address|phone|call you|glass of water|need water|"
         "at my door|barking|keep going",
         "housekeeping"},
    });
    return phrases;
}

// Small talk, matched against the whole clause it opens.
const std::vector<Phrase> &smallTalkPhrases() {
    static const auto phrases = compile({
        {"how (are|is|were|was) (you|things|it|everything|your (day|week|weekend|morning|"
         "afternoon|evening|trip|flight|holiday|vacation|summer|new year)|the weather)"
         "( been)?( doing| going| holding up.*| today| so far| over there| back| then)*$",
         "wellbeing"},
        {"how is it going.*", "wellbeing"},
        {"(did|do) you (have|had) a (good|nice|great|relaxing) "
         "(weekend|day|week|trip|holiday|break|morning)",
         "weekend"},
        {"did you (watch|see|catch) the (game|match|news|show)", "news"},
        {"(is|was) it (really |very |pretty )?(hot|cold|warm|raining|snowing|sunny|late|early|"
         "evening|morning|night|afternoon)",
         "weather"},
        {"(are|were) you (a )?(coffee|tea|morning|night|cat|dog) ", "habits"},
        {"find (the|our) (building|office|place|room)|coffee or tea|is that a (cat|dog)|nice to "
         "(meet|see) you|good (morning|afternoon|"
         "evening)|happy (friday|monday|new year)",
         "greeting"},
    });
    return phrases;
}

// Asides that are phrased as questions but expect no answer.
const std::vector<Phrase> &rhetoricalPhrases() {
    static const auto phrases = compile({
        {"possibly|who knew|who (does|do) not|who has time|who wants|who needs|how hard can|"
         "what can you do|you know how it is|funny how|would not that be|is not that always|"
         "is not it always|why would anyone|(have|has|do) we all|we have all",
         "rhetorical"},
        {"(anyone|anybody|nobody|everybody|these things|always) .*", "rhetorical"},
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
            if (embeddedSubjects().contains(next)) continue;
            // "someone who owns things", "the service which": relative, not asking.
            if ((w == u"who" || w == u"which" || w == u"whom" || w == u"whose") && !onset[i] &&
                !(i > 0 && discourseMarkers().contains(words[i - 1]))) {
                continue;
            }
            if (i > 0 && (words[i - 1] == u"know" || words[i - 1] == u"is" ||
                          words[i - 1] == u"see" || words[i - 1] == u"matter")) {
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
            if (subject == u"you" &&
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
        const bool wordTag = last == u"right" || last == u"correct" || last == u"yeah";
        if (auxTag || wordTag) {
            const auto start = sentenceStart(words, n - 1);
            const bool strong = addressesCandidate(words, start, n - (auxTag ? 3 : 1));
            cues.push_back({CueKind::Tag, start, "tag", strong});
        }
    }
    if (questionMark) {
        const auto start = sentenceStart(words, words.size() - 1);
        cues.push_back({CueKind::QuestionMark, start, "question mark", false});
    }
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

struct Veto {
    const char *kind;
    const char *name;
};

// Why a cue's clause needs no answer, if it does not.
std::optional<Veto> vetoOf(const Cue &cue, const Words &words) {
    const auto end = sentenceEnd(words, cue.at);
    const QString clause = QStringList(words.mid(cue.at, end - cue.at)).join(u' ');
    if (const auto *phrase = firstMatch(logisticsPhrases(), clause))
        return Veto{"logistics", phrase->name};
    if (const auto *phrase = firstMatch(smallTalkPhrases(), clause))
        return Veto{"small talk", phrase->name};
    if (cue.kind == CueKind::Wh || cue.kind == CueKind::Inverted || cue.kind == CueKind::Tag ||
        cue.kind == CueKind::QuestionMark) {
        if (const auto *phrase = firstMatch(rhetoricalPhrases(), clause)) {
            if (!addressesCandidate(words, cue.at, end) || cue.kind != CueKind::Inverted)
                return Veto{"rhetorical", phrase->name};
        }
        // A wh-question that ends in "right" answers itself: "how hard can it be, right".
        if (cue.kind == CueKind::Wh && words[end - 1] == u"right") return Veto{"rhetorical", "tag"};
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

QuestionJudge::Verdict QuestionJudge::judge(const QString &text) {
    Verdict verdict;
    const QString trimmed = text.simplified();
    QString cleaned = dropLeadingFillers(trimmed).trimmed();
    const Words words = normalizedWords(trimmed);
    if (words.isEmpty() || fingerprint(cleaned).isEmpty()) {
        verdict.reason = QStringLiteral("empty");
        return verdict;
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
    } else if (fingerprint(cleaned).count(u' ') + 1 < 3) {
        verdict.reason = QStringLiteral("too short");
    } else {
        verdict.shouldAnswer = true;
        verdict.ambiguous = !answered->strong;
        verdict.reason = reasonText("question", answered->name);
    }
    qCDebug(lcVelquorJudge) << "verdict:" << verdict.reason
                            << (verdict.ambiguous ? "(ambiguous)" : "");
    return verdict;
}

QuestionJudge::QuestionJudge() = default;

QuestionJudge::QuestionJudge(AdviserSettings settings, toolkit::Clock &clock)
    : adviser_(std::make_unique<LlmAnswerEngine>(
          LlmAnswerEngine::Settings{settings.url, settings.model, settings.apiKey,
                                    settings.firstTokenTimeout, settings.totalTimeout},
          clock, std::make_unique<NoAdvice>())) {}

QuestionJudge::~QuestionJudge() = default;

QString QuestionJudge::adviserPrompt(const QString &text) {
    QString turn = text.simplified();
    turn.replace(u'"', u'\'');
    return QStringLiteral(
               "Do not answer the interview question. Reply with one word, yes or no. In a job "
               "interview the interviewer just said: \"%1\". Is this a question or request "
               "that the candidate should answer now? Meeting logistics, small talk, thanks, "
               "rhetorical asides, reading text aloud and the interviewer's own statements are "
               "not.")
        .arg(turn);
}

std::optional<bool> QuestionJudge::readAdvice(const QString &reply) {
    const auto words = fingerprint(reply).split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) return std::nullopt;
    if (words.first() == u"yes") return true;
    if (words.first() == u"no") return false;
    return std::nullopt;
}

QCoro::Task<QuestionJudge::Verdict> QuestionJudge::decide(QString text) {
    auto verdict = judge(text);
    if (!adviser_ || !verdict.ambiguous || verdict.reason == u"too short") co_return verdict;
    AnswerRequest request;
    request.question = adviserPrompt(text);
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
