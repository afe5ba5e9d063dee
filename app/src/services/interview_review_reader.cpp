#include "interview_review_reader.h"

#include "app_error.h"
#include "json.h"

using toolkit::Value;
using toolkit::ValueMap;

namespace interview_review {

namespace {

[[noreturn]] void malformed(const char *what) {
    throw AppError(AppError::Kind::Type,
                   QStringLiteral("The last interview's %1 is malformed").arg(QLatin1String(what)));
}

QString text(const ValueMap &map, const char *key) {
    const Value &value = map.value(QString::fromLatin1(key));
    return value.isString() ? value.toString().trimmed() : QString();
}

}  // namespace

QStringList sourceLines(const Value &sources) {
    QStringList lines;
    if (!sources.isList()) return lines;
    for (const Value &source : sources.toList()) {
        if (!source.isMap()) continue;
        const ValueMap &entry = source.toMap();
        const QString line = text(entry, "text");
        if (line.isEmpty()) continue;
        const QString document = text(entry, "document");
        const bool resume = text(entry, "kind") == QLatin1String("resume") || document.isEmpty();
        const QString origin = resume ? QStringLiteral("your resume") : document;
        const QString shown = QStringLiteral("From %1: %2").arg(origin, line);
        if (!lines.contains(shown)) lines << shown;
    }
    return lines;
}

std::optional<Review> read(const ValueMap &reply) {
    const Value &sessionValue = reply.value(QStringLiteral("session"));
    if (sessionValue.isNull()) return std::nullopt;
    if (!sessionValue.isMap()) malformed("session");
    const ValueMap &session = sessionValue.toMap();
    Review review;
    review.sessionId = text(session, "id");
    review.startedAt = QDateTime::fromString(text(session, "startedAt"), Qt::ISODateWithMs);
    if (review.sessionId.isEmpty() || !review.startedAt.isValid()) malformed("start");
    review.startedAt = review.startedAt.toUTC();
    const auto duration = Json::integer(session.value(QStringLiteral("durationSeconds")));
    review.durationSeconds = duration && *duration > 0 ? *duration : 0;
    const Value &exchanges = session.value(QStringLiteral("exchanges"));
    if (!exchanges.isNull() && !exchanges.isList()) malformed("questions");
    if (exchanges.isNull()) return review;
    for (const Value &item : exchanges.toList()) {
        if (!item.isMap()) malformed("questions");
        const ValueMap &exchange = item.toMap();
        Exchange read{text(exchange, "question"), text(exchange, "answer"),
                      exchange.value(QStringLiteral("typed")).toBool(),
                      sourceLines(exchange.value(QStringLiteral("sources")))};
        if (read.question.isEmpty() && read.answer.isEmpty()) continue;
        review.exchanges.append(std::move(read));
    }
    return review;
}

}  // namespace interview_review
