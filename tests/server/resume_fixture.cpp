/*
 * Makes the input for résumé tests: sample texts with the profiles that match them, and document
 * files built in memory. The DOCX builders turn text into paragraph markup, wrap it as a package
 * and zip it through a temporary file. The DOC builder writes the older binary format by hand,
 * first the text and table streams, then the sector chains, directory and header that locate them.
 * Offsets and sector numbers there depend on one another, so a change to the layout has to be
 * carried through all of them.
 */
#include "resume_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>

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

// The values repeat the wording of sampleResumeText, so change the two together. The summary
// paragraph of the text has no entry here.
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

// Email, phone and education are left out rather than set to empty values, matching a text that
// mentions none of them.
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

// libzip writes to a path, so the archive goes into a temporary directory, is read back whole, and
// disappears with the directory on return. If the archive can't be opened or read back, the result
// is an empty array.
QByteArray zipOf(const QList<QPair<QString, QByteArray>> &entries) {
    QTemporaryDir dir;
    const auto path = dir.filePath(QStringLiteral("out.zip")).toLocal8Bit();
    int error = 0;
    zip_t *archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return {};
    QList<QByteArray> keep;  // sources read the buffers when the archive closes
    for (const auto &[name, data] : entries) {
        // The list shares ownership of the bytes. Growing it may move the QByteArray objects but
        // not the data they point to, so pointers given to earlier sources stay valid. The final 0
        // below tells libzip not to free the buffer itself.
        keep.append(data);
        zip_source_t *source =
            zip_source_buffer(archive, keep.last().constData(), zip_uint64_t(data.size()), 0);
        zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_OVERWRITE);
    }
    // The archive is written out only here, so the file can't be read any earlier.
    zip_close(archive);
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The body goes in as raw markup, so callers must have escaped their text already, as textRun
// does.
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

// Escaping keeps characters of the text from being read as markup: "R&D" becomes "R&amp;D". The
// space attribute keeps blanks at either end of the run.
QByteArray textRun(const QString &text) {
    return "<w:r><w:t xml:space=\"preserve\">" + text.toHtmlEscaped().toUtf8() + "</w:t></w:r>";
}

}  // namespace

QByteArray makeDocx(const QStringList &paragraphs) {
    QByteArray body;
    for (const auto &paragraph : paragraphs) body += "<w:p>" + textRun(paragraph) + "</w:p>";
    return documentPackage(body);
}

// Each line becomes a paragraph, and a final line break adds an empty one. A bullet mark counts
// only with white space after it: "- Wrote" loses its mark and becomes a list item, while "-5"
// stays plain text.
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
        // Tabs are put back as runs between the cells, so "a\t\tb" gives a, two tabs, b. The empty
        // middle cell adds no run of its own.
        for (qsizetype i = 0; i < cells.size(); ++i) {
            if (i > 0) body += "<w:r><w:tab/></w:r>";
            if (!cells[i].isEmpty()) body += textRun(cells[i]);
        }
        body += "</w:p>";
    }
    return documentPackage(body);
}

namespace {

// Overwrites in place and never grows the array, so the buffer must already reach past the last
// byte written. The same holds for putU32.
void putU16(QByteArray &out, qsizetype at, quint16 value) {
    qToLittleEndian(value, out.data() + at);
}

void putU32(QByteArray &out, qsizetype at, quint32 value) {
    qToLittleEndian(value, out.data() + at);
}

QByteArray padded(QByteArray stream) {
    // 4096 bytes and more live in ordinary sectors, so the file needs no
    // mini stream.
    const qsizetype size = (std::max<qsizetype>(stream.size(), 4096) + 511) / 512 * 512;
    stream.append(QByteArray(size - stream.size(), '\0'));
    return stream;
}

// Builds one 128-byte entry of the compound file directory. The name is UTF-16 in a 64-byte field,
// so it may have at most 31 units and a terminator. Its length is stored in bytes with the
// terminator: "1Table" gives (6 + 1) * 2 = 14.
QByteArray directoryEntry(const QString &name, quint8 type, quint32 right, quint32 child,
                          quint32 start, quint32 size) {
    constexpr quint32 kNone = 0xFFFFFFFF;
    QByteArray entry(128, '\0');
    for (qsizetype i = 0; i < name.size(); ++i) putU16(entry, i * 2, name[i].unicode());
    putU16(entry, 64, quint16((name.size() + 1) * 2));
    entry[66] = char(type);
    entry[67] = 1;  // black
    putU32(entry, 68, kNone);
    putU32(entry, 72, right);
    putU32(entry, 76, child);
    putU32(entry, 116, start);
    putU32(entry, 120, size);
    return entry;
}

}  // namespace

