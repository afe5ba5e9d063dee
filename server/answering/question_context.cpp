#include "question_context.h"

namespace server {

QuestionContext::Before QuestionContext::lastTurn(const TurnsBefore &before) {
    if (before.isEmpty()) return Before::Nothing;
    const auto &last = before.last();
    if (last.speaker == Speaker::Interviewer) return Before::Interviewer;
    auto words = QuestionJudge::fingerprint(last.text).split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) return Before::Nothing;
    if (words.size() > kWordsRead) words = words.mid(words.size() - kWordsRead);
    // The rules alone: the candidate's words are not what the model learnt.
    // A question mark the recogniser wrote counts: the fingerprint drops it.
    QString tail = words.join(u' ');
    if (last.text.trimmed().endsWith(u'?')) tail += u'?';
    if (QuestionJudge::judge(tail, nullptr).shouldAnswer) return Before::CandidateAsked;
    return words.size() >= kStoryWords ? Before::CandidateTold : Before::CandidateBrief;
}

QLatin1StringView QuestionContext::name(Before before) {
    switch (before) {
        case Before::Nothing:
            return QLatin1StringView("nothing");
        case Before::Interviewer:
            return QLatin1StringView("interviewer");
        case Before::CandidateAsked:
            return QLatin1StringView("candidate asked");
        case Before::CandidateTold:
            return QLatin1StringView("candidate told");
        case Before::CandidateBrief:
            return QLatin1StringView("candidate brief");
    }
    return QLatin1StringView("nothing");
}

QStringList QuestionContext::features(Before before, const QStringList &turnFeatures) {
    if (before == Before::Nothing || before == Before::Interviewer) return {};
    const QString prefix = QStringLiteral("before:") + name(before);
    QStringList out{prefix};
    // With the turn's length and cues: a short turn after a story asks for
    // more of it, a statement after the candidate's question answers it.
    for (const auto &feature : turnFeatures) {
        if (feature.startsWith(u"len:") || feature.startsWith(u"cue:") ||
            feature.startsWith(u"persons:") || feature.startsWith(u"first:"))
            out << prefix + u' ' + feature;
    }
    return out;
}

}  // namespace server
