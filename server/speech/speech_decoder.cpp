#include "speech_decoder.h"

#include "interview_language_model.h"
#include "pronouncer.h"
#include "search_level.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtEndian>

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace server {

namespace {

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

// The speech library keeps its log destination in one process-wide file
// handle, and every decoder started with its own "-logfn" opened a new one and
// closed the previous one. Decoders starting at the same moment on several
// socket threads closed that handle under each other: a double fclose, which
// leaked one stream and could leave every decoder thread blocked on a freed
// stdio lock (a server with a dozen connected sockets, no recognition, idle
// cores). Logging is switched off once for the process instead, and decoders
// are built one at a time because model loading shares the library's other
// global state too.
std::mutex &decoderSetupMutex() {
    static std::mutex mutex;
    return mutex;
}

void silenceLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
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
    const QByteArray languageWeight = QByteArray::number(options_.languageWeight, 'f', 2);
    const QByteArray interviewLm =
        options_.interviewModel ? interview_language_model::arpaPath().toLocal8Bit() : QByteArray();
    // The session's words are pronounced before the library's lock is taken:
    // the phonemiser is another program. Those the dictionary has already
    // are passed over below.
    QList<QPair<QString, QString>> sessionWords;
    if (!options_.sessionTerms.isEmpty()) {
        const auto phones = pronouncer::pronounce(options_.sessionTerms, 2000);
        for (const auto &term : options_.sessionTerms) {
            if (const auto it = phones.constFind(term); it != phones.cend()) {
                sessionWords.append({term, it.value()});
            }
        }
    }
    // PocketSphinx's own voice activity detection is not used: its noise
    // tracker loses its footing on the exact zeros a muted or quiet call
    // delivers (and between a synthetic voice's words), and the first question
    // after a few seconds of them came out as "you you". We find speech
    // ourselves (UtteranceDetector) and decode only utterances, with their lead-in.
    // No second, flat-lexicon pass at the end of an utterance: it held every
    // final result back by about half a second of work (a tenth of that on an
    // idle core is still the longest step between the end of a question and
    // its turn) and did not recognise our spoken questions any better.
    // The language model is given below, not here, so that the searches of
    // every level share it.
    silenceLibraryLog();
    const std::lock_guard lock(decoderSetupMutex());
    cmd_ln_t *config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict", dict.constData(),
                    "-remove_silence", "no", "-remove_noise", "no", "-fwdflat", "no", "-dither",
                    "yes", "-seed", "1", "-lw", languageWeight.constData(), nullptr);
    if (!config) throw std::runtime_error("The speech decoder configuration was refused.");
    decoder_ = ps_init(config);
    cmd_ln_free_r(config);  // the decoder keeps its own reference
    if (!decoder_) throw std::runtime_error("The speech decoder could not be started.");
    config = ps_get_config(decoder_);
    logmath_t *lmath = ps_get_logmath(decoder_);
    ngram_model_t *general = ngram_model_read(config, lm.constData(), NGRAM_AUTO, lmath);
    ngram_model_t *interview =
        general && !interviewLm.isEmpty()
            ? ngram_model_read(config, interviewLm.constData(), NGRAM_ARPA, lmath)
            : nullptr;
    if (!general) {
        ps_free(decoder_);
        decoder_ = nullptr;
        throw std::runtime_error("The speech decoder's language model could not be read.");
    }
    // A session's word the dictionary lacks is given about the probability
    // of a word said once in ten thousand, against the one in a hundred
    // thousand or so of a uniform share: names are said, but not in every
    // sentence. It joins the general model before the mixture is made: the
    // mixture's own vocabulary is fixed when it is made.
    constexpr float kSessionWordWeight = 20;
    QList<QPair<QString, QString>> addedWords;
    for (const auto &entry : sessionWords) {
        const QByteArray w = entry.first.toUtf8();
        char *known = ps_lookup_word(decoder_, w.constData());
        if (known) {
            ckd_free(known);
            continue;
        }
        if (ngram_model_add_word(general, w.constData(), kSessionWordWeight) >= 0) {
            addedWords.append(entry);
        }
    }
    const bool mixed = interview != nullptr;
    if (interview) {
        // A linear mixture: each word's probability is the weighted sum of
        // the two models' (a word one of them lacks takes only the other's).
        ngram_model_t *models[] = {general, interview};
        char generalName[] = "general";
        char interviewName[] = "interview";
        char *names[] = {generalName, interviewName};
        const auto weight = float32(std::clamp(options_.interviewWeight, 0.0, 1.0));
        const float32 weights[] = {1.0f - weight, weight};
        lm_ = ngram_model_set_init(config, models, names, weights, 2);
        if (lm_) {
            // The set holds its own references.
            ngram_model_free(general);
            ngram_model_free(interview);
        } else {
            ngram_model_free(interview);
            lm_ = general;
        }
    } else {
        lm_ = general;
    }
    // Words of the interview model and of the session that the dictionary
    // lacks; the models hold them already. No search exists yet, so each goes
    // into the dictionary only.
    if (mixed) addWords(interview_language_model::extraWords());
    addedSessionWords_ = addWords(addedWords);
    selectSearch();
    if (!searchMade_[0]) {
        ps_free(decoder_);
        decoder_ = nullptr;
        ngram_model_free(lm_);
        lm_ = nullptr;
        throw std::runtime_error("The speech decoder's search could not be set up.");
    }
}

