/*
 * Gets pronunciations by running an external program and translating its output into the decoder's
 * phones. The words go out in one run, and the phone groups that come back are matched to them by
 * position alone, so the number and order of groups must be kept throughout. One deadline covers
 * the first run and all the smaller ones it may be split into.
 */
#include "pronouncer.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

namespace server::pronouncer {

namespace {

const QSet<QString> &decoderPhoneSet() {
    static const QSet<QString> phones{"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH",
                                      "EH", "ER", "EY", "F",  "G",  "HH", "IH", "IY", "JH", "K",
                                      "L",  "M",  "N",  "NG", "OW", "OY", "P",  "R",  "S",  "SH",
                                      "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"};
    return phones;
}

QString program() {
    return QStandardPaths::findExecutable(QStringLiteral("t2p"));
}

}  // namespace

bool available() {
    return !program().isEmpty();
}

QStringList decoderPhones(const QString &t2pOutput) {
    QStringList groups;
    QStringList current;
    bool valid = true;
    static const QRegularExpression stress(QStringLiteral("\\d"));
    const auto close = [&] {
        // A group with an unknown phone stays in the list as an empty string, so that later groups
        // keep their positions. Pauses at the ends or in a row add no group: "pau hh ax l ow1 pau"
        // gives just "HH AH L OW".
        if (!current.isEmpty()) groups << (valid ? current.join(u' ') : QString());
        current.clear();
        valid = true;
    };
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (QString phone : t2pOutput.split(space, Qt::SkipEmptyParts)) {
        if (phone == QStringLiteral("pau")) {
            close();
            continue;
        }
        phone.remove(stress);
        phone = phone.toUpper();
        if (phone == QStringLiteral("AX")) phone = QStringLiteral("AH");
        if (phone == QStringLiteral("AXR")) phone = QStringLiteral("ER");
        if (!decoderPhoneSet().contains(phone)) valid = false;
        current << phone;
    }
    // The last group may have no pause after it.
    close();
    return groups;
}

namespace {

// Runs the phonemiser on the words; a run whose groups do not line up with
// its words (one came out as two, or none) is split in halves, so that one
// odd word costs only itself.
void pronounceRun(const QString &t2p, const QStringList &words, const QDeadlineTimer &deadline,
                  QHash<QString, QString> &out) {
    if (words.isEmpty() || deadline.hasExpired()) return;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The words form a single argument, such as "kafka. redis.", passed without a shell.
    process.start(t2p, {words.join(QStringLiteral(". ")) + u'.'});
    // The deadline may pass after the check above, so the wait is kept to at least 1 ms. It also
    // returns false when the program could not be started.
    if (!process.waitForFinished(int(std::max<qint64>(1, deadline.remainingTime()))) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // A failed run is not split or repeated; what earlier runs put in out stays there.
        process.kill();
        process.waitForFinished(1000);
        return;
    }
    const auto groups = decoderPhones(QString::fromUtf8(process.readAllStandardOutput()));
    if (groups.size() == words.size()) {
        for (qsizetype i = 0; i < words.size(); ++i) {
            if (!groups[i].isEmpty()) out.insert(words[i], groups[i]);
        }
        return;
    }
    // A single word that still does not match is given up, which ends the recursion. Otherwise
    // both halves are non-empty and shorter: 3 words become 1 and 2.
    if (words.size() == 1) return;
    const auto half = words.size() / 2;
    pronounceRun(t2p, words.mid(0, half), deadline, out);
    pronounceRun(t2p, words.mid(half), deadline, out);
}

}  // namespace

QHash<QString, QString> pronounce(const QStringList &words, int timeoutMs) {
    QHash<QString, QString> out;
    const QString t2p = program();
    if (t2p.isEmpty()) return out;
    // Only plain words reach the phonemiser, so that none reads as an option
    // or splits into two, each a sentence of its own.
    static const QRegularExpression plain(QStringLiteral("^[a-z]+(?:'[a-z]+)?$"));
    QStringList sent;
    for (const auto &w : words) {
        // Capitals and digits do not match, so callers must pass lower-case words: "o'brien" goes
        // through, "Kafka" and "s3" are left out. Repeats are sent once.
        if (plain.match(w).hasMatch() && !sent.contains(w)) sent << w;
    }
    pronounceRun(t2p, sent, QDeadlineTimer(timeoutMs), out);
    return out;
}

}  // namespace server::pronouncer
