#pragma once

#include <QtGlobal>

#include <deque>
#include <vector>

namespace server {

// Finds where the interviewer's utterances start and end in 16 kHz mono
// audio, one 10 ms frame at a time, so that only utterances are decoded and
// each is decoded from its lead-in. All timing is in audio time (frames
// pushed). Not thread-safe: it belongs to one decoder.
class UtteranceDetector {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kFrameSamples = kSampleRate / 100;

    // What a pushed frame means for the decoder.
    enum class Step {
        Idle,     // outside an utterance: nothing to decode
        Started,  // an utterance starts: decode takeLeadIn(), which ends with this frame
        Inside,   // decode this frame
        Ended,    // decode this frame, then end the utterance
    };

    explicit UtteranceDetector(int endOfSpeechMs);

    // One frame of kFrameSamples samples.
    Step push(const qint16 *frame);
    // The audio kept from before the utterance's speech was recognised as
    // such, oldest first; taken once when an utterance starts.
    std::deque<std::vector<qint16>> takeLeadIn();
    // The stream ended inside an utterance: the decoder ends it.
    void close();

    bool inUtterance() const { return inUtterance_; }
    // Audio time, in samples, at the end of the latest speech frame.
    qint64 lastSpeechSample() const { return lastSpeechSample_; }

private:
    bool isSpeechFrame(const qint16 *frame);

    const qint64 endOfSpeechSamples_;
    qint64 samples_ = 0;
    // A slowly rising floor of frame energy, the recent frames' verdicts, and
    // the audio kept from before speech began.
    double noiseFloor_ = 0;
    std::deque<double> recentLevels_;
    double recentLevelSum_ = 0;
    double previousSample_ = 0;
    double highPassed_ = 0;
    std::deque<bool> recentSpeech_;
    std::deque<std::vector<qint16>> leadIn_;
    bool inUtterance_ = false;
    qint64 lastSpeechSample_ = 0;
};

}  // namespace server
