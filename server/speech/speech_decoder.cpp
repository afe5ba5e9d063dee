#include "speech_decoder.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <pocketsphinx.h>
#include <sphinxbase/logmath.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace server {

namespace {

// PocketSphinx's voice activity detector holds the speech flag for this many
// 10 ms frames after speech stops; it is what makes "end of speech".
int postSpeechFrames(const SpeechDecoder::Options &options) {
    return std::max(1, options.endOfSpeechMs / 10);
}

bool isFillerWord(const char *word) {
    if (!word || !*word) return true;
    return word[0] == '<' || word[0] == '[' || word[0] == '(' ||
           QByteArray(word) == QByteArrayLiteral("<sil>");
}

// Dictionary alternates look like "read(2)"; the client wants the plain word.
QString cleanHypothesis(const char *hyp) {
    if (!hyp) return {};
    QString text = QString::fromUtf8(hyp);
    static const QRegularExpression alternate(QStringLiteral("\\(\\d+\\)"));
    text.remove(alternate);
    return text.simplified();
}

}  // namespace

bool SpeechDecoder::modelAvailable(const Options &options) {
    return QFileInfo(options.modelDir + QStringLiteral("/en-us/mdef")).isFile() &&
           QFileInfo(options.modelDir + QStringLiteral("/en-us.lm.bin")).isFile() &&
           QFileInfo(options.modelDir + QStringLiteral("/cmudict-en-us.dict")).isFile();
}

SpeechDecoder::SpeechDecoder(const Options &options) : options_(options) {
    if (!modelAvailable(options_)) {
        throw std::runtime_error("The English speech model is not installed (pocketsphinx-en-us).");
    }
    const QByteArray hmm = (options_.modelDir + QStringLiteral("/en-us")).toLocal8Bit();
    const QByteArray lm = (options_.modelDir + QStringLiteral("/en-us.lm.bin")).toLocal8Bit();
    const QByteArray dict =
        (options_.modelDir + QStringLiteral("/cmudict-en-us.dict")).toLocal8Bit();
    const QByteArray postSpeech = QByteArray::number(postSpeechFrames(options_));
    // No spectral noise removal: its noise estimate settles on the exact
    // zeros a muted or quiet call delivers, and the first words after a few
    // seconds of that were decoded as "you you". Meeting audio reaches us
    // already denoised by the conferencing app.
    cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm",
                                   lm.constData(), "-dict", dict.constData(), "-logfn", "/dev/null",
                                   "-vad_postspeech", postSpeech.constData(), "-dither", "yes",
                                   "-seed", "1", "-remove_noise", "no", nullptr);
    if (!config) throw std::runtime_error("The speech decoder configuration was refused.");
    decoder_ = ps_init(config);
    cmd_ln_free_r(config);
    if (!decoder_) throw std::runtime_error("The speech decoder could not be started.");
    if (ps_start_utt(decoder_) < 0) {
        ps_free(decoder_);
        throw std::runtime_error("The speech decoder could not start an utterance.");
    }
}

SpeechDecoder::~SpeechDecoder() {
    if (decoder_) {
        ps_end_utt(decoder_);
        ps_free(decoder_);
    }
}

QList<QJsonObject> SpeechDecoder::process(const QByteArray &pcm) {
    QList<QJsonObject> out;
    QByteArray data = carry_ + pcm;
    const int usable = int(data.size() & ~1);
    carry_ = data.mid(usable);
    // 100 ms steps keep interim and silence timing at a fine enough grain.
    constexpr int kStep = kSampleRate / 10;
    const int total = usable / 2;
    std::vector<qint16> samples(static_cast<size_t>(total));
    for (int i = 0; i < total; ++i) {
        const auto lo = quint8(data[2 * i]);
        const auto hi = quint8(data[2 * i + 1]);
        samples[size_t(i)] = qint16(quint16(lo | (hi << 8)));
    }
    for (int offset = 0; offset < total; offset += kStep) {
        processChunk(samples.data() + offset, std::min(kStep, total - offset), out);
    }
    return out;
}

