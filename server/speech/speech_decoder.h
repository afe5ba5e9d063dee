#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "utterance_detector.h"

#include <array>
#include <deque>
#include <utility>
#include <vector>

struct ps_decoder_s;
struct ngram_model_s;

namespace server {

struct SpeechDecoderOptions {
    QString modelDir = QStringLiteral("/usr/share/pocketsphinx/model/en-us");
    // An interim result goes out at most this often while its text changes.
    int interimIntervalMs = 300;
    // Silence after speech that ends an utterance (final result).
    int endOfSpeechMs = 500;
    // Silence after speech after which "UtteranceEnd" follows.
    int utteranceEndMs = 1000;
    // Keep each utterance's audio, from its lead-in to its end, for a
    // recogniser elsewhere (takeUtteranceAudio). Up to kMaxKeptAudioMs; a
    // longer utterance keeps none.
    bool keepUtteranceAudio = false;
    // Interpolate the general model with the interview model compiled into
    // the server, the interview model having this share of the probability.
    bool interviewModel = true;
    double interviewWeight = 0.4;
    // How much the language model counts against the acoustic one. The
    // mixture is sharper than the general model alone, and a little more
    // weight on it (the library's default is 6.5) prunes the search as much
    // as the mixture's second look-up costs. Both were chosen on the
    // recognition benchmark's tuning sentences with a model built without
    // them.
    double languageWeight = 7.5;
    // Words of the session's own documents (session_vocabulary): those the
    // dictionary lacks are added with pronunciations and a likely unigram.
    QStringList sessionTerms;
};

// Streaming recognition of 16 kHz mono signed 16-bit little-endian PCM with
// PocketSphinx, producing the recognition messages the client reads: interim
// results, a final result at the end of speech and "UtteranceEnd" after a
// longer silence. All timing is measured in audio time (samples fed), so the
// result does not depend on how fast decoding runs. Not thread-safe: one
// decoder belongs to one stream and is used from one thread at a time.
class SpeechDecoder {
public:
    using Options = SpeechDecoderOptions;

    static constexpr int kSampleRate = 16000;

    // Throws std::runtime_error when the model cannot be loaded.
    explicit SpeechDecoder(const Options &options);
    SpeechDecoder() : SpeechDecoder(Options()) {}
    ~SpeechDecoder();
    SpeechDecoder(const SpeechDecoder &) = delete;
    SpeechDecoder &operator=(const SpeechDecoder &) = delete;

    // Whether the English model is installed where the options point.
    static bool modelAvailable(const Options &options = {});

    // Decodes more audio (an odd trailing byte is kept for the next call) and
    // returns the messages it gives rise to, in order.
    QList<QJsonObject> process(const QByteArray &pcm);
    // The stream ended: finishes an utterance in progress.
    QList<QJsonObject> finish();

    // With keepUtteranceAudio, the audio of each final result that process()
    // or finish() returned, in order, taken once per final result; empty
    // when the utterance was too long to keep.
    QByteArray takeUtteranceAudio();
    static constexpr int kMaxKeptAudioMs = 60000;

    // How far decoding trails the speaker, in milliseconds (search_level::
    // lagMs): the next utterance's search narrows with it.
    void setLagMs(int lagMs) { lagMs_ = lagMs; }
    // The search level (search_level::levels()) of the utterance in progress
    // or the last one.
    int searchLevel() const { return searchLevel_; }
    // Words the session added to the dictionary.
    int addedSessionWords() const { return addedSessionWords_; }

    // Audio fed so far, in milliseconds.
    qint64 audioMs() const { return samples_ * 1000 / kSampleRate; }

private:
    int addWords(const QList<QPair<QString, QString>> &words);
    void selectSearch();
    void processFrame(const qint16 *samples, int count, QList<QJsonObject> &out);
    void startUtterance();
    void keepAudio(const qint16 *samples, int count);
    void endUtterance(QList<QJsonObject> &out);
    QJsonObject result(const QString &transcript, bool isFinal, double confidence) const;

    Options options_;
    ps_decoder_s *decoder_ = nullptr;
    ngram_model_s *lm_ = nullptr;  // the decoder's own reference
    int lagMs_ = 0;
    int searchLevel_ = 0;
    std::array<bool, 3> searchMade_{};
    int addedSessionWords_ = 0;
    QByteArray carry_;
    std::vector<qint16> pending_;  // samples short of a whole 10 ms frame
    qint64 samples_ = 0;
    UtteranceDetector detector_{options_.endOfSpeechMs};
    bool inUtterance_ = false;  // the decoder is inside an utterance
    qint64 utteranceStartSample_ = 0;
    qint64 lastInterimSample_ = -1;  // -1: no interim yet in this utterance
    QString lastInterim_;
    qint64 speechEndSample_ = -1;  // end of the last speech, for UtteranceEnd
    bool utteranceEndPending_ = false;
    QByteArray utteranceAudio_;
    bool utteranceAudioOverflow_ = false;
    std::deque<QByteArray> finishedAudio_;
};

}  // namespace server
