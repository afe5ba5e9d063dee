/*
 * Makes and degrades the PCM that the speech tests feed to a decoder or a socket, and reads the
 * transcript out of a message that comes back. Synthesis and the call simulation run command-line
 * tools one after another over files in a temporary directory that is removed when the function
 * returns; silence and noise are computed in memory. A tool or file that fails shows up as an
 * empty array, which callers have to check before they use the audio.
 */
#include "speech_audio.h"

#include "support/child_process.h"

#include <QJsonArray>

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace servertest {

namespace {

// Takes an empty result of runTool as success. A program that is not on the search path counts as
// a failure like any other, so callers need no separate check for it.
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
    // The format options stand just before the output name, so they describe the output; the
    // input's own format comes from its WAV header. Raw output has no header, so the bytes read
    // back below are samples alone.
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
    // 16 samples per millisecond at two bytes each make 32 bytes, so 500 ms give 16000 bytes. The
    // cast comes before the multiplication, which is therefore done at the width of qsizetype.
    return QByteArray(qsizetype(milliseconds) * 32, '\0');
}

namespace {

// Root mean square on the scale of the 16-bit samples. Empty input gives 0 instead of a division
// by zero.
double rmsOf(const QByteArray &pcm) {
    const qsizetype count = pcm.size() / 2;
    double energy = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const double sample = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
        energy += sample * sample;
    }
    return count > 0 ? std::sqrt(energy / double(count)) : 0.0;
}

}  // namespace

QByteArray withNoise(const QByteArray &pcm, const QByteArray &reference, NoiseColour colour,
                     double snrDb, unsigned seed) {
    const qsizetype count = pcm.size() / 2;
    std::mt19937 random(seed);
    std::normal_distribution<double> gaussian(0.0, 1.0);
    std::vector<double> noise(std::size_t(count), 0.0);
    // Pink by Paul Kellet's economy filter, brown by a leaky integrator: the
    // colours' spectra are what matters here, not their exact slopes.
    double b0 = 0, b1 = 0, b2 = 0, brown = 0;
    // The filter states carry over from one sample to the next, which is what colours the noise,
    // so the samples have to be made in order.
    for (double &value : noise) {
        const double white = gaussian(random);
        switch (colour) {
            case NoiseColour::White:
                value = white;
                break;
            case NoiseColour::Pink:
                b0 = 0.99765 * b0 + white * 0.0990460;
                b1 = 0.96300 * b1 + white * 0.2965164;
                b2 = 0.57000 * b2 + white * 1.0526913;
                value = b0 + b1 + b2 + white * 0.1848;
                break;
            case NoiseColour::Brown:
                // The factor below 1 lets old input fade; a plain running sum would drift without
                // limit.
                brown = 0.995 * brown + white;
                value = brown;
                break;
        }
    }
    double energy = 0;
    for (const double value : noise) energy += value * value;
    const double noiseRms = count > 0 ? std::sqrt(energy / double(count)) : 1.0;
    // Dividing by the noise's own RMS evens out the different levels of the three colours. At 20
    // dB the divisor is 10, so a reference RMS of 3000 gets noise of RMS 300. A silent reference
    // gives a gain of 0 and no noise.
    const double gain = rmsOf(reference) / std::pow(10.0, snrDb / 20.0) / noiseRms;
    QByteArray out(pcm.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i) {
        const double sample =
            qFromLittleEndian<qint16>(pcm.constData() + 2 * i) + noise[std::size_t(i)] * gain;
        // Clamped before the conversion, because speech plus noise can exceed 16 bits and a loud
        // peak would wrap to the opposite sign.
        qToLittleEndian(qint16(std::lround(std::clamp(sample, -32768.0, 32767.0))),
                        out.data() + 2 * i);
    }
    return out;
}

QByteArray throughCall(const QByteArray &pcm) {
    QTemporaryDir dir;
    if (!dir.isValid()) return {};
    // Raw files do not state their format, so sox is told it: before the input name in the first
    // step, before the output name in the last.
    const QStringList raw16{QStringLiteral("-t"), QStringLiteral("raw"),
                            QStringLiteral("-r"), QStringLiteral("16000"),
                            QStringLiteral("-e"), QStringLiteral("signed-integer"),
                            QStringLiteral("-b"), QStringLiteral("16"),
                            QStringLiteral("-c"), QStringLiteral("1")};
    const auto in = dir.filePath(QStringLiteral("in.raw"));
    const auto wide = dir.filePath(QStringLiteral("wide.wav"));
    const auto coded = dir.filePath(QStringLiteral("call.opus"));
    const auto back = dir.filePath(QStringLiteral("back.wav"));
    const auto out = dir.filePath(QStringLiteral("out.raw"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(pcm) != pcm.size()) return {};
    // Flushes buffered bytes to the file before sox reads it.
    file.close();
    // Each tool reads the file written by the one before, and the first failure stops the chain.
    if (!run(QStringLiteral("sox"),
             raw16 + QStringList{in, QStringLiteral("-r"), QStringLiteral("48000"), wide}) ||
        !run(QStringLiteral("opusenc"), {QStringLiteral("--quiet"), QStringLiteral("--bitrate"),
                                         QStringLiteral("16"), wide, coded}) ||
        !run(QStringLiteral("opusdec"), {QStringLiteral("--quiet"), QStringLiteral("--rate"),
                                         QStringLiteral("48000"), coded, back}) ||
        !run(QStringLiteral("sox"), QStringList{back} + raw16 + QStringList{out})) {
        return {};
    }
    QFile result(out);
    if (!result.open(QIODevice::ReadOnly)) return {};
    return result.readAll();
}

QString transcriptOf(const QJsonObject &message) {
    // A missing key or an empty array yields an undefined value at that step, and the steps after
    // it turn that into an empty string, so a message without a channel needs no special case.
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
