#include "question_rules.h"

#include "question_lexicon.h"
#include "question_phrases.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace server::judging {

namespace {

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
                (w == u"no" &&
                 (words[j + 1] == u"not" || words[j + 1] == u"it" || words[j + 1] == u"we" ||
                  words[j + 1] == u"they" || words[j + 1] == u"but")) ||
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
        // "in a moment i'm going to ask you to describe a case": a task
        // announced for later, where "i'm going to ask you to describe" sets it now.
        if (cue.kind == CueKind::Request || cue.kind == CueKind::Indirect) {
            static const QRegularExpression deferred(QStringLiteral(
                "(^| )(in a (moment|minute|bit|second|sec|few minutes|while)|later( on)?|shortly|"
                "after (this|that)( one| bit| part)?|at the end|towards the end|afterwards|"
                "in the second half)( \\w+)* (going to|gonna|about to|will|would|want to) (ask|get|"
                "have) you to( \\w+){0,3}$"));
            const QString lead = QStringList(words.mid(start, cue.at - start)).join(u' ');
            if (deferred.match(lead).hasMatch()) return Veto{"task", "announced"};
        }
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
        // Not "why was it so hard to get right", where "right" is the verb's.
        if (cue.kind == CueKind::Wh && words[end - 1] == u"right" &&
            !(end >= 2 && (words[end - 2] == u"get" || words[end - 2] == u"got" ||
                           words[end - 2] == u"getting")))
            return Veto{"rhetorical", "tag"};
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

// Two words can ask a whole question in a follow-up ("why sales", "what
// broke", "salary expectations?"): opened by a wh-word or closed by a question
// mark. Other two-word turns ("got it", "thanks so") are left unanswered.
bool shortQuestion(const Cue &cue) {
    return cue.kind == CueKind::Wh || cue.kind == CueKind::QuestionMark;
}

}  // namespace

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
        // "so mostly ecommerce then, right", "and that's the smaller store,
        // yeah": what the candidate said, summed up for them to confirm.
        // Weak still: the model decides.
        const bool summingUp =
            !words.isEmpty() && (words.first() == u"so" || words.first() == u"and");
        if (cue.kind == CueKind::Tag && !cue.strong && !summingUp) continue;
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

namespace {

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
        "clears)( \\w+){0,3}|clear so far|with me so far|(all )?good so far|"
        // "is that clear what the role involves", "any questions on that bit
        // before i move on": the check names what it was about.
        "(is|was|does) (that|this|it|everything) (all )?(clear|make sense|understood)( (on|about|"
        "regarding|in terms of))? (what|how|why|about|the)( \\w+){0,6}|"
        "any questions (on|about) (that|this|what i (just )?(said|explained|covered|described))"
        "( bit| part| side)?( before (i|we) (move on|go on|continue|carry on|crack on))?)"
        "( so far| to you| for you| then| enough| yeah| right| okay| ok)*$"));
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
    static const QSet<QString> openers{QStringLiteral("and"), QStringLiteral("so"),
                                       QStringLiteral("then"), QStringLiteral("but")};
    qsizetype count = 0;
    for (const auto &w : rules.words) {
        if (w == kBoundary) continue;
        ++count;
        if (acknowledgements().contains(w)) return false;
        const auto p = person(w);
        if (p == u"i" || p == u"we") return false;
    }
    if (count == 0 || count > 5) return false;
    return openers.contains(rules.words.first()) || !rules.cues.empty();
}

// The candidate's story said back to them to confirm or put right: "so the
// budget was yours", "so you ran it on your own". Not thanks ("so thank you
// for that") nor the interviewer's own plans ("so we'd start you on nights").
bool saysTheStoryBack(const RulesOutcome &rules) {
    const auto &words = rules.words;
    if (words.isEmpty() || !(words.first() == u"so" || words.first() == u"sounds" ||
                             (words.size() > 1 && words[0] == u"that" && words[1] == u"sounds")))
        return false;
    qsizetype count = 0;
    for (const auto &w : words) {
        if (w == kBoundary) return false;
        ++count;
        const auto p = person(w);
        if (p == u"i" || p == u"we" || w == u"thank" || w == u"thanks") return false;
    }
    return count <= 16 && addressesCandidate(words, 0, words.size());
}

}  // namespace

// Bounded: the context is only the last turn, read through its last words.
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
    if (context == QuestionContext::Before::CandidateTold && !verdict.shouldAnswer &&
        !rules.settled && saysTheStoryBack(rules)) {
        // Left to the model, held to its low threshold as for a weak cue.
        verdict.shouldAnswer = true;
        verdict.isQuestion = true;
        verdict.ambiguous = true;
        verdict.reason = QStringLiteral("question: the candidate's story said back");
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
    // "how many? about forty on a busy day", "the biggest challenge,
    // staffing really": the candidate's question said back and answered. A
    // question of the interviewer's own after it names the candidate.
    if (context == QuestionContext::Before::CandidateAsked && verdict.shouldAnswer &&
        !rules.settled && !addressesCandidate(rules.words, 0, rules.words.size()) &&
        std::none_of(rules.cues.begin(), rules.cues.end(), [](const Cue &cue) {
            return cue.kind == CueKind::Request || cue.kind == CueKind::Indirect;
        })) {
        verdict.shouldAnswer = false;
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

}  // namespace server::judging
