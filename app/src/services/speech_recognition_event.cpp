/*
 * Checks and decodes one socket message, raises a service error as an exception, and otherwise
 * builds an event from the first alternative and the top-level fields. Missing fields keep neutral
 * values: an empty transcript, no confidence, no start, flags off.
 */
#include "speech_recognition_event.h"

#include "app_error.h"
#include "json.h"
#include "toolkit/value.h"

#include <QStringDecoder>

#include <algorithm>
#include <cmath>

using toolkit::Value;

std::optional<SpeechRecognitionEvent> SpeechRecognitionEvent::fromMessage(const QByteArray &data,
                                                                          bool binary) {
    if (binary) {
        // Decoding here serves as a check: the text is discarded and the JSON decoder gets the raw
        // bytes. Stateless makes a sequence cut off at the end count as an error too.
        QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = strict.decode(data);
        if (strict.hasError()) {
            throw AppError(AppError::Kind::Format,
                           QStringLiteral("Speech message is not valid UTF-8"));
        }
        Q_UNUSED(text);
    }
    const Value message = Json::decode(data);
    if (!message.isMap()) return std::nullopt;

    const Value &type = message["type"];
    if (type == Value("Error")) {
        const Value &description = message["description"];
        const Value &text = message["message"];
        throw AppError::state(!description.isNull() ? description.describe()
                              : !text.isNull()      ? text.describe()
                                                    : QStringLiteral("Speech service error"));
    }

    const Value &alternatives = message["channel"]["alternatives"];
    const Value first = alternatives.toList().empty() ? Value() : alternatives.toList().front();
    QString transcript;
    std::optional<double> confidence;
    if (first.isMap()) {
        const Value &said = first["transcript"];
        if (!said.isNull()) transcript = said.describe().trimmed();
        const Value &score = first["confidence"];
        // A score of 1.2 becomes 1.0; a score that is not a number leaves the confidence unset.
        if (score.isNumber()) confidence = std::clamp(score.toDouble(), 0.0, 1.0);
    }
    const Value &start = message["start"];
    std::optional<double> startSeconds;
    // The turn assembler compares start times for exact equality, so the value is passed on
    // unrounded.
    if (start.isNumber() && std::isfinite(start.toDouble())) startSeconds = start.toDouble();
    return SpeechRecognitionEvent(transcript, message["is_final"] == Value(true),
                                  message["speech_final"] == Value(true),
                                  type == Value("UtteranceEnd"), confidence, startSeconds);
}
