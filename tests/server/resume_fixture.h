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

// A minimal .docx whose document holds one paragraph per line.
QByteArray makeDocx(const QStringList &paragraphs);
// A zip whose word/document.xml inflates far beyond the extraction limit.
QByteArray makeZipBomb();

}  // namespace servertest
