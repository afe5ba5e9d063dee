/*
 * Turns a tab-separated file of labelled turns into a list in file order, all or nothing: one
 * malformed line, including a fourth column that turnBefore cannot read, empties the whole result.
 */
#include "question_corpus.h"

#include <QFile>
#include <QStringList>

#include <optional>

namespace servertest {

namespace {

// The fourth column: "candidate: …" or "interviewer: …", empty for none.
std::optional<server::TurnsBefore> turnBefore(const QString &column) {
    if (column.isEmpty()) return server::TurnsBefore();
    using server::Speaker;
    for (const auto &[prefix, speaker] :
         {std::pair{QStringLiteral("candidate: "), Speaker::Candidate},
          std::pair{QStringLiteral("interviewer: "), Speaker::Interviewer}}) {
        // The strict size check refuses a speaker with no words: "candidate: " alone falls through
        // to nullopt, while "candidate: yes" gives the text "yes".
        if (column.startsWith(prefix) && column.size() > prefix.size()) {
            return server::TurnsBefore{{speaker, column.mid(prefix.size())}};
        }
    }
    // Kept apart from the empty list above, which is a valid "no turn before"; nullopt marks the
    // line as damaged.
    return std::nullopt;
}

}  // namespace

QList<CorpusTurn> loadQuestionCorpus(const QString &part) {
    QFile file(QStringLiteral(VELQUOR_QUESTION_CORPUS_DIR "/question_corpus_%1.tsv").arg(part));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<CorpusTurn> turns;
    for (const auto &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        // A final newline leaves an empty last piece after the split, which must not count as
        // damage.
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        const auto columns = line.split(u'\t');
        // A damaged line would quietly shrink the corpus: refuse the file.
        if (columns.size() < 3 || columns.size() > 4 ||
            (columns[0] != u"q" && columns[0] != u"c")) {
            return {};
        }
        const auto before = turnBefore(columns.size() == 4 ? columns[3] : QString());
        if (!before) return {};
        turns.append({columns[0] == u"q", columns[1], columns[2], *before});
    }
    return turns;
}

}  // namespace servertest
