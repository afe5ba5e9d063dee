/*
 * Traces an answer back to the document lines it drew on. The answer is normalised once with
 * answer_sentences::key, then lines are tested against it by wording or, in the first document, by
 * cited number. Both public functions split text through linesOf, which keeps their numbering in
 * step.
 */
#include "answer_sources.h"

#include "answer_writer.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace server::answer_sources {

namespace {

using Re = QRegularExpression;

constexpr int kRunWords = 4;
constexpr int kMaxSources = 12;

// Blank lines stay in the list, since callers take index + 1 as the line number.
QStringList linesOf(const QString &text) {
    return text.split(Re(QStringLiteral("\\r?\\n|\\r")));
}

// Expects said normalised and padded with a space at both ends, so that only whole words match:
// "art" is not found in "start".
bool drawnOn(const QString &line, const QString &said) {
    const auto words = answer_sentences::key(line).split(u' ', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + kRunWords <= words.size(); ++i) {
        if (said.contains(u' ' + words.mid(i, kRunWords).join(u' ') + u' ')) return true;
    }
    static const Re fields(QStringLiteral("\\s*[,;|•·()]\\s*|\\s+[-–—]\\s+|\\t"));
    for (const auto &field : line.split(fields, Qt::SkipEmptyParts)) {
        const auto key = answer_sentences::key(field);
        // At least two words and six characters: "uk hq" has five and is too short to count.
        if (key.count(u' ') >= 1 && key.size() >= 6 && said.contains(u' ' + key + u' '))
            return true;
    }
    return false;
}

}  // namespace

QJsonArray of(const QString &answer, const QList<ReferenceText> &documents,
              const QList<int> &citedResumeLines) {
    QJsonArray out;
    const auto said = u' ' + answer_sentences::key(answer) + u' ';
    const QSet<int> cited(citedResumeLines.begin(), citedResumeLines.end());
    for (qsizetype d = 0; d < documents.size() && out.size() < kMaxSources; ++d) {
        const auto lines = linesOf(documents[d].text);
        for (qsizetype i = 0; i < lines.size() && out.size() < kMaxSources; ++i) {
            const auto line = lines[i].simplified();
            if (line.isEmpty()) continue;
            // Cited numbers are 1-based, so 0 or one past the end matches no line.
            if (!drawnOn(line, said) && !(d == 0 && cited.contains(int(i) + 1))) continue;
            out.append(
                QJsonObject{{"document", documents[d].name}, {"line", int(i) + 1}, {"text", line}});
        }
    }
    return out;
}

QString numberedLines(const QString &text) {
    QStringList out;
    const auto lines = linesOf(text);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto line = lines[i].simplified();
        // Blank lines are left out but still counted: "a", a blank line and "b" give "1: a" and
        // "3: b".
        if (!line.isEmpty()) out << QStringLiteral("%1: %2").arg(i + 1).arg(line);
    }
    return out.join(u'\n');
}

}  // namespace server::answer_sources
