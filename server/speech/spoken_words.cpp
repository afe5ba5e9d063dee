#include "spoken_words.h"

#include <QRegularExpression>

#include <array>

namespace server::spoken_words {

namespace {

constexpr std::array<const char *, 20> kSmall{
    "zero",     "one",     "two",     "three",     "four",     "five",    "six",
    "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<const char *, 10> kTens{"",      "",      "twenty",  "thirty", "forty",
                                             "fifty", "sixty", "seventy", "eighty", "ninety"};

void belowHundred(qint64 value, QStringList &out) {
    if (value < 20) {
        out << QString::fromLatin1(kSmall[size_t(value)]);
        return;
    }
    out << QString::fromLatin1(kTens[size_t(value / 10)]);
    if (value % 10) out << QString::fromLatin1(kSmall[size_t(value % 10)]);
}

void belowThousand(qint64 value, QStringList &out) {
    if (value >= 100) {
        out << QString::fromLatin1(kSmall[size_t(value / 100)]) << QStringLiteral("hundred");
        value %= 100;
        if (value == 0) return;
    }
    belowHundred(value, out);
}

// Symbols people read out as words when they name a tool.
QString spokenSymbols(QString token) {
    token.replace(QStringLiteral("++"), QStringLiteral(" plus plus "));
    token.replace(u'#', QStringLiteral(" sharp "));
    token.replace(u'&', QStringLiteral(" and "));
    token.replace(u'%', QStringLiteral(" percent "));
    token.replace(u'+', QStringLiteral(" plus "));
    token.replace(u'@', QStringLiteral(" at "));
    return token;
}

bool isAcronym(const QString &token) {
    if (token.size() < 2 || token.size() > 4) return false;
    for (const QChar c : token) {
        if (!c.isUpper()) return false;
    }
    return true;
}

}  // namespace

QStringList number(qint64 value) {
    QStringList out;
    if (value < 0 || value >= 1'000'000) return out;
    if (value >= 1100 && value < 2000 && value % 100 == 0) {
        // "nineteen hundred", "fifteen hundred"
        belowHundred(value / 100, out);
        out << QStringLiteral("hundred");
        return out;
    }
    if (value >= 1100 && value < 2100 && value % 100 != 0 && !(value >= 2000 && value < 2010)) {
        // "twenty nineteen", "nineteen oh five"
        belowHundred(value / 100, out);
        if (value % 100 < 10) out << QStringLiteral("oh");
        belowHundred(value % 100, out);
        return out;
    }
    if (value >= 1000) {
        belowThousand(value / 1000, out);
        out << QStringLiteral("thousand");
        value %= 1000;
        if (value == 0) return out;
    }
    if (value == 0 && !out.isEmpty()) return out;
    belowThousand(value, out);
    return out;
}

QStringList words(const QString &text) {
    QStringList out;
    // Tokens split at white space and at the punctuation no word keeps; a
    // decimal point and an apostrophe inside a word stay.
    static const QRegularExpression token(QStringLiteral("[A-Za-z0-9][A-Za-z0-9'+#&%@.]*|[$%&+#]"));
    static const QRegularExpression decimal(QStringLiteral("^(\\d+)\\.(\\d+)$"));
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    static const QRegularExpression pieces(QStringLiteral("[A-Za-z]+(?:'[A-Za-z]+)?|\\d+"));
    // "Müller" and "naïve" as their plain letters: the dictionary has no others.
    QString plain;
    for (const QChar c : text.normalized(QString::NormalizationForm_KD)) {
        if (c.category() != QChar::Mark_NonSpacing) plain += c;
    }
    // "1,500" is one number.
    static const QRegularExpression thousands(QStringLiteral("(\\d),(\\d{3})\\b"));
    plain.replace(thousands, QStringLiteral("\\1\\2"));
    auto it = token.globalMatch(plain.replace(u'\u2019', u'\''));
    while (it.hasNext()) {
        QString t = it.next().captured();
        while (t.endsWith(u'.') || t.endsWith(u'\'')) t.chop(1);
        if (t.isEmpty() || t == QStringLiteral("$")) continue;
        if (const auto m = decimal.match(t); m.hasMatch()) {
            out << number(m.captured(1).toLongLong()) << QStringLiteral("point");
            for (const QChar d : m.captured(2)) out << number(d.digitValue());
            continue;
        }
        t = spokenSymbols(t);
        auto parts = pieces.globalMatch(t);
        while (parts.hasNext()) {
            const QString part = parts.next().captured();
            if (digits.match(part).hasMatch()) {
                out << number(part.size() > 6 ? -1 : part.toLongLong());
            } else if (isAcronym(part)) {
                for (const QChar c : part) out << QString(c.toLower());
            } else {
                out << part.toLower();
            }
        }
    }
    return out;
}

}  // namespace server::spoken_words
