#include "question_features.h"

#include "question_lexicon.h"

#include <QSet>

#include <algorithm>

namespace server::judging {

namespace {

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

}  // namespace

QStringList featuresWithContext(const RulesOutcome &rules, QuestionContext::Before context) {
    auto out = featuresOf(rules);
    out << QuestionContext::features(context, out);
    return out;
}

}  // namespace server::judging
