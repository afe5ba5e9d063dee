// Builds the speech decoder's interview language model and the words it adds
// to the decoder's dictionary, from the project's own interviewer text: the
// question judge's tuning corpus (every turn, questions and chatter alike;
// never its held-out part, which stays for reporting), the sentences of
// server/speech/interview_sentences.txt, written for this model, and the
// "tuning" lines of the recognition benchmark (bench/recognition/
// sentences.tsv). Its "held-out" lines are never read: they measure how the
// model does on questions it has not seen. The model's weight and the
// decoder's language weight were chosen on the benchmark's tuning lines with
// a model built without them (--no-bench).
//
// Usage: build_interview_lm --out-dir DIR [--dict CMUDICT] [--sentences FILE]
//                           [--no-bench]
// writes DIR/interview_lm.arpa (a Witten-Bell trigram model) and
// DIR/interview_words.dict (pronunciations of its words that the decoder's
// dictionary lacks, from flite's t2p). Both files are committed and compiled
// into the server; rebuild them in one step with
//   cmake --build build --target rebuild_interview_lm
// then rebuild the server.
#include "question_corpus.h"
#include "speech/ngram_estimator.h"
#include "speech/pronouncer.h"
#include "speech/spoken_words.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include <cstdio>

namespace {

QSet<QString> dictionaryWords(const QString &path) {
    QSet<QString> words;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return words;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        QString word = line.section(u' ', 0, 0).trimmed();
        if (const auto paren = word.indexOf(u'('); paren > 0) word.truncate(paren);
        if (!word.isEmpty()) words.insert(word);
    }
    return words;
}

QStringList sentencesOf(const QString &path) {
    QStringList out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return out;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.isEmpty() && !line.startsWith(u'#')) out << line;
    }
    return out;
}

// The corpus is written as a speech service delivers turns, in lower case
// and now and then without apostrophes: "aws" and "gdpr" are letters said one
// by one, "dont" is "don't". A short word the dictionary lacks (three letters
// or fewer, or four without a vowel) is taken for letters.
QStringList asDictionarySpells(const QStringList &words, const QSet<QString> &known) {
    QStringList out;
    static const QRegularExpression vowel(QStringLiteral("[aeiou]"));
    for (const auto &word : words) {
        if (known.contains(word)) {
            out << word;
            continue;
        }
        QString apostrophed;
        for (int k = 1; k <= 3 && k < word.size() && apostrophed.isEmpty(); ++k) {
            const QString candidate = word.left(word.size() - k) + u'\'' + word.right(k);
            if (known.contains(candidate)) apostrophed = candidate;
        }
        if (!apostrophed.isEmpty()) {
            out << apostrophed;
        } else if (!word.contains(u'\'') &&
                   (word.size() <= 3 || (word.size() == 4 && !word.contains(vowel)))) {
            for (const QChar c : word) out << QString(c);
        } else {
            out << word;
        }
    }
    return out;
}

// The benchmark's lines are NUMBER <tab> SET <tab> TEXT; only SET "tuning"
// may feed a model.
QStringList benchTuningSentences(const QString &path) {
    QStringList out;
    for (const auto &line : sentencesOf(path)) {
        const auto fields = line.split(u'\t');
        if (fields.size() == 3 && fields[1] == QStringLiteral("tuning")) out << fields[2];
    }
    return out;
}

bool writeFile(const QString &path, const QByteArray &data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(data) == data.size() && file.flush();
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QString outDir;
    QString dict = QStringLiteral("/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict");
    QString sentencesPath =
        QStringLiteral(VELQUOR_SOURCE_DIR "/server/speech/interview_sentences.txt");
    QString benchPath = QStringLiteral(VELQUOR_SOURCE_DIR "/bench/recognition/sentences.tsv");
    auto args = app.arguments();
    if (args.removeAll(QStringLiteral("--no-bench")) > 0) benchPath.clear();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--out-dir")) {
            outDir = args[i + 1];
        } else if (args[i] == QStringLiteral("--dict")) {
            dict = args[i + 1];
        } else if (args[i] == QStringLiteral("--sentences")) {
            sentencesPath = args[i + 1];
        } else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    if (outDir.isEmpty()) {
        std::fprintf(stderr,
                     "usage: build_interview_lm --out-dir DIR [--dict CMUDICT] "
                     "[--sentences FILE] [--no-bench]\n");
        return 2;
    }
    const auto turns = servertest::loadQuestionCorpus(QStringLiteral("tuning"));
    auto written = sentencesOf(sentencesPath);
    if (!benchPath.isEmpty()) {
        const auto bench = benchTuningSentences(benchPath);
        if (bench.isEmpty()) {
            std::fprintf(stderr, "build_interview_lm: no tuning sentences in %s\n",
                         qPrintable(benchPath));
            return 1;
        }
        written += bench;
    }
    if (turns.isEmpty() || written.isEmpty()) {
        std::fprintf(stderr, "build_interview_lm: the corpus or the sentences could not be read\n");
        return 1;
    }
    const auto known = dictionaryWords(dict);
    if (known.isEmpty()) {
        std::fprintf(stderr, "build_interview_lm: no dictionary at %s\n", qPrintable(dict));
        return 1;
    }
    server::NgramEstimator estimator(3);
    for (const auto &turn : turns) {
        estimator.addSentence(asDictionarySpells(server::spoken_words::words(turn.text), known));
    }
    for (const auto &sentence : written) {
        estimator.addSentence(asDictionarySpells(server::spoken_words::words(sentence), known));
    }
    QStringList missing;
    for (const auto &word : estimator.vocabulary()) {
        if (!known.contains(word)) missing << word;
    }
    const auto pronounced = server::pronouncer::pronounce(missing, 30000);
    QByteArray dictText;
    QStringList unpronounced;
    for (const auto &word : missing) {
        const auto it = pronounced.constFind(word);
        if (it == pronounced.cend()) {
            unpronounced << word;
            continue;
        }
        dictText += word.toUtf8() + ' ' + it.value().toUtf8() + '\n';
    }
    const QByteArray header =
        "# Generated by tools/build_interview_lm.cpp (cmake --build build --target "
        "rebuild_interview_lm); edit its sources, not this file.\n";
    if (!writeFile(outDir + QStringLiteral("/interview_lm.arpa"), header + estimator.arpa()) ||
        !writeFile(outDir + QStringLiteral("/interview_words.dict"), header + dictText)) {
        std::fprintf(stderr, "build_interview_lm: cannot write into %s\n", qPrintable(outDir));
        return 1;
    }
    std::printf("%lld sentences, %lld words (%lld added to the dictionary",
                static_cast<long long>(estimator.sentenceCount()),
                static_cast<long long>(estimator.vocabulary().size()),
                static_cast<long long>(pronounced.size()));
    if (!unpronounced.isEmpty()) {
        std::printf("; without a pronunciation: %s", qPrintable(unpronounced.join(u' ')));
    }
    std::printf(")\n");
    return 0;
}
