#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace server {

// Counts word n-grams of sentences and writes a back-off language model in
// the ARPA text format the speech decoder reads. Debian ships no language
// model toolkit beside PocketSphinx (no cmuclmtk, and sphinxbase-utils only
// converts models), so the interview model is estimated here: interpolated
// Witten-Bell smoothing, whose back-off weight for a history is exactly the
// share of its mass left to unseen words, T(h) / (c(h) + T(h)), with T(h)
// the number of distinct words seen after it. The lowest order is
// interpolated with the uniform distribution over the words seen.
class NgramEstimator {
public:
    explicit NgramEstimator(int order = 3);

    // One sentence of words (no sentence marks); empty sentences are skipped.
    void addSentence(const QStringList &words);

    // The model in ARPA format; "<s>" and "</s>" mark the sentence ends.
    QByteArray arpa() const;

    // The words seen, each once, in the order first seen.
    QStringList vocabulary() const;
    qint64 sentenceCount() const { return sentences_; }

private:
    using Gram = std::vector<int>;
    int wordId(const QString &word);

    int order_;
    qint64 sentences_ = 0;
    QHash<QString, int> ids_;
    QStringList words_;
    // counts_[n - 1] holds the n-grams, each with its count.
    std::vector<std::map<Gram, qint64>> counts_;
};

}  // namespace server
