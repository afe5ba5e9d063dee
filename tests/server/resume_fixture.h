#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace servertest {

// A small resume as extracted text, its profile and a reference document,
// shared by the composer, question and upload tests.
QString sampleResumeText();
QJsonObject sampleProfile();
QString sampleReferenceText();
// The shortest resume that is still a resume: one job with one bullet and
// three skills, where the composer has least to say.
QString oneJobResumeText();
QJsonObject oneJobProfile();

// A minimal .docx whose document holds one paragraph per line.
QByteArray makeDocx(const QStringList &paragraphs);
// A .docx laid out the way a word processor saves a plain-text resume: lines
// that start with a bullet mark become numbered list paragraphs without the
// mark, tabs become tab stops.
QByteArray makeDocxFromText(const QString &text);
// A Word 97 .doc holding the text, one paragraph per line, as antiword
// reads it: a compound file with the text in one Unicode piece and nothing
// else (no styles, no formatting).
QByteArray makeDoc(const QString &text);
// The folder of the fixture resumes (NN_description.txt).
QString resumeFixtureDir();
QString readResumeFixture(const QString &fileName);
// A zip whose word/document.xml inflates far beyond the extraction limit.
QByteArray makeZipBomb();

}  // namespace servertest
