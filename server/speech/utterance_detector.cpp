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
// Levels are measured above about 150 Hz (a first-order high-pass): a voice
// lives above that, while a call's rumble, hum and handling noise live below
// and swell and fade over tens of milliseconds, so that measured whole they
// rose over any floor and a pause in them never looked like one.
constexpr double kHighPass = 0.944;
constexpr int kFloorWindowFrames = 3;

}  // namespace

UtteranceDetector::UtteranceDetector(int endOfSpeechMs)
    : endOfSpeechSamples_(qint64(endOfSpeechMs) * kSampleRate / 1000) {}

bool UtteranceDetector::isSpeechFrame(const qint16 *frame) {
    double energy = 0;
    for (int i = 0; i < kFrameSamples; ++i) {
        const double sample = frame[i];
        highPassed_ = kHighPass * (highPassed_ + sample - previousSample_);
        previousSample_ = sample;
        energy += highPassed_ * highPassed_;
    }
    const double rms = std::sqrt(energy / kFrameSamples);
    // Digital silence (a player between its streams, a hole in the capture)
    // says nothing about the call's noise: the floor stays what the noise
    // last was, so that the noise coming back is not taken for speech.
    if (rms < 1.0) return false;
    // The floor is the recent noise level: it follows a quieter stretch at
    // once, judged over the last kFloorWindowFrames so that one quiet frame
    // does not pull it under the noise, and a louder one only slowly (a few
    // seconds), so that a long sentence does not raise it into itself. A
    // pause is then whatever is not well above the noise of its moment.
    recentLevels_.push_back(rms);
    recentLevelSum_ += rms;
    if (int(recentLevels_.size()) > kFloorWindowFrames) {
        recentLevelSum_ -= recentLevels_.front();
        recentLevels_.pop_front();
    }
    const double recent = recentLevelSum_ / double(recentLevels_.size());
    if (noiseFloor_ <= 0 || recent < noiseFloor_) {
        noiseFloor_ = std::max(recent, 1.0);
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
