#pragma once

#include "toolkit/value.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Reads what the service says about answered questions: the document lines
// an answer drew on (in a question reply and the last live update) and the
// review of the most recent session. Apart from the client so that any bytes
// can drive it.
namespace interview_review {

// One question of a reviewed session.
struct Exchange {
    QString question;
    QString answer;
    bool typed = false;
    QStringList sources;
};

struct Review {
    QString sessionId;
    QDateTime startedAt;  // UTC
    qint64 durationSeconds = 0;
    QList<Exchange> exchanges;  // oldest first
};

// "From your resume: Store Manager, 2019–present" or "From <document>: …",
// one a source; entries that are not objects with a text are left out, and
// anything but a list is none.
QStringList sourceLines(const toolkit::Value &sources);

// The reply of the latest-session route; none when it names no session.
// Throws AppError (Type) when the session is not shaped as the route writes it.
std::optional<Review> read(const toolkit::ValueMap &reply);

}  // namespace interview_review
