#include "resume_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <zip.h>

namespace servertest {

QString sampleResumeText() {
    return QStringLiteral(
        "Dana Whitfield\n"
        "dana.whitfield@example.com | +1 415 555 0134\n"
        "Senior Data Engineer\n"
        "Summary\n"
        "Data engineer who builds reliable pipelines and analytics platforms.\n"
        "Experience\n"
        "Senior Data Engineer, Northwind Analytics\n"
        "Jan 2020 - Present\n"
        "- Rebuilt the billing data pipeline in Python and Apache Airflow, cutting failures by "
        "80%\n"
        "- Led a team of four engineers through the migration to PostgreSQL\n"
        "- Introduced data quality checks that caught errors before reports shipped\n"
        "Software Engineer, Bluebird Retail\n"
        "2016 - 2019\n"
        "- Shipped the mobile checkout app used by two million customers\n"
        "- Wrote the REST API for orders in Java\n"
        "Education\n"
        "BSc Computer Science, University of Leeds, 2012 - 2016\n"
        "Skills\n"
        "Python, SQL, Apache Airflow, PostgreSQL, Java, Docker, Kubernetes\n");
}

QJsonObject sampleProfile() {
    return {
        {"name", "Dana Whitfield"},
        {"email", "dana.whitfield@example.com"},
        {"phone", "+1 415 555 0134"},
        {"headline", "Senior Data Engineer"},
        {"skills", QJsonArray{"Python", "SQL", "Apache Airflow", "PostgreSQL", "Java", "Docker",
                              "Kubernetes"}},
        {"experience",
         QJsonArray{
             QJsonObject{
                 {"title", "Senior Data Engineer"},
                 {"organisation", "Northwind Analytics"},
                 {"dates", "Jan 2020 - Present"},
                 {"bullets", QJsonArray{"Rebuilt the billing data pipeline in Python and Apache "
                                        "Airflow, cutting failures by 80%",
                                        "Led a team of four engineers through the migration to "
                                        "PostgreSQL",
                                        "Introduced data quality checks that caught errors before "
                                        "reports shipped"}}},
             QJsonObject{{"title", "Software Engineer"},
                         {"organisation", "Bluebird Retail"},
                         {"dates", "2016 - 2019"},
                         {"bullets", QJsonArray{"Shipped the mobile checkout app used by two "
                                                "million customers",
                                                "Wrote the REST API for orders in Java"}}}}},
        {"education", QJsonArray{QJsonObject{{"degree", "BSc Computer Science"},
                                             {"institution", "University of Leeds"},
                                             {"dates", "2012 - 2016"}}}},
    };
}

QString oneJobResumeText() {
    return QStringLiteral(
        "Sam Okafor\nElectrician\nExperience\nElectrician, Harrow Building Services, 2019 - "
        "Present\n- Rewired a three-storey office building to current regulations\nSkills\nFault "
        "finding, Cable installation, PAT testing\n");
}

QJsonObject oneJobProfile() {
    return {
        {"name", "Sam Okafor"},
        {"headline", "Electrician"},
        {"skills", QJsonArray{"Fault finding", "Cable installation", "PAT testing"}},
        {"experience",
         QJsonArray{
             QJsonObject{{"title", "Electrician"},
                         {"organisation", "Harrow Building Services"},
                         {"dates", "2019 - Present"},
                         {"bullets", QJsonArray{"Rewired a three-storey office building to current "
                                                "regulations"}}}}},
    };
}

QString sampleReferenceText() {
    return QStringLiteral(
        "Job description: Staff Data Engineer.\n"
        "You will own the billing events pipeline and its data quality guarantees.\n"
        "Experience with streaming systems and data pipeline design is essential.\n");
}

namespace {

QByteArray zipOf(const QList<QPair<QString, QByteArray>> &entries) {
    QTemporaryDir dir;
    const auto path = dir.filePath(QStringLiteral("out.zip")).toLocal8Bit();
    int error = 0;
    zip_t *archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return {};
    QList<QByteArray> keep;  // sources read the buffers when the archive closes
    for (const auto &[name, data] : entries) {
        keep.append(data);
        zip_source_t *source =
            zip_source_buffer(archive, keep.last().constData(), zip_uint64_t(data.size()), 0);
        zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_OVERWRITE);
    }
    zip_close(archive);
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QByteArray documentPackage(const QByteArray &body) {
    const QByteArray document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body>" +
        body + "</w:body></w:document>";
    const QByteArray types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
    return zipOf({{QStringLiteral("[Content_Types].xml"), types},
                  {QStringLiteral("word/document.xml"), document}});
}

QByteArray textRun(const QString &text) {
    return "<w:r><w:t xml:space=\"preserve\">" + text.toHtmlEscaped().toUtf8() + "</w:t></w:r>";
}

}  // namespace

QByteArray makeDocx(const QStringList &paragraphs) {
    QByteArray body;
    for (const auto &paragraph : paragraphs) body += "<w:p>" + textRun(paragraph) + "</w:p>";
    return documentPackage(body);
}

QByteArray makeDocxFromText(const QString &text) {
    static const QRegularExpression bullet(QStringLiteral("^\\s*[-•*]\\s+"));
    QByteArray body;
    for (auto line : text.split(u'\n')) {
        body += "<w:p>";
        if (bullet.match(line).hasMatch()) {
            line.remove(bullet);
            body +=
                "<w:pPr><w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"0\"/>"
                "<w:numId w:val=\"1\"/></w:numPr></w:pPr>";
        }
        const auto cells = line.split(u'\t');
        for (qsizetype i = 0; i < cells.size(); ++i) {
            if (i > 0) body += "<w:r><w:tab/></w:r>";
            if (!cells[i].isEmpty()) body += textRun(cells[i]);
        }
        body += "</w:p>";
    }
    return documentPackage(body);
}

QString resumeFixtureDir() {
    return QStringLiteral(VELQUOR_RESUME_FIXTURES);
}

QString readResumeFixture(const QString &fileName) {
    QFile file(resumeFixtureDir() + u'/' + fileName);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

QByteArray makeZipBomb() {
    QByteArray huge(64 * 1024 * 1024, ' ');
    return zipOf({{QStringLiteral("word/document.xml"), huge}});
}

}  // namespace servertest
