/*
 * Builds an answer out of sentences not used before. The constructor splits past answers and
 * stores the key of each sentence; take() turns a variant into a finished sentence, checks its key
 * against those and the ones already chosen, and keeps the first that fits the word limit.
 */
#include "answer_writer.h"

#include "answer_phrasing.h"

#include <QRegularExpression>

namespace server {

using Re = QRegularExpression;

namespace answer_sentences {

// Lower case comes first because the pattern keeps only a-z, and simplified() last because a
// removed dash leaves two spaces: "Leeds – 2021" becomes "leeds 2021".
QString key(const QString &sentence) {
    static const Re other(QStringLiteral("[^a-z0-9 ]"));
    return sentence.toLower().remove(other).simplified();
}

QList<qsizetype> ends(const QString &text) {
    static const Re end(QStringLiteral("([A-Za-z.]*)[.!?](?=\\s+[A-Z0-9\"]|\\s*$)"));
    // "Ltd." and "Inc." are left out: in an answer they end the sentence
    // that names the employer more often than not.
    static const QSet<QString> abbreviations{"st", "dr", "mr", "mrs",  "ms",  "jr",
                                             "sr", "vs", "no", "prof", "dept"};
    QList<qsizetype> out;
    auto it = end.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const auto word = m.captured(1).toLower();
        // Skips "B.S." by its inner dot and initials by their length; after a digit or % the word
        // is empty, so "by 22%." does end a sentence.
        if (abbreviations.contains(word) || word.contains(u'.') || word.size() == 1) continue;
        out << m.capturedEnd();
    }
    return out;
}

QStringList split(const QString &text) {
    QStringList out;
    qsizetype from = 0;
    for (const auto end : ends(text)) {
        const auto s = text.mid(from, end - from).trimmed();
        if (!s.isEmpty()) out << s;
        from = end;
    }
    // Text after the last end, such as a sentence without a full stop, is kept too.
    const auto rest = text.mid(from).trimmed();
    if (!rest.isEmpty()) out << rest;
    return out;
}

}  // namespace answer_sentences

AnswerWriter::AnswerWriter(const QList<PastTurn> &earlier, uint seed, int minWords, int maxWords)
    : seed_(seed), minWords_(minWords), maxWords_(maxWords) {
    for (const auto &turn : earlier) {
        for (const auto &s : answer_sentences::split(turn.answer))
            earlier_.insert(answer_sentences::key(s));
    }
}

bool AnswerWriter::said(const QString &text) const {
    return earlier_.contains(answer_sentences::key(answer_phrasing::sentence(text)));
}

bool AnswerWriter::take(const QStringList &variants, bool filling) {
    for (qsizetype i = 0; i < variants.size(); ++i) {
        // Seed 7 with three variants tries 1, 2, then 0.
        const auto s =
            answer_phrasing::sentence(variants[(seed_ + uint(i)) % uint(variants.size())]);
        if (s.isEmpty()) continue;
        const auto key = answer_sentences::key(s);
        if (earlier_.contains(key) || used_.contains(key)) continue;
        const int n = answer_phrasing::wordCount(s);
        // A shorter variant may still fit: at 170 of 180 words, 15 more are refused but 10 are
        // taken.
        if (words_ + n > maxWords_) continue;
        if (filling && words_ >= minWords_) return false;
        used_.insert(key);
        chosen_ << s;
        words_ += n;
        return true;
    }
    return false;
}

}  // namespace server
