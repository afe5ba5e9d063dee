#include "question_cues.h"

#include "question_lexicon.h"
#include "question_phrases.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <optional>

namespace server::judging {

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

qsizetype sentenceStart(const Words &words, qsizetype i) {
    while (i > 0 && words[i - 1] != kBoundary) --i;
    return i;
}
qsizetype sentenceEnd(const Words &words, qsizetype i) {
    while (i < words.size() && words[i] != kBoundary) ++i;
    return i;
}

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

namespace {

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
        // "my old boss used to say what's the one thing", "she always asks
        // why": a saying, not the interviewer asking.
        const bool saying = (words[i] == u"say" || words[i] == u"says" || words[i] == u"ask" ||
                             words[i] == u"asks") &&
                            i > 1 &&
                            ((words[i - 1] == u"to" && words[i - 2] == u"used") ||
                             words[i - 1] == u"always" || words[i - 1] == u"often") &&
                            person(words[i - 2]) != u"you";
        if (from < 0 && (((words[i] == u"asked" || words[i] == u"said") && i > 0 &&
                          person(words[i - 1]).isEmpty()) ||
                         saying)) {
            static const QSet<QString> listeners{
                QStringLiteral("me"),  QStringLiteral("us"),   QStringLiteral("him"),
                QStringLiteral("her"), QStringLiteral("them"), QStringLiteral("everyone")};
            static const QSet<QString> when{QStringLiteral("once"), QStringLiteral("always"),
                                            QStringLiteral("then")};
            auto j = i + 1;
            if (j < words.size() && listeners.contains(words[j])) ++j;
            if (j < words.size() && when.contains(words[j])) ++j;
            if (j + 1 < words.size() &&
                (whWords().contains(words[j]) ||
                 (auxiliaries().contains(words[j]) && person(words[j + 1]) == u"you"))) {
                from = j;
            }
        }
        // "a guest says their room was not cleaned ... what do you do": a
        // scenario the candidate is to handle, told of someone, not read out.
        // The articles dropped, as speakers of other languages do: "okay so
        // customer says agent is not sending metrics".
        static const QSet<QString> people{
            QStringLiteral("customer"), QStringLiteral("client"),    QStringLiteral("patient"),
            QStringLiteral("user"),     QStringLiteral("guest"),     QStringLiteral("resident"),
            QStringLiteral("tenant"),   QStringLiteral("parent"),    QStringLiteral("passenger"),
            QStringLiteral("caller"),   QStringLiteral("colleague"), QStringLiteral("manager"),
            QStringLiteral("driver"),   QStringLiteral("student"),   QStringLiteral("buyer")};
        const bool scenario = [&] {
            if (i > 0 && people.contains(words[i - 1])) return true;
            for (auto j = i - 2; j >= 0 && j >= i - 4 && words[j] != kBoundary; --j) {
                if (words[j] == u"a" || words[j] == u"an" || words[j] == u"your" ||
                    words[j] == u"someone" || words[j] == u"somebody")
                    return true;
            }
            return false;
        }();
        if (from < 0 && readingVerbs.contains(words[i]) && i > 0 && !scenario &&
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
            // The text read starts at once: "the brief for this part is a
            // bit open" describes the sheet rather than reading it.
            static const QSet<QString> adjectives{
                QStringLiteral("a"),    QStringLiteral("quite"),  QStringLiteral("pretty"),
                QStringLiteral("very"), QStringLiteral("really"), QStringLiteral("fairly"),
                QStringLiteral("open"), QStringLiteral("simple"), QStringLiteral("short"),
                QStringLiteral("long"), QStringLiteral("not"),    QStringLiteral("just"),
                QStringLiteral("here"), QStringLiteral("there"),  QStringLiteral("on"),
                QStringLiteral("in"),   QStringLiteral("empty"),  QStringLiteral("done")};
            const bool reads = i + 1 < words.size() && !adjectives.contains(words[i + 1]);
            for (auto j = i - 1; reads && j >= 0 && j >= i - 5 && words[j] != kBoundary; --j) {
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

// A few words that can only name a thing: none a verb, a pronoun, a
// function word or the words of thanks, greetings and remarks.
bool nounPhrase(const QStringList &words) {
    static const QSet<QString> remarks{
        QStringLiteral("not"),        QStringLiteral("to"),
        QStringLiteral("let"),        QStringLiteral("please"),
        QStringLiteral("bye"),        QStringLiteral("hello"),
        QStringLiteral("hi"),         QStringLiteral("hey"),
        QStringLiteral("morning"),    QStringLiteral("afternoon"),
        QStringLiteral("evening"),    QStringLiteral("welcome"),
        QStringLiteral("pleasure"),   QStringLiteral("worries"),
        QStringLiteral("problem"),    QStringLiteral("sorry"),
        QStringLiteral("apologies"),  QStringLiteral("bless"),
        QStringLiteral("stuff"),      QStringLiteral("second"),
        QStringLiteral("sec"),        QStringLiteral("moment"),
        QStringLiteral("minute"),     QStringLiteral("enough"),
        QStringLiteral("deal"),       QStringLiteral("done"),
        QStringLiteral("ready"),      QStringLiteral("everyone"),
        QStringLiteral("all"),        QStringLiteral("luck"),
        QStringLiteral("care"),       QStringLiteral("soon"),
        QStringLiteral("later"),      QStringLiteral("tomorrow"),
        QStringLiteral("again"),      QStringLiteral("there"),
        QStringLiteral("here"),       QStringLiteral("now"),
        QStringLiteral("then"),       QStringLiteral("too"),
        QStringLiteral("so"),         QStringLiteral("very"),
        QStringLiteral("really"),     QStringLiteral("much"),
        QStringLiteral("indeed"),     QStringLiteral("and"),
        QStringLiteral("but"),        QStringLiteral("if"),
        QStringLiteral("that"),       QStringLiteral("this"),
        QStringLiteral("it"),         QStringLiteral("they"),
        QStringLiteral("he"),         QStringLiteral("she"),
        QStringLiteral("them"),       QStringLiteral("no"),
        QStringLiteral("oh"),         QStringLiteral("ah"),
        QStringLiteral("wait"),       QStringLiteral("hang"),
        QStringLiteral("hold"),       QStringLiteral("sounds"),
        QStringLiteral("makes"),      QStringLiteral("take"),
        QStringLiteral("enjoy"),      QStringLiteral("keep"),
        QStringLiteral("carry"),      QStringLiteral("go"),
        QStringLiteral("move"),       QStringLiteral("next"),
        QStringLiteral("point"),      QStringLiteral("answer"),
        QStringLiteral("question"),   QStringLiteral("example"),
        QStringLiteral("idea"),       QStringLiteral("well"),
        QStringLiteral("congrats"),   QStringLiteral("congratulations"),
        QStringLiteral("ha"),         QStringLiteral("haha"),
        QStringLiteral("lol"),        QStringLiteral("huh"),
        QStringLiteral("hmm"),        QStringLiteral("touch"),
        QStringLiteral("luckily"),    QStringLiteral("honestly"),
        QStringLiteral("anyway"),     QStringLiteral("same"),
        QStringLiteral("true"),       QStringLiteral("false"),
        QStringLiteral("mine"),       QStringLiteral("glad"),
        QStringLiteral("happy"),      QStringLiteral("pleased"),
        QStringLiteral("exciting"),   QStringLiteral("funny"),
        QStringLiteral("shame"),      QStringLiteral("pity"),
        QStringLiteral("fab"),        QStringLiteral("super"),
        QStringLiteral("spot"),       QStringLiteral("on"),
        QStringLiteral("off"),        QStringLiteral("up"),
        QStringLiteral("out"),        QStringLiteral("back"),
        QStringLiteral("quick"),      QStringLiteral("quickly"),
        QStringLiteral("helpful"),    QStringLiteral("useful"),
        QStringLiteral("detailed"),   QStringLiteral("thorough"),
        QStringLiteral("absolutely"), QStringLiteral("definitely"),
        QStringLiteral("totally"),    QStringLiteral("course"),
        QStringLiteral("likewise"),   QStringLiteral("ta"),
    };
    // Headings read off a sheet ("section three, teamwork") and the small
    // talk of the day ("busy week", "safe journey home").
    static const QSet<QString> headings{
        QStringLiteral("section"),    QStringLiteral("part"),    QStringLiteral("heading"),
        QStringLiteral("competency"), QStringLiteral("item"),    QStringLiteral("step"),
        QStringLiteral("criterion"),  QStringLiteral("says"),    QStringLiteral("mentions"),
        QStringLiteral("busy"),       QStringLiteral("long"),    QStringLiteral("safe"),
        QStringLiteral("journey"),    QStringLiteral("already"), QStringLiteral("love")};
    // Words that name the call's own moments as well as topics: "one
    // second", "last week", "good day". A phrase of these alone is a remark.
    static const QSet<QString> vague{
        QStringLiteral("one"),     QStringLiteral("last"),     QStringLiteral("time"),
        QStringLiteral("day"),     QStringLiteral("week"),     QStringLiteral("weekend"),
        QStringLiteral("job"),     QStringLiteral("work"),     QStringLiteral("year"),
        QStringLiteral("month"),   QStringLiteral("the"),      QStringLiteral("a"),
        QStringLiteral("an"),      QStringLiteral("your"),     QStringLiteral("in"),
        QStringLiteral("of"),      QStringLiteral("for"),      QStringLiteral("at"),
        QStringLiteral("with"),    QStringLiteral("on"),       QStringLiteral("and"),
        QStringLiteral("current"), QStringLiteral("previous"), QStringLiteral("typical")};
    // Joining words only inside the phrase: "reason for leaving", not "for
    // the record".
    static const QSet<QString> joining{QStringLiteral("in"),   QStringLiteral("of"),
                                       QStringLiteral("for"),  QStringLiteral("at"),
                                       QStringLiteral("with"), QStringLiteral("and"),
                                       QStringLiteral("your"), QStringLiteral("the"),
                                       QStringLiteral("a"),    QStringLiteral("an")};
    if (words.isEmpty() || joining.contains(words.last()) ||
        (joining.contains(words.first()) && words.first() != u"the" && words.first() != u"your"))
        return false;
    bool named = false;
    for (const auto &w : words) {
        if (joining.contains(w)) continue;
        if (auxiliaries().contains(w) || whWords().contains(w) || !person(w).isEmpty() ||
            acknowledgements().contains(w) || discourseMarkers().contains(w) ||
            remarks.contains(w) || headings.contains(w) || w.endsWith(u"ly") || w.endsWith(u"ed"))
            return false;
        named = named || !vague.contains(w);
    }
    return named;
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
        // "one thing you'd change": the candidate's own auxiliary is no
        // statement's verb.
        verb = verb || (statementVerbs.contains(w) && !(i > 0 && words[i - 1] == u"you"));
        ownWords = ownWords || person(w) == u"i" || person(w) == u"we";
        if (w == u"or") orAt = i;
    }
    if (first < 0 || verb || ownWords || count > 8) return std::nullopt;
    auto rest = QStringList(words.mid(first));
    if (rest.size() > 1 && rest.last() == u"please") rest.removeLast();
    if (rest.first() == u"your") rest.removeFirst();
    if (interviewTopics.contains(rest.join(u' '))) return Cue{CueKind::Wh, first, "topic", false};
    if (count < 2) return std::nullopt;
    if (superlatives.contains(rest.first()) && !words.contains(u"luck") &&
        !words.contains(u"wishes") && !words.contains(u"regards"))
        return Cue{CueKind::Wh, first, "terse", false};
    // "stock control system you used", "root cause tools you use": the
    // thing asked about, closed by the candidate's own verb. Not "whatever
    // you prefer", "anything you need" nor "thanks for everything you said".
    if (const auto you = words.indexOf(QStringLiteral("you"), first);
        you > first && you + 1 < words.size()) {
        static const QSet<QString> openers{
            QStringLiteral("whatever"),   QStringLiteral("whenever"),  QStringLiteral("wherever"),
            QStringLiteral("however"),    QStringLiteral("whichever"), QStringLiteral("anything"),
            QStringLiteral("everything"), QStringLiteral("something"), QStringLiteral("all"),
            QStringLiteral("thanks"),     QStringLiteral("thank"),     QStringLiteral("like"),
            QStringLiteral("as"),         QStringLiteral("if"),        QStringLiteral("when"),
            QStringLiteral("because"),    QStringLiteral("see"),       QStringLiteral("hope"),
            QStringLiteral("glad"),       QStringLiteral("nice"),      QStringLiteral("good"),
            QStringLiteral("great"),      QStringLiteral("lovely"),    QStringLiteral("enjoy"),
            QStringLiteral("take"),       QStringLiteral("depends"),   QStringLiteral("whoever"),
            QStringLiteral("until"),      QStringLiteral("till"),      QStringLiteral("once"),
            QStringLiteral("it"),         QStringLiteral("that"),      QStringLiteral("this"),
            QStringLiteral("there")};
        static const QSet<QString> verbs{
            QStringLiteral("use"),     QStringLiteral("used"),       QStringLiteral("using"),
            QStringLiteral("prefer"),  QStringLiteral("like"),       QStringLiteral("liked"),
            QStringLiteral("enjoy"),   QStringLiteral("enjoyed"),    QStringLiteral("know"),
            QStringLiteral("built"),   QStringLiteral("made"),       QStringLiteral("led"),
            QStringLiteral("ran"),     QStringLiteral("run"),        QStringLiteral("wrote"),
            QStringLiteral("handled"), QStringLiteral("worked"),     QStringLiteral("managed"),
            QStringLiteral("did"),     QStringLiteral("do"),         QStringLiteral("taught"),
            QStringLiteral("had"),     QStringLiteral("have"),       QStringLiteral("drove"),
            QStringLiteral("drive"),   QStringLiteral("supervised"), QStringLiteral("trained"),
            QStringLiteral("hold"),    QStringLiteral("held"),       QStringLiteral("cover"),
            QStringLiteral("covered"), QStringLiteral("speak"),      QStringLiteral("sold"),
            QStringLiteral("change"),  QStringLiteral("improve"),    QStringLiteral("pick"),
            QStringLiteral("choose"),  QStringLiteral("recommend"),  QStringLiteral("learnt"),
            QStringLiteral("learned"), QStringLiteral("miss"),       QStringLiteral("bring")};
        auto verbAt = you + 1;
        if (auxiliaries().contains(words[verbAt]) && verbAt + 1 < words.size()) ++verbAt;
        // "it says here you speak three languages": read off the cv.
        static const QSet<QString> telling{QStringLiteral("says"),     QStringLiteral("said"),
                                           QStringLiteral("mentions"), QStringLiteral("reads"),
                                           QStringLiteral("shows"),    QStringLiteral("here"),
                                           QStringLiteral("saw"),      QStringLiteral("noticed"),
                                           QStringLiteral("heard"),    QStringLiteral("told")};
        // Nor "it depends on what you do": a wh-word before "you" embeds it.
        bool told = false;
        for (auto j = first; j < you && !told; ++j)
            told = telling.contains(words[j]) || whWords().contains(words[j]);
        if (!told && !openers.contains(words[first]) && verbs.contains(words[verbAt]))
            return Cue{CueKind::Wh, first, "terse", false};
    }
    bool plain = true;
    for (auto i = first; i < words.size(); ++i)
        plain = plain && !auxiliaries().contains(words[i]) && person(words[i]).isEmpty() &&
                !words[i].endsWith(u"ing");
    if (plain && orAt > first && orAt + 1 < words.size() && count <= 5 &&
        !idioms.contains(rest.join(u' ')))
        return Cue{CueKind::Wh, first, "either or", false};
    // "shift patterns", "your notice period", "five years": a topic named in
    // a few words, without a verb, that is neither thanks nor a greeting.
    // Weak: the model tells the topic from the remark ("no worries", "bye now").
    if (count <= 6 && !idioms.contains(rest.join(u' ')) && nounPhrase(rest))
        return Cue{CueKind::Wh, first, "noun phrase", false};
    return std::nullopt;
}

}  // namespace

std::vector<Cue> findCues(const Words &words, const QString &joined, bool questionMark) {
    std::vector<Cue> cues;
    const auto onset = onsets(words);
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
        // "just to see how you explain things": the verb of an embedded clause.
        if (at > 1 && words[at - 1] == u"you" && whWords().contains(words[at - 2]) &&
            !(at == 2 || onset[at - 2]))
            return;
        cues.push_back({CueKind::Request, at, phrase.name, true});
    });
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
        "(with|to|for|doing|working|being|reporting|travelling|traveling|relocating|commuting|"
        "moving)"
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
        } else if ((name != QLatin1StringView("challenge") &&
                    name != QLatin1StringView("reflecting")) ||
                   onset[at]) {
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
                // "why this hotel", "how that project": a whole follow-up in
                // a wh-word and a noun, where "why this matters is" would go
                // on with a verb.
                if (onset[i] &&
                    (next == u"this" || next == u"that" ||
                     (w == u"why" && (next == u"a" || next == u"an"))) &&
                    i + 2 < words.size()) {
                    // Up to a choice it is put against: "why this company
                    // and not one of the big four".
                    auto end = sentenceEnd(words, i);
                    for (auto j = i + 2; j < end && j <= i + 4; ++j) {
                        if (words[j] == u"and" || words[j] == u"or" || words[j] == u"rather" ||
                            words[j] == u"instead" || words[j] == u"over") {
                            end = j;
                            break;
                        }
                    }
                    bool verbless = end - i <= 4;
                    for (auto j = i + 2; verbless && j < end; ++j) {
                        verbless = !auxiliaries().contains(words[j]) &&
                                   person(words[j]).isEmpty() && !words[j].endsWith(u"ing");
                    }
                    if (verbless) {
                        cues.push_back({CueKind::Wh, i, "interrogative", false});
                        continue;
                    }
                }
                // "what you check first", "how you would handle it": asked
                // without inverting, as many speakers of other languages do.
                // "what you'd be doing is mostly support" goes on to say
                // what, with a verb of being.
                // "... and only you are online, what you do": the same at the
                // end of a turn, after the case it asks about.
                static const QSet<QString> embeddingVerbs{
                    QStringLiteral("know"),      QStringLiteral("see"),
                    QStringLiteral("is"),        QStringLiteral("matter"),
                    QStringLiteral("about"),     QStringLiteral("of"),
                    QStringLiteral("on"),        QStringLiteral("like"),
                    QStringLiteral("for"),       QStringLiteral("with"),
                    QStringLiteral("what"),      QStringLiteral("understand"),
                    QStringLiteral("tell"),      QStringLiteral("hear"),
                    QStringLiteral("show"),      QStringLiteral("explain"),
                    QStringLiteral("describe"),  QStringLiteral("say"),
                    QStringLiteral("think"),     QStringLiteral("remember"),
                    QStringLiteral("ask"),       QStringLiteral("asked"),
                    QStringLiteral("wonder"),    QStringLiteral("wondering"),
                    QStringLiteral("curious"),   QStringLiteral("sure"),
                    QStringLiteral("care"),      QStringLiteral("in"),
                    QStringLiteral("at"),        QStringLiteral("to"),
                    QStringLiteral("from"),      QStringLiteral("by"),
                    QStringLiteral("into"),      QStringLiteral("exactly"),
                    QStringLiteral("just"),      QStringLiteral("not"),
                    QStringLiteral("basically"), QStringLiteral("why"),
                    QStringLiteral("depends")};
                const bool closing = !onset[i] && i > 0 && sentenceEnd(words, i) - i <= 4 &&
                                     sentenceEnd(words, i) == words.size() &&
                                     !embeddingVerbs.contains(words[i - 1]) &&
                                     !statementSubjects().contains(words[i - 1]) &&
                                     person(words[i - 1]).isEmpty();
                if ((onset[i] || closing) && next == u"you") {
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
            // "which of those are you strongest in": the auxiliary may come a
            // few words on, after what the wh-word picks from.
            const bool invertedAfter = [&] {
                if (auxiliaries().contains(next) && inversionSubjects.contains(after)) return true;
                for (auto j = i + 2; j + 1 < words.size() && j <= i + 4 && words[j] != kBoundary;
                     ++j) {
                    if (auxiliaries().contains(words[j]))
                        return words[j + 1] == u"you" || words[j + 1] == u"your";
                }
                return false;
            }();
            // "from which college you completed your diploma": a preposition
            // opening the question carries it.
            static const QSet<QString> prepositions{
                QStringLiteral("from"), QStringLiteral("in"),    QStringLiteral("at"),
                QStringLiteral("with"), QStringLiteral("for"),   QStringLiteral("to"),
                QStringLiteral("on"),   QStringLiteral("under"), QStringLiteral("by")};
            const bool opensWithPreposition =
                i > 0 && onset[i - 1] && prepositions.contains(words[i - 1]);
            if ((w == u"who" || w == u"which" || w == u"whom" || w == u"whose") && !onset[i] &&
                !invertedAfter && !opensWithPreposition &&
                !(i > 0 && discourseMarkers().contains(words[i - 1]))) {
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
        // "any issue with working nights", "any problem doing weekends":
        // screening with its auxiliary dropped. Not "any problems, just shout".
        static const QSet<QString> objections{
            QStringLiteral("issue"),      QStringLiteral("issues"),    QStringLiteral("problem"),
            QStringLiteral("problems"),   QStringLiteral("concerns"),  QStringLiteral("objection"),
            QStringLiteral("objections"), QStringLiteral("difficulty")};
        if (w == u"any" && onset[i] && objections.contains(next) &&
            (after == u"with" || after == u"doing" || after == u"working" ||
             after == u"regarding")) {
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
        if (onset[i] && ((w == u"ever" && next != u"ever" &&
                          (participles.contains(next) ||
                           (next.size() > 3 && (next.endsWith(u"en") || next.endsWith(u"ed"))))) ||
                         (w == u"you" && participles.contains(next)))) {
            cues.push_back({CueKind::Inverted, i, "elliptical", true});
            continue;
        }
        // "ever driven an hgv", "done any care work", "worked with kids
        // before": the participle opens the question. Not "worked out fine"
        // nor "done, let's move on".
        static const QSet<QString> objects{
            QStringLiteral("any"),  QStringLiteral("much"),    QStringLiteral("a"),
            QStringLiteral("an"),   QStringLiteral("with"),    QStringLiteral("in"),
            QStringLiteral("on"),   QStringLiteral("at"),      QStringLiteral("before"),
            QStringLiteral("some"), QStringLiteral("anything")};
        if (onset[i] && (i + 1 < words.size()) && objects.contains(next) &&
            ((participles.contains(w) && w != u"ever" && w != u"had") ||
             (i > 0 && words[i - 1] == u"ever" && (w.endsWith(u"en") || w.endsWith(u"ed")))) &&
            !std::any_of(words.begin(), words.end(), [](const QString &x) {
                return person(x) == u"i" || person(x) == u"we";
            })) {
            cues.push_back({CueKind::Inverted, i, "elliptical", false});
            continue;
        }
        // "you are married", "you have own vehicle", "you have done any
        // certification": a yes/no question without its inversion, as many
        // speakers of other languages ask it. Weak: "you are on mute" and
        // "you have ten minutes" are the same shape, and the model tells them.
        if (i == 0 && w == u"you" &&
            (next == u"are" || next == u"have" || next == u"had" || next == u"know" ||
             next == u"did" || next == u"were") &&
            sentenceEnd(words, i) == words.size() && words.size() <= 9 &&
            !std::any_of(words.begin(), words.end(), [](const QString &x) {
                return person(x) == u"i" || person(x) == u"we";
            })) {
            static const QSet<QString> remarks{
                QStringLiteral("right"),   QStringLiteral("welcome"),
                QStringLiteral("correct"), QStringLiteral("muted"),
                QStringLiteral("mute"),    QStringLiteral("breaking"),
                QStringLiteral("frozen"),  QStringLiteral("lagging"),
                QStringLiteral("good"),    QStringLiteral("fine"),
                QStringLiteral("point"),   QStringLiteral("minutes"),
                QStringLiteral("minute"),  QStringLiteral("seconds"),
                QStringLiteral("time"),    QStringLiteral("absolutely"),
                QStringLiteral("spot"),    QStringLiteral("exactly"),
                QStringLiteral("clearly"), QStringLiteral("obviously"),
                QStringLiteral("really"),  QStringLiteral("definitely"),
                QStringLiteral("got"),     QStringLiteral("been"),
                QStringLiteral("done"),    QStringLiteral("made"),
                QStringLiteral("said"),    QStringLiteral("to"),
                QStringLiteral("on"),      QStringLiteral("still"),
                QStringLiteral("back")};
            // "you have done any certification" asks; "you have done well" praises.
            const bool asksDone = after == u"done" && i + 3 < words.size() &&
                                  (words[i + 3] == u"any" || words[i + 3] == u"some" ||
                                   words[i + 3] == u"a" || words[i + 3] == u"much");
            // "you know how it is", "you know what kids are like": an aside.
            const bool aside = next == u"know" && whWords().contains(after);
            if (asksDone || (!after.isEmpty() && !remarks.contains(after) && !aside))
                cues.push_back({CueKind::Inverted, i, "uninverted", false});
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

}  // namespace server::judging
