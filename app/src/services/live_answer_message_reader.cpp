#include "live_answer_message_reader.h"

#include "app_error.h"
#include "json.h"

using toolkit::Value;
using toolkit::ValueMap;

LiveAnswerMessageReader::Reading LiveAnswerMessageReader::read(const QByteArray &data) {
    Value decoded;
    try {
        decoded = Json::decode(data);
    } catch (const AppError &) {
        return {Outcome::unreadable, {}};
    }
    if (!decoded.isMap()) return {Outcome::dropped, {}};
    ValueMap message = std::move(*decoded.mapPtr());
    const Value &type = message.value(QStringLiteral("type"));
    if (type == Value("session_stopped")) {
        // Sent just before the server closes the socket; the engine sees it
        // too, as every message.
        _stoppedReason = message.value(QStringLiteral("reason")).toString();
    } else if (type == Value("answer_delta")) {
        const Value &turnValue = message.value(QStringLiteral("turnId"));
        const QString turnId = turnValue.isNull() ? QString() : turnValue.describe();
        const Value *sequenceValue = message.find(QStringLiteral("sequence"));
        qint64 sequence = 0;
        if (sequenceValue && !sequenceValue->isNull()) {
            if (!sequenceValue->isNumber()) return {Outcome::unreadable, {}};
            // A number without an integer form cannot be ordered: the update
            // passes unordered, like one without a sequence.
            sequence = Json::integer(*sequenceValue).value_or(0);
        }
        if (!turnId.isEmpty() && sequence > 0) {
            if (_lastSequenceByTurn.value(turnId, 0) >= sequence) return {Outcome::dropped, {}};
            _lastSequenceByTurn.insert(turnId, sequence);
        }
    }
    return {Outcome::pass, std::move(message)};
}

void LiveAnswerMessageReader::reset() {
    _lastSequenceByTurn.clear();
    _stoppedReason.reset();
}
