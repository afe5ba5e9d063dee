#include "question_judge.h"

#include <QRegularExpression>
#include <QStringList>

#include <vector>

namespace server {

namespace {

// Phrases of meeting logistics and small talk, matched on word boundaries.
const QStringList &chatter() {
    static const QStringList phrases{
        QStringLiteral("can you hear me"),
        QStringLiteral("can you see my screen"),
        QStringLiteral("can you see me"),
        QStringLiteral("can everyone hear"),
        QStringLiteral("do you hear me"),
        QStringLiteral("is my audio"),
        QStringLiteral("you are on mute"),
        QStringLiteral("youre on mute"),
        QStringLiteral("you re on mute"),
        QStringLiteral("you are muted"),
        QStringLiteral("let me share my screen"),
        QStringLiteral("share my screen"),
        QStringLiteral("stop sharing"),
        QStringLiteral("thank you"),
        QStringLiteral("thanks"),
        QStringLiteral("nice to meet you"),
        QStringLiteral("good to meet you"),
        QStringLiteral("how are you"),
        QStringLiteral("hows it going"),
        QStringLiteral("how is it going"),
        QStringLiteral("good morning"),
        QStringLiteral("good afternoon"),
        QStringLiteral("good evening"),
        QStringLiteral("give me a second"),
        QStringLiteral("give me a moment"),
        QStringLiteral("one moment"),
        QStringLiteral("one second"),
        QStringLiteral("bear with me"),
        QStringLiteral("lets get started"),
        QStringLiteral("let us get started"),
        QStringLiteral("is this a good time"),
        QStringLiteral("can we start"),
        QStringLiteral("shall we start"),
        QStringLiteral("are you ready"),
        QStringLiteral("your video"),
        QStringLiteral("your camera"),
        QStringLiteral("the connection"),
        QStringLiteral("you are breaking up"),
        QStringLiteral("youre breaking up"),
        QStringLiteral("sorry about that"),
        QStringLiteral("see you"),
        QStringLiteral("have a good day"),
        QStringLiteral("have a great day"),
    };
    return phrases;
}

// Requests that ask the candidate to speak, wherever they appear.
const QStringList &requests() {
    static const QStringList phrases{
        QStringLiteral("tell me about"),
        QStringLiteral("tell us about"),
        QStringLiteral("tell me more"),
        QStringLiteral("walk me through"),
        QStringLiteral("walk us through"),
        QStringLiteral("describe"),
        QStringLiteral("explain"),
        QStringLiteral("talk about"),
        QStringLiteral("talk me through"),
        QStringLiteral("give me an example"),
        QStringLiteral("give us an example"),
        QStringLiteral("share an example"),
        QStringLiteral("share a time"),
        QStringLiteral("how would you"),
        QStringLiteral("how do you"),
        QStringLiteral("how did you"),
        QStringLiteral("what would you"),
        QStringLiteral("elaborate"),
        QStringLiteral("introduce yourself"),
        QStringLiteral("summarize"),
        QStringLiteral("summarise"),
        QStringLiteral("outline"),
    };
    return phrases;
}

const QStringList &interrogatives() {
    static const QStringList words{
        QStringLiteral("what"), QStringLiteral("why"),    QStringLiteral("how"),
        QStringLiteral("when"), QStringLiteral("where"),  QStringLiteral("which"),
        QStringLiteral("who"),  QStringLiteral("whom"),   QStringLiteral("whose"),
        QStringLiteral("can"),  QStringLiteral("could"),  QStringLiteral("would"),
        QStringLiteral("will"), QStringLiteral("should"), QStringLiteral("do"),
        QStringLiteral("does"), QStringLiteral("did"),    QStringLiteral("have"),
        QStringLiteral("has"),  QStringLiteral("had"),    QStringLiteral("are"),
        QStringLiteral("is"),   QStringLiteral("was"),    QStringLiteral("were"),
        QStringLiteral("may"),  QStringLiteral("shall"),
    };
    return words;
}

// Spoken fillers that open a sentence without carrying its meaning.
const QStringList &fillers() {
    static const QStringList words{
        QStringLiteral("so"),      QStringLiteral("okay"),      QStringLiteral("ok"),
        QStringLiteral("um"),      QStringLiteral("uh"),        QStringLiteral("erm"),
        QStringLiteral("alright"), QStringLiteral("all right"), QStringLiteral("well"),
        QStringLiteral("right"),   QStringLiteral("great"),     QStringLiteral("cool"),
        QStringLiteral("and"),     QStringLiteral("now"),       QStringLiteral("next"),
    };
    return words;
}

bool containsPhrase(const QString &fingerprint, const QString &phrase) {
    const QString padded = u' ' + fingerprint + u' ';
    return padded.contains(u' ' + phrase + u' ');
}

// One pattern per filler, compiled once: the judge runs on every question.
const std::vector<QRegularExpression> &fillerPatterns() {
    static const std::vector<QRegularExpression> patterns = [] {
        std::vector<QRegularExpression> compiled;
        for (const auto &filler : fillers()) {
            compiled.emplace_back(QStringLiteral("^\\s*") + QRegularExpression::escape(filler) +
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
    const QString words = fingerprint(cleaned);
    if (words.isEmpty()) {
        verdict.reason = QStringLiteral("empty");
        return verdict;
    }
    const QStringList wordList = words.split(u' ');
    const bool questionMark = trimmed.endsWith(u'?');
    bool request = false;
    for (const auto &phrase : requests()) {
        if (containsPhrase(words, phrase)) request = true;
    }
    const bool interrogative = interrogatives().contains(wordList.first());
    verdict.isQuestion = request || interrogative || questionMark;

    cleaned[0] = cleaned[0].toUpper();
    if (!cleaned.endsWith(u'?') && !cleaned.endsWith(u'.') && !cleaned.endsWith(u'!')) {
        cleaned += (interrogative || questionMark) && !request ? u'?' : u'.';
    }
    verdict.question = cleaned;

    for (const auto &phrase : chatter()) {
        // Chatter decides only when it is most of what was said: "thank you,
        // now tell me about your last project" and "how are you going to
        // scale this service" are still questions.
        const auto rest = wordList.size() - phrase.count(u' ') - 1;
        if (containsPhrase(words, phrase) && (rest <= 3 || (!request && wordList.size() <= 7))) {
            verdict.reason = QStringLiteral("chatter: ") + phrase;
            return verdict;
        }
    }
    if (!verdict.isQuestion) {
        verdict.reason = QStringLiteral("statement");
        return verdict;
    }
    if (wordList.size() < 3) {
        verdict.reason = QStringLiteral("too short");
        return verdict;
    }
    verdict.shouldAnswer = true;
    verdict.reason = request ? QStringLiteral("request")
                             : (interrogative ? QStringLiteral("interrogative")
                                              : QStringLiteral("question mark"));
    return verdict;
}

}  // namespace server
