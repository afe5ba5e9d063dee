#pragma once

#include <QRegularExpression>
#include <QString>

#include <optional>

namespace server {

// The patterns a resume's lines are read by: contact details, dates and
// date ranges in their usual forms, degree and school names, job-title
// words, company suffixes and figures. Each is compiled once.
namespace resume_patterns {

const QRegularExpression &emailPattern();
const QRegularExpression &phonePattern();
const QRegularExpression &urlPattern();
// One point in time: "2019", "Jan 2020", "Sept. 2015", "03/2019", "2019/03",
// "Summer 2023" (a pattern's text, to build others from).
QString datePoint();
const QRegularExpression &dateRangePattern();
// A single month or season with its year at the end of a line ("Summer 2023").
const QRegularExpression &singleDatePattern();
const QRegularExpression &yearPattern();
// Degree names. The bare two-letter forms ("MA", "BS") are also state codes,
// so a line without a section heading needs a stronger sign.
const QRegularExpression &degreePattern();
const QRegularExpression &strongDegreePattern();
const QRegularExpression &institutionPattern();
const QRegularExpression &titleWordPattern();
const QRegularExpression &companySuffixPattern();
// Figures that make an achievement concrete: "40%", "$18,000", "$1.2M",
// "12 million", "3,000", "halved". A year alone is not a figure.
const QRegularExpression &figurePattern();
const QString &bulletMarks();

enum class Section {
    Header,
    Summary,
    Experience,
    Education,
    Skills,
    Projects,
    Achievements,
    Qualifications,  // certificates and licences, with degrees among them
    Other
};

// The section a heading line opens ("Work History", "Licences"), if it is one.
std::optional<Section> heading(const QString &line);

}  // namespace resume_patterns

}  // namespace server
