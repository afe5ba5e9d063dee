#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace server {

// Reads a profile out of a resume's plain text. The profile's members:
// "name", "email", "phone", "headline" (a job title, never an arbitrary
// line), "summary", "skills", "experience" (objects with "title",
// "organisation", "dates" and "bullets", the entry's achievement lines),
// "education" (objects with "degree", "institution", "dates"), "projects"
// and "achievements" (objects with "text", "figure" and "organisation": the
// lines that carry a figure, plus everything under an achievements heading).
//
// Resumes come laid out in many ways: with section headings or none, job
// entries on one line or spread over two or three (title, company, dates in
// any order), achievements as bullets or plain sentences, dates as "2019 -
// 2025", "Jan 2020 – Present", "03/2019 - 11/2024", "Sept. 2015 - Now" or
// "2014 to 2020". Tabs in the text separate fields, as a .docx table or tab
// stop does.
namespace resume_profile {

QJsonObject extract(const QString &text);
// Review is needed when no name or no experience was found.
bool needsManualReview(const QJsonObject &profile);
const QStringList &skillVocabulary();
// True when the words name a job title ("Backend Engineer", "Charge Nurse").
bool looksLikeJobTitle(const QString &text);

}  // namespace resume_profile

}  // namespace server