QByteArray makeDoc(const QString &text) {
    constexpr quint32 kEnd = 0xFFFFFFFE;
    constexpr quint32 kFree = 0xFFFFFFFF;
    constexpr quint32 kNone = 0xFFFFFFFF;
    QString body = text;
    // Word ends a paragraph with a lone carriage return. The pairs must be reduced first, or each
    // would turn into two returns and add an empty paragraph.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\n', u'\r');
    if (!body.endsWith(u'\r')) body += u'\r';
    QByteArray utf16(body.size() * 2, '\0');
    for (qsizetype i = 0; i < body.size(); ++i) putU16(utf16, i * 2, body[i].unicode());

    // The file information block: Word 97, the table in "1Table", the text
    // from fcMin as UTF-16 in one piece of the piece table.
    constexpr quint32 fcMin = 0x400;
    // The header block is exactly fcMin bytes, so the text appended to it later starts at the
    // offset recorded in it. For "Hi" the body has three units with its closing return, and the
    // text ends at 0x400 + 6 = 0x406.
    QByteArray word(fcMin, '\0');
    putU16(word, 0x00, 0xA5EC);
    putU16(word, 0x02, 0xC1);
    putU16(word, 0x04, 0x6A);  // nProduct: antiword refuses a file without one
    putU16(word, 0x06, 0x0409);
    putU16(word, 0x0A, 1 << 9);
    putU16(word, 0x0C, 0xBF);
    putU32(word, 0x18, fcMin);
    putU32(word, 0x1C, fcMin + quint32(utf16.size()));
    // These counts give the size of the arrays after them, and the offsets follow: 14 values of
    // two bytes from 0x22 end at 0x3E, and 22 of four bytes from 0x40 end at 0x98.
    putU16(word, 0x20, 14);
    putU16(word, 0x3E, 22);
    putU32(word, 0x40, fcMin + quint32(utf16.size()));
    putU32(word, 0x4C, quint32(body.size()));
    putU16(word, 0x98, 93);
    // A type byte and a four-byte length are followed by 16 bytes: the start and end character
    // positions, four bytes each, and one eight-byte piece descriptor. The start stays zero, the
    // end is the number of UTF-16 units, and the descriptor holds the text's offset in the main
    // stream.
    QByteArray clx(21, '\0');
    clx[0] = 2;
    putU32(clx, 1, 16);
    putU32(clx, 9, quint32(body.size()));
    putU32(clx, 15, fcMin);
    putU32(word, 0x1A6, quint32(clx.size()));
    // An empty stylesheet: without one antiword reads past what it allocated.
    QByteArray stylesheet(20, '\0');
    putU16(stylesheet, 0, 18);
    putU16(stylesheet, 4, 10);
    // The stylesheet follows the piece table in the table stream, so it starts at 21. The piece
    // table's own offset stays zero because it comes first.
    putU32(word, 0xA2, quint32(clx.size()));
    putU32(word, 0xA6, quint32(stylesheet.size()));
    word += utf16;
    const auto wordSectors = padded(word);
    const auto tableSectors = padded(clx + stylesheet);

    const quint32 nWord = quint32(wordSectors.size() / 512);
    const quint32 nTable = quint32(tableSectors.size() / 512);
    QByteArray fat(512, '\0');
    // Each entry names the sector that follows its own in a stream. The text stream starts at
    // sector 2 and the table right after it. With eight sectors each, entries 2 to 8 hold 3 to 9,
    // entry 9 ends the text, entries 10 to 16 hold 11 to 17, and entry 17 ends the table.
    QList<quint32> chain{0xFFFFFFFD, kEnd};  // the FAT's own sector, the directory
    for (quint32 i = 0; i < nWord; ++i) chain << (i + 1 < nWord ? 3 + i : kEnd);
    for (quint32 i = 0; i < nTable; ++i) chain << (i + 1 < nTable ? 3 + nWord + i : kEnd);
    // One FAT sector holds 128 entries. Two plus the table's eight are taken, which leaves 118
    // sectors for the text stream, or 29696 UTF-16 units after its header block, the closing
    // return included.
    for (int i = 0; i < 128; ++i) putU32(fat, i * 4, i < chain.size() ? chain[i] : kFree);

    // The recorded sizes are at least 4096, the limit set in the header, below which a reader
    // would look for a stream in the mini stream.
    QByteArray directory =
        directoryEntry(QStringLiteral("Root Entry"), 5, kNone, 1, kEnd, 0) +
        directoryEntry(QStringLiteral("WordDocument"), 2, 2, kNone, 2,
                       quint32(std::max<qsizetype>(word.size(), 4096))) +
        directoryEntry(QStringLiteral("1Table"), 2, kNone, kNone, 2 + nWord, 4096);
    // A fourth entry fills the 512-byte directory sector, so the text stream really begins at
    // sector 2.
    QByteArray unused(128, '\0');
    putU32(unused, 68, kNone);
    putU32(unused, 72, kNone);
    putU32(unused, 76, kNone);
    directory += unused;

    QByteArray header(512, '\0');
    header.replace(0, 8, QByteArray::fromHex("D0CF11E0A1B11AE1"));
    putU16(header, 24, 0x3E);
    putU16(header, 26, 3);
    // Byte order mark, then sector sizes as powers of two: 9 gives 512 bytes and 6 gives 64 for
    // mini sectors.
    putU16(header, 28, 0xFFFE);
    putU16(header, 30, 9);
    putU16(header, 32, 6);
    putU32(header, 44, 1);  // FAT sectors
    putU32(header, 48, 1);  // first directory sector
    putU32(header, 56, 4096);
    putU32(header, 60, kEnd);
    putU32(header, 68, kEnd);
    putU32(header, 76, 0);  // the FAT is sector 0
    for (int i = 1; i < 109; ++i) putU32(header, 76 + i * 4, kFree);
    // Sector numbers count from after the header, so sector n lies at (n + 1) * 512. This order
    // must match the chain and the start sectors in the directory.
    return header + fat + directory + wordSectors + tableSectors;
}

QString resumeFixtureDir() {
    return QStringLiteral(VELQUOR_RESUME_FIXTURES);
}

// A file that can't be opened gives an empty string, just as an empty file does.
QString readResumeFixture(const QString &fileName) {
    QFile file(resumeFixtureDir() + u'/' + fileName);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// 64 MiB of one repeated byte compresses to a tiny fraction of its size. The entry has the name of
// the main document part, so a reader that unpacks that part meets the full size.
QByteArray makeZipBomb() {
    QByteArray huge(64 * 1024 * 1024, ' ');
    return zipOf({{QStringLiteral("word/document.xml"), huge}});
}

}  // namespace servertest
