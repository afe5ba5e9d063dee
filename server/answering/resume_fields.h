#pragma once

#include <QString>
#include <QStringList>

namespace server {

// The parts of a resume that differ most between trades: who the employer
// is in a job line that also names a pay grade, a ward or a department and
// a town; which lines are qualifications, certificates and licences rather
// than jobs; and the boilerplate that is neither.
namespace resume_fields {

// The header fragments of one job ("Staff Nurse (Band 5)", "Acute Medical
// Unit", "Royal Berkshire Hospital", "Reading") read as title, unit and
// employer. The title is the given fragment that names a job.
struct JobFields {
    QString title;
    QString unit;  // a ward, unit, department or team inside the employer
    QString organisation;
};
JobFields jobFields(const QStringList &fragments, const QString &title);

// "Band 5", "grade 7", "NHS AfC Band 6": the pay grade that follows a title.
bool isGrade(const QString &fragment);

// A line naming a certificate, licence, registration or card ("ECS Gold
// Card", "Food Hygiene Level 3 Certificate, 2018").
bool isQualificationLine(const QString &line);
// The qualification as written, without the year it was gained in.
QString qualificationText(const QString &line);

// "References available on request" and the like.
bool isBoilerplate(const QString &line);

}  // namespace resume_fields

}  // namespace server