int SpeechDecoder::addWords(const QList<QPair<QString, QString>> &words) {
    int added = 0;
    for (const auto &[word, phones] : words) {
        const QByteArray w = word.toUtf8();
        if (char *known = ps_lookup_word(decoder_, w.constData())) {
            ckd_free(known);
            continue;
        }
        if (ps_add_word(decoder_, w.constData(), phones.toUtf8().constData(), FALSE) >= 0) ++added;
    }
    return added;
}

void SpeechDecoder::selectSearch() {
    searchLevel_ = search_level::forLag(lagMs_);
    const auto &level = search_level::levels()[size_t(searchLevel_)];
    if (!searchMade_[size_t(searchLevel_)]) {
        // A level's search is made the first time it is needed: each holds a
        // lexicon tree of the whole dictionary, which an unloaded server never
        // needs three of. The search reads its beams from the configuration
        // when it is made.
        cmd_ln_t *config = ps_get_config(decoder_);
        cmd_ln_set_float_r(config, "-beam", level.beam);
        cmd_ln_set_float_r(config, "-pbeam", level.pbeam);
        cmd_ln_set_float_r(config, "-wbeam", level.wbeam);
        cmd_ln_set_float_r(config, "-lpbeam", level.lpbeam);
        cmd_ln_set_float_r(config, "-lponlybeam", level.lponlybeam);
        cmd_ln_set_int_r(config, "-maxhmmpf", level.maxhmmpf);
        cmd_ln_set_int_r(config, "-maxwpf", level.maxwpf);
        if (ps_set_lm(decoder_, level.name, lm_) < 0) {
            // Keep searching as before rather than not at all.
            searchLevel_ = 0;
            return;
        }
        searchMade_[size_t(searchLevel_)] = true;
    }
    ps_set_search(decoder_, level.name);
}

SpeechDecoder::~SpeechDecoder() {
    if (decoder_) {
        if (inUtterance_) ps_end_utt(decoder_);
        const std::lock_guard lock(decoderSetupMutex());
        ps_free(decoder_);
    }
    if (lm_) ngram_model_free(lm_);
}