void SpeechDecoder::processChunk(const qint16 *samples, int count, QList<QJsonObject> &out) {
    ps_process_raw(decoder_, samples, size_t(count), FALSE, FALSE);
    samples_ += count;
    const bool inSpeech = ps_get_in_speech(decoder_) != 0;
    if (inSpeech && !inUtterance_) {
        inUtterance_ = true;
        utteranceStartSample_ = samples_ - count;
        lastInterimSample_ = -1;
        lastInterim_.clear();
        utteranceEndPending_ = false;
    }
    if (inUtterance_ && !inSpeech) {
        endUtterance(out);
        return;
    }
    if (inUtterance_) {
        const qint64 interval = qint64(options_.interimIntervalMs) * kSampleRate / 1000;
        if (lastInterimSample_ < 0 || samples_ - lastInterimSample_ >= interval) {
            const auto text = cleanHypothesis(ps_get_hyp(decoder_, nullptr));
            if (!text.isEmpty() && text != lastInterim_) {
                lastInterim_ = text;
                lastInterimSample_ = samples_;
                out.append(result(text, false, -1));
            }
        }
        return;
    }
    if (utteranceEndPending_ &&
        samples_ - speechEndSample_ >= qint64(options_.utteranceEndMs) * kSampleRate / 1000) {
        utteranceEndPending_ = false;
        out.append(
            {{"type", "UtteranceEnd"}, {"last_word_end", double(speechEndSample_) / kSampleRate}});
    }
}

void SpeechDecoder::endUtterance(QList<QJsonObject> &out) {
    inUtterance_ = false;
    ps_end_utt(decoder_);
    const auto text = cleanHypothesis(ps_get_hyp(decoder_, nullptr));
    // The posterior of each recognised word (from the lattice), averaged.
    ps_get_prob(decoder_);
    logmath_t *lmath = ps_get_logmath(decoder_);
    double sum = 0;
    int words = 0;
    for (ps_seg_t *seg = ps_seg_iter(decoder_); seg; seg = ps_seg_next(seg)) {
        if (isFillerWord(ps_seg_word(seg))) continue;
        int32 ascr = 0, lscr = 0, lback = 0;
        sum += std::clamp(logmath_exp(lmath, ps_seg_prob(seg, &ascr, &lscr, &lback)), 0.0, 1.0);
        ++words;
    }
    ps_start_utt(decoder_);
    // The detector flags the end after its post-speech hold; speech ended
    // that long before.
    speechEndSample_ = samples_ - qint64(options_.endOfSpeechMs) * kSampleRate / 1000;
    if (text.isEmpty()) return;  // noise without words
    out.append(result(text, true, words > 0 ? sum / words : 0.0));
    utteranceEndPending_ = true;
}

QList<QJsonObject> SpeechDecoder::finish() {
    QList<QJsonObject> out;
    if (inUtterance_) endUtterance(out);
    if (utteranceEndPending_) {
        utteranceEndPending_ = false;
        out.append(
            {{"type", "UtteranceEnd"}, {"last_word_end", double(speechEndSample_) / kSampleRate}});
    }
    return out;
}

QJsonObject SpeechDecoder::result(const QString &transcript, bool isFinal,
                                  double confidence) const {
    QJsonObject alternative{{"transcript", transcript}};
    if (confidence >= 0) alternative.insert(QStringLiteral("confidence"), confidence);
    const double start = double(utteranceStartSample_) / kSampleRate;
    return {
        {"type", "Results"},   {"channel", QJsonObject{{"alternatives", QJsonArray{alternative}}}},
        {"is_final", isFinal}, {"speech_final", isFinal},
        {"start", start},      {"duration", double(samples_) / kSampleRate - start}};
}

}  // namespace server
