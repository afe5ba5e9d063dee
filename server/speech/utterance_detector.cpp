#include "utterance_detector.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace server {

namespace {

// Speech begins when 6 of the last 10 frames are loud enough, and the
// utterance then starts 300 ms earlier, so that a soft first syllable is
// decoded too.
constexpr int kOnsetWindowFrames = 10;
constexpr int kOnsetFrames = 6;
constexpr int kLeadInFrames = 30;
// About -50 dBFS: quieter than any voice a meeting app plays, louder than
// its comfort noise. Above a steady background, speech must also stand out
// from it by this factor (about 10 dB).
constexpr double kMinSpeechRms = 100;
constexpr double kSpeechOverFloor = 3.0;

}  // namespace

UtteranceDetector::UtteranceDetector(int endOfSpeechMs)
    : endOfSpeechSamples_(qint64(endOfSpeechMs) * kSampleRate / 1000) {}

bool UtteranceDetector::isSpeechFrame(const qint16 *frame) {
    double energy = 0;
    for (int i = 0; i < kFrameSamples; ++i) energy += double(frame[i]) * frame[i];
    const double rms = std::sqrt(energy / kFrameSamples);
    // The floor follows quiet at once and loud only slowly (a few seconds),
    // so that a long sentence does not raise it into itself.
    if (rms < noiseFloor_ || noiseFloor_ <= 0) {
        noiseFloor_ = std::max(rms, 1.0);
    } else {
        noiseFloor_ += (rms - noiseFloor_) * 0.002;
    }
    return rms >= std::max(kMinSpeechRms, noiseFloor_ * kSpeechOverFloor);
}

UtteranceDetector::Step UtteranceDetector::push(const qint16 *frame) {
    const bool speech = isSpeechFrame(frame);
    recentSpeech_.push_back(speech);
    if (int(recentSpeech_.size()) > kOnsetWindowFrames) recentSpeech_.pop_front();
    samples_ += kFrameSamples;
    Step step = Step::Inside;
    if (!inUtterance_) {
        leadIn_.emplace_back(frame, frame + kFrameSamples);
        if (int(leadIn_.size()) > kLeadInFrames) leadIn_.pop_front();
        if (std::count(recentSpeech_.begin(), recentSpeech_.end(), true) < kOnsetFrames)
            return Step::Idle;
        inUtterance_ = true;
        lastSpeechSample_ = samples_;
        step = Step::Started;
    }
    if (speech) lastSpeechSample_ = samples_;
    if (samples_ - lastSpeechSample_ >= endOfSpeechSamples_) {
        close();
        return Step::Ended;
    }
    return step;
}

std::deque<std::vector<qint16>> UtteranceDetector::takeLeadIn() {
    return std::exchange(leadIn_, {});
}

void UtteranceDetector::close() {
    inUtterance_ = false;
    recentSpeech_.clear();
}

}  // namespace server
