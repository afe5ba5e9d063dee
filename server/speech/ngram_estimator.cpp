/*
 * Counts word n-grams and turns the counts into smoothed probabilities and back-off weights,
 * printed as ARPA text. Adding a sentence only raises counts; arpa derives the rest from them
 * afresh on each call, so more sentences may be added between calls. Words are held as integer
 * ids, which index the word list when the text is written.
 */
#include "ngram_estimator.h"

#include <cmath>

namespace server {

namespace {

constexpr int kStart = 0;  // "<s>"
constexpr int kEnd = 1;    // "</s>"

// QByteArray::number ignores the locale, so the decimal sign is a point. p must be above zero.
QByteArray log10Text(double p) {
    return QByteArray::number(std::log10(p), 'f', 6);
}

}  // namespace

// The two marks are entered first so that they get the ids kStart and kEnd. An order below 1
// becomes 1.
NgramEstimator::NgramEstimator(int order) : order_(std::max(1, order)), counts_(size_t(order_)) {
    wordId(QStringLiteral("<s>"));
    wordId(QStringLiteral("</s>"));
}

int NgramEstimator::wordId(const QString &word) {
    const auto it = ids_.constFind(word);
    if (it != ids_.cend()) return it.value();
    // The id is the word's index in words_, so the list and the hash must grow together.
    const int id = int(words_.size());
    ids_.insert(word, id);
    words_.append(word);
    return id;
}

QStringList NgramEstimator::vocabulary() const {
    return words_.mid(2);
}

void NgramEstimator::addSentence(const QStringList &words) {
    if (words.isEmpty()) return;
    ++sentences_;
    Gram tokens{kStart};
    for (const auto &w : words) tokens.push_back(wordId(w));
    tokens.push_back(kEnd);
    // Takes the n-grams ending at each token after "<s>". With order 3, "a b" gives "a", "<s> a",
    // then "b", "a b", "<s> a b", then those ending in "</s>".
    for (size_t end = 1; end < tokens.size(); ++end) {
        // Unigrams from the first word on; "<s>" is only ever a history.
        for (int n = 1; n <= order_ && size_t(n) <= end + 1; ++n) {
            if (n == 1 && tokens[end] == kStart) continue;
            const Gram gram(tokens.begin() + qsizetype(end + 1 - size_t(n)),
                            tokens.begin() + qsizetype(end + 1));
            ++counts_[size_t(n - 1)][gram];
        }
    }
}

QByteArray NgramEstimator::arpa() const {
    // Per history of each order: the count of words after it and how many
    // distinct ones.
    std::vector<std::map<Gram, std::pair<qint64, qint64>>> history{size_t(order_)};
    for (int n = 1; n <= order_; ++n) {
        for (const auto &[gram, count] : counts_[size_t(n - 1)]) {
            // The key is the n-gram without its last word; unigrams share the empty history, which
            // so holds the total and distinct word counts.
            auto &h = history[size_t(n - 1)][Gram(gram.begin(), gram.end() - 1)];
            h.first += count;
            h.second += 1;
        }
    }
    // The interpolated probability of every seen n-gram, lower orders first
    // so that each n-gram's lower-order estimate is already known.
    std::vector<std::map<Gram, double>> prob{size_t(order_)};
    const auto &unigramHistory = history[0][Gram{}];
    const double uniform = 1.0 / double(std::max<qint64>(1, unigramHistory.second));
    for (const auto &[gram, count] : counts_[0]) {
        // For the single sentence "a b" there are 3 tokens of 3 kinds, so each gets (1 + 3 * 1/3)
        // / (3 + 3) = 1/3.
        prob[0][gram] = (double(count) + double(unigramHistory.second) * uniform) /
                        double(unigramHistory.first + unigramHistory.second);
    }
    auto lower = [&](const Gram &gram) {
        // The n-1 order estimate of the same word: seen there by construction.
        return prob[gram.size() - 2].at(Gram(gram.begin() + 1, gram.end()));
    };
    for (int n = 2; n <= order_; ++n) {
        for (const auto &[gram, count] : counts_[size_t(n - 1)]) {
            const auto &[total, types] =
                history[size_t(n - 1)].at(Gram(gram.begin(), gram.end() - 1));
            // Continuing that example, "a b" gets (1 + 1 * 1/3) / (1 + 1) = 2/3.
            prob[size_t(n - 1)][gram] =
                (double(count) + double(types) * lower(gram)) / double(total + types);
        }
    }
    auto text = [&](const Gram &gram) {
        QByteArray out;
        for (const int id : gram) {
            if (!out.isEmpty()) out += ' ';
            out += words_[id].toUtf8();
        }
        return out;
    };
    QByteArray out = "\\data\\\n";
    // "<s>" is a unigram of its own, never predicted.
    out += "ngram 1=" + QByteArray::number(qint64(counts_[0].size()) + 1) + '\n';
    for (int n = 2; n <= order_; ++n) {
        out += "ngram " + QByteArray::number(n) + '=' +
               QByteArray::number(qint64(counts_[size_t(n - 1)].size())) + '\n';
    }
    // history[n] is keyed by histories of n words. The weight is left out at the highest order and
    // for an n-gram nothing followed, such as one ending in "</s>". In the example "a" gets 1 / (1
    // + 1) = 0.5.
    auto backoff = [&](const Gram &gram, int n) -> QByteArray {
        if (n >= order_) return {};
        const auto &next = history[size_t(n)];
        const auto it = next.find(gram);
        if (it == next.end()) return {};
        const auto [total, types] = it->second;
        return '\t' + log10Text(double(types) / double(total + types));
    };
    for (int n = 1; n <= order_; ++n) {
        out += "\n\\" + QByteArray::number(n) + "-grams:\n";
        if (n == 1) out += "-99.000000\t<s>" + backoff(Gram{kStart}, 1) + '\n';
        for (const auto &[gram, p] : prob[size_t(n - 1)]) {
            out += log10Text(p) + '\t' + text(gram) + backoff(gram, n) + '\n';
        }
    }
    out += "\n\\end\\\n";
    return out;
}

}  // namespace server
