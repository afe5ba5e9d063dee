/*
 * Merges successive turns into one question text while a running sum and count of their
 * confidences build up beside it. finish() turns those into a mean and hands over the result.
 */
#include "interviewer_question_buffer.h"

#include "speech_turn_assembler.h"

#include <algorithm>

QString InterviewerQuestionBuffer::add(const QString &turnText, std::optional<double> confidence) {
    const QString t = speech_text::normalize(turnText);
    if (t.isEmpty()) return text;
    text = mergeSpeechFragments(text, t);
    // A blank turn has already returned above, so it adds no confidence sample.
    _count(confidence);
    return text;
}

QString InterviewerQuestionBuffer::revise(const QString &earlier, const QString &turnText,
                                          std::optional<double> confidence) {
    const QString old = speech_text::normalize(earlier);
    const QString t = speech_text::normalize(turnText);
    if (old.isEmpty() || t.isEmpty() || !text.endsWith(old, Qt::CaseInsensitive)) return {};
    text = speech_text::normalize(text.left(text.size() - old.size()) + u' ' + t);
    _count(confidence);
    return text;
}

void InterviewerQuestionBuffer::_count(std::optional<double> confidence) {
    if (!confidence) return;
    _confidenceSum += *confidence;
    ++_confidenceCount;
}

std::optional<AssembledSpeechTurn> InterviewerQuestionBuffer::finish() {
    const QString t = text.trimmed();
    std::optional<double> confidence;
    if (_confidenceCount > 0) confidence = std::clamp(_confidenceSum / _confidenceCount, 0.0, 1.0);
    // The text and the mean are copied out first because reset() clears their sources. A blank
    // text still empties the buffer before none is returned.
    reset();
    if (t.isEmpty()) return std::nullopt;
    return AssembledSpeechTurn{t, confidence};
}

void InterviewerQuestionBuffer::reset() {
    text.clear();
    _confidenceSum = 0.0;
    _confidenceCount = 0;
}
