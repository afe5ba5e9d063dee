#include "speech_audio.h"

#include "support/child_process.h"

#include <QJsonArray>

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace servertest {

namespace {

bool run(const QString &program, const QStringList &arguments) {
    const auto path = QStandardPaths::findExecutable(program);
    return !path.isEmpty() &&
           testsupport::runTool(path, arguments, std::chrono::seconds(30)).isEmpty();
}

}  // namespace

QByteArray synthesizeSpeech(const QString &text) {
    QTemporaryDir dir;
    if (!dir.isValid()) return {};
    const auto wav = dir.filePath(QStringLiteral("speech.wav"));
    const auto raw = dir.filePath(QStringLiteral("speech.raw"));
    if (!run(QStringLiteral("flite"), {QStringLiteral("-voice"), QStringLiteral("slt"),
                                       QStringLiteral("-t"), text, QStringLiteral("-o"), wav})) {
        return {};
    }
    if (!run(
            QStringLiteral("sox"),
            {wav, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
             QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
             QStringLiteral("signed-integer"), QStringLiteral("-t"), QStringLiteral("raw"), raw})) {
        return {};
    }
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QByteArray silencePcm(int milliseconds) {
    return QByteArray(qsizetype(milliseconds) * 32, '\0');
}

QString transcriptOf(const QJsonObject &message) {
    return message.value(QStringLiteral("channel"))
        .toObject()
        .value(QStringLiteral("alternatives"))
        .toArray()
        .at(0)
        .toObject()
        .value(QStringLiteral("transcript"))
        .toString();
}

}  // namespace servertest
