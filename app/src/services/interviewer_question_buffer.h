#pragma once

#include "assembled_speech_turn.h"

#include <QString>

#include <optional>

// Collects the interviewer turns that make up one question while the engine
// waits for the interviewer to finish.
class InterviewerQuestionBuffer {
public:
    // Merges a turn into the question; returns the question collected so far.
    QString add(const QString &turnText, std::optional<double> confidence);
    // Puts `turnText` in place of `earlier` when the question still ends with
    // it; returns the question collected so far, or empty when it does not.
    QString revise(const QString &earlier, const QString &turnText,
                   std::optional<double> confidence);
    // The collected question with its mean confidence, or none; empties the buffer.
    std::optional<AssembledSpeechTurn> finish();
    void reset();

    QString text;

private:
    void _count(std::optional<double> confidence);

    double _confidenceSum = 0.0;
    int _confidenceCount = 0;
};
