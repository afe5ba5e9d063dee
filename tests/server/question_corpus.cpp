/*
 * Turns a tab-separated corpus file into labelled turns, all or nothing, so a caller only has to
 * check for an empty list.
 */
#include "question_corpus.h"

#include <QFile>
#include <QStringList>

namespace servertest {

QList<CorpusTurn> loadQuestionCorpus(const QString &part) {
    QFile file(QStringLiteral(VELQUOR_QUESTION_CORPUS_DIR "/question_corpus_%1.tsv").arg(part));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<CorpusTurn> turns;
    for (const auto &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        // The newline ending the file leaves an empty last piece, which would otherwise count as
        // damaged.
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        const auto columns = line.split(u'\t');
        // A damaged line would quietly shrink the corpus: refuse the file.
        if (columns.size() != 3 || (columns[0] != u"q" && columns[0] != u"c")) return {};
        turns.append({columns[0] == u"q", columns[1], columns[2]});
    }
    return turns;
}

}  // namespace servertest
