#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace server {

// Reads a profile out of a resume's plain text: name, e-mail, phone,
// headline, skills (from a built-in vocabulary), experience entries (title,
// organisation, dates, bullet points) and education. Heuristic by nature:
// section headings, date ranges and bullet marks guide it.
namespace resume_profile {

QJsonObject extract(const QString &text);
// Review is needed when no name or no experience was found.
bool needsManualReview(const QJsonObject &profile);
const QStringList &skillVocabulary();

}  // namespace resume_profile

}  // namespace server
