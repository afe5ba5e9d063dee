#pragma once

#include <QJsonObject>
#include <QString>

namespace server {

// The line of work a resume is in, read from its titles, skills and lines.
// It decides the words an answer may use around the resume's own: a nurse
// speaks of patients and shifts, never of shipping code.
enum class Trade {
    Software,
    Healthcare,
    Retail,
    Teaching,
    Finance,
    Construction,  // electrical, building and the other site trades
    Hospitality,
    Logistics,
    General,
};

namespace candidate_trade {

Trade of(const QJsonObject &profile);
// The people the work is for ("patients", "customers", "students").
QString peopleServed(Trade trade);
// Where the work happens ("on the ward", "on the shop floor", "on site").
QString workplace(Trade trade);

}  // namespace candidate_trade

}  // namespace server
