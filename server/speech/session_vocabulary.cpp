#include "session_vocabulary.h"

#include "spoken_words.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace server::session_vocabulary {

namespace {

bool looksLikeName(const QString &token, bool sentenceStart) {
    // Dates and figures are spoken with the dictionary's words.
    if (std::all_of(token.begin(), token.end(), [](QChar c) { return !c.isLetter(); })) {
        return false;
    }
    bool upper = false;
    bool lowerAfterUpper = false;
    bool upperInside = false;
    for (qsizetype i = 0; i < token.size(); ++i) {
        const QChar c = token[i];
        if (c.isDigit() || c == u'+' || c == u'#') return true;
        if (c.isUpper()) {
            if (i > 0) upperInside = true;
            upper = true;
        } else if (c.isLower() && upper) {
            lowerAfterUpper = true;
        }
    }
    if (upperInside) return true;  // "PostgreSQL", "AWS", "iOS"
    // A capital first letter names something unless a sentence starts there.
    return token[0].isUpper() && lowerAfterUpper && !sentenceStart;
}

}  // namespace

QStringList termsOf(const QStringList &documentTexts, int limit) {
    QHash<QString, int> counts;
    QStringList order;
    static const QRegularExpression token(QStringLiteral("[\\w][\\w+#.&'\\-]*|[.!?]"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    for (const auto &text : documentTexts) {
        // A line of a resume starts with a name as often as not, so only a
        // full stop, a question or an exclamation starts a sentence.
        bool sentenceStart = false;
        auto it = token.globalMatch(text);
        while (it.hasNext()) {
            const QString t = it.next().captured();
            if (t.size() == 1 && QStringLiteral(".!?").contains(t[0])) {
                sentenceStart = true;
                continue;
            }
            const bool name = looksLikeName(t, sentenceStart);
            sentenceStart = t.endsWith(u'.');
            if (!name) continue;
            for (const auto &word : spoken_words::words(t)) {
                // Single letters and numbers are in every dictionary already.
                if (word.size() < 2) continue;
                if (!counts.contains(word)) order << word;
                ++counts[word];
            }
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](const QString &a, const QString &b) {
        return counts.value(a) > counts.value(b);
    });
    if (order.size() > limit) order.resize(limit);
    return order;
}

}  // namespace server::session_vocabulary
