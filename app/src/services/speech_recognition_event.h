#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// One recognition message of the speech service.
class SpeechRecognitionEvent {
public:
    SpeechRecognitionEvent(QString transcript, bool isFinal, bool speechFinal, bool utteranceEnd,
                           std::optional<double> confidence)
        : transcript(std::move(transcript)),
          isFinal(isFinal),
          speechFinal(speechFinal),
          utteranceEnd(utteranceEnd),
          confidence(confidence) {}

    // Reads one socket message (text, or UTF-8 JSON text in a binary message).
    // None for JSON that is not an object. Throws AppError: Format for bad
    // UTF-8 or bad JSON, State with the service's text for an "Error" message.
    static std::optional<SpeechRecognitionEvent> fromMessage(const QByteArray &data, bool binary);

    const QString transcript;
    const bool isFinal;
    const bool speechFinal;
    const bool utteranceEnd;
    const std::optional<double> confidence;
};
