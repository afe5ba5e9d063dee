#pragma once

#include "answer_engine.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace server {

// Sentences as answers compare them: one answer must not say again what an
// earlier answer of the session said.
namespace answer_sentences {
QString key(const QString &sentence);
// Ends of sentences, but not the full stops of "St. Mary's", "Inc." or
// "B.S." that resume names carry.
QList<qsizetype> ends(const QString &text);
QStringList split(const QString &text);
}  // namespace answer_sentences

// Collects an answer sentence by sentence: required sentences up to the
// maximum length, further ones only while the answer is short, and never a
// sentence of the earlier answers it keeps clear of or one already said. Of
// several ways to say a thing it takes the first one left, starting at a
// place the question decides, so that answers differ between questions
// and stay the same for one question.
class AnswerWriter {
public:
    AnswerWriter(const QList<PastTurn> &earlier, uint seed, int minWords, int maxWords);

    bool add(const QStringList &variants) { return take(variants, false); }
    bool fill(const QStringList &variants) { return words_ < minWords_ && take(variants, true); }
    int words() const { return words_; }
    QString text() const { return chosen_.join(u' '); }
    // An earlier answer said this already.
    bool said(const QString &text) const;

private:
    bool take(const QStringList &variants, bool filling);

    uint seed_;
    int minWords_;
    int maxWords_;
    QSet<QString> earlier_;
    QSet<QString> used_;
    QStringList chosen_;
    int words_ = 0;
};

}  // namespace server
