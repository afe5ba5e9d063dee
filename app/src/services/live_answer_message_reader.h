#pragma once

#include "toolkit/value.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// Reads the messages of the live-answer socket in order, apart from the
// socket so that the reading can be driven with any bytes: drops an answer
// update that is not newer than the last one of its turn and remembers the
// reason the server gave when it said the session stopped running.
class LiveAnswerMessageReader {
public:
    enum class Outcome { pass, dropped, unreadable };
    struct Reading {
        Outcome outcome = Outcome::dropped;
        toolkit::ValueMap message;
    };

    Reading read(const QByteArray &data);

    const std::optional<QString> &stoppedReason() const { return _stoppedReason; }
    // Forgets every turn's order and the stop reason, for the next session.
    void reset();

private:
    QHash<QString, qint64> _lastSequenceByTurn;
    std::optional<QString> _stoppedReason;
};
