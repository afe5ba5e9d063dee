#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// One recognition message of the speech service.
class SpeechRecognitionEvent {
public:
    SpeechRecognitionEvent(QString transcript, bool isFinal, bool speechFinal, bool utteranceEnd,
                           std::optional<double> confidence,
                           std::optional<double> start = std::nullopt)
        : transcript(std::move(transcript)),
          isFinal(isFinal),
          speechFinal(speechFinal),
          utteranceEnd(utteranceEnd),
          confidence(confidence),
          start(start) {}

    // Reads one socket message (text, or UTF-8 JSON text in a binary message).
    // None for JSON that is not an object. Throws AppError: Format for bad
    // UTF-8 or bad JSON, State with the service's text for an "Error" message.
    static std::optional<SpeechRecognitionEvent> fromMessage(const QByteArray &data, bool binary);

    const QString transcript;
    const bool isFinal;
    const bool speechFinal;
    const bool utteranceEnd;
    const std::optional<double> confidence;
    // Where in the stream (seconds) the speech this result recognises began:
    // the same for every result about the same stretch of speech.
    const std::optional<double> start;
};