QList<QJsonObject> SpeechDecoder::process(const QByteArray &pcm) {
    QList<QJsonObject> out;
    QByteArray data = carry_ + pcm;
    const int usable = int(data.size() & ~1);
    carry_ = data.mid(usable);
    for (int i = 0; i < usable / 2; ++i) {
        const auto lo = quint8(data[2 * i]);
        const auto hi = quint8(data[2 * i + 1]);
        pending_.push_back(qint16(quint16(lo | (hi << 8))));
        if (int(pending_.size()) == UtteranceDetector::kFrameSamples) {
            processFrame(pending_.data(), UtteranceDetector::kFrameSamples, out);
            pending_.clear();
        }
    }
    return out;
}

void SpeechDecoder::startUtterance() {
    selectSearch();
    ps_start_utt(decoder_);
    inUtterance_ = true;
    qint64 lead = 0;
    utteranceAudio_.clear();
    utteranceAudioOverflow_ = false;
    for (const auto &frame : detector_.takeLeadIn()) {
        ps_process_raw(decoder_, frame.data(), frame.size(), FALSE, FALSE);
        keepAudio(frame.data(), int(frame.size()));
        lead += qint64(frame.size());
    }
    utteranceStartSample_ = samples_ - lead;
    lastInterimSample_ = -1;
    lastInterim_.clear();
    utteranceEndPending_ = false;
}

QByteArray SpeechDecoder::takeUtteranceAudio() {
    if (finishedAudio_.empty()) return {};
    QByteArray audio = std::move(finishedAudio_.front());
    finishedAudio_.pop_front();
    return audio;
}

void SpeechDecoder::keepAudio(const qint16 *samples, int count) {
    if (!options_.keepUtteranceAudio || utteranceAudioOverflow_) return;
    if (utteranceAudio_.size() / 2 + count > qint64(kMaxKeptAudioMs) * kSampleRate / 1000) {
        utteranceAudioOverflow_ = true;
        utteranceAudio_ = QByteArray();
        return;
    }
    for (int i = 0; i < count; ++i) {
        char bytes[2];
        qToLittleEndian(samples[i], bytes);
        utteranceAudio_.append(bytes, 2);
    }
}

void SpeechDecoder::processFrame(const qint16 *samples, int count, QList<QJsonObject> &out) {
    const UtteranceDetector::Step step = detector_.push(samples);
    samples_ += count;
    if (step == UtteranceDetector::Step::Idle) {
        if (utteranceEndPending_ &&
            samples_ - speechEndSample_ >= qint64(options_.utteranceEndMs) * kSampleRate / 1000) {
            utteranceEndPending_ = false;
            out.append({{"type", "UtteranceEnd"},
                        {"last_word_end", double(speechEndSample_) / kSampleRate}});
        }
        return;
    }
    if (step == UtteranceDetector::Step::Started) {
        startUtterance();
    } else {
        ps_process_raw(decoder_, samples, size_t(count), FALSE, FALSE);
        keepAudio(samples, count);
    }
    if (step == UtteranceDetector::Step::Ended) {
        endUtterance(out);
        return;
    }
    const qint64 interval = qint64(options_.interimIntervalMs) * kSampleRate / 1000;
    if (lastInterimSample_ < 0 || samples_ - lastInterimSample_ >= interval) {
        const auto text = cleanHypothesis(ps_get_hyp(decoder_, nullptr));
        if (!text.isEmpty() && text != lastInterim_) {
            lastInterim_ = text;
            lastInterimSample_ = samples_;
            out.append(result(text, false, -1));
        }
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
    speechEndSample_ = detector_.lastSpeechSample();
    QByteArray audio = std::exchange(utteranceAudio_, {});
    if (text.isEmpty()) return;  // noise without words
    if (options_.keepUtteranceAudio)
        finishedAudio_.push_back(utteranceAudioOverflow_ ? QByteArray() : std::move(audio));
    out.append(result(text, true, words > 0 ? sum / words : 0.0));
    utteranceEndPending_ = true;
}

QList<QJsonObject> SpeechDecoder::finish() {
    QList<QJsonObject> out;
    if (inUtterance_) {
        detector_.close();
        endUtterance(out);
    }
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
