/*
 * Turns the bytes of an uploaded document into plain text. extract() is the entry point: it picks
 * the reader by the leading bytes and looks at the file name only when no signature matches. A ZIP
 * goes to docxText(), which inflates word/document.xml under a size cap and walks its XML. An
 * older Word file goes to docText(), which runs antiword on a temporary copy and blocks the caller
 * until that ends or times out. Problems with the document are thrown as DocumentError with status
 * 422 or 415.
 */
#include "document_text.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QXmlStreamReader>

#include <zip.h>

#include <memory>

namespace server::document_text {

namespace {

QString unreadable(const QString &fileName) {
    return QStringLiteral(
               "\"%1\" could not be read; the file may be damaged. Save it again as "
               ".docx and retry.")
        .arg(fileName);
}

}  // namespace

QString docxText(const QByteArray &data) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It is not copied either, so data must outlive the
    // archive, which holds because the archive is discarded before this function returns.
    zip_source_t *source =
        zip_source_buffer_create(data.constData(), zip_uint64_t(data.size()), 0, &error);
    if (!source) throw DocumentError(422, QString());
    zip_t *archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        // The archive takes over the source only when opening succeeds; after a failure it is
        // still ours to free.
        zip_source_free(source);
        zip_error_fini(&error);
        throw DocumentError(422, QString());
    }
    // Discarding closes the archive without writing. It is declared before fileCloser and so runs
    // after it, closing the entry before its archive.
    const std::unique_ptr<zip_t, decltype(&zip_discard)> closer(archive, &zip_discard);
    zip_error_fini(&error);

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive, "word/document.xml", 0, &stat) != 0) throw DocumentError(422, QString());
    // Refuses on the declared size before inflating anything. extract() compares the text "too
    // large" literally, so the two must change together.
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > zip_uint64_t(kMaxDocumentXmlBytes)) {
        throw DocumentError(422, QStringLiteral("too large"));
    }
    zip_file_t *file = zip_fopen(archive, "word/document.xml", 0);
    if (!file) throw DocumentError(422, QString());
    const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> fileCloser(file, &zip_fclose);
    // The declared size can lie; the inflated bytes are counted as they come.
    QByteArray xml;
    char buffer[64 * 1024];
    for (;;) {
        const auto n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) throw DocumentError(422, QString());
        if (n == 0) break;
        // Checked before appending, so xml never grows past kMaxDocumentXmlBytes.
        if (xml.size() + n > kMaxDocumentXmlBytes)
            throw DocumentError(422, QStringLiteral("too large"));
        xml.append(buffer, qsizetype(n));
    }

    QXmlStreamReader reader(xml);
    QString text;
    // A list paragraph carries its bullet as numbering, not as text; the
    // profile reader needs to see that it is one.
    bool listParagraph = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // name() is the local name, so "w:t" arrives as "t", while the attribute below is
            // looked up with its prefix.
            const auto name = reader.name();
            const bool listStyle =
                name == QStringLiteral("pStyle") && reader.attributes()
                                                        .value(QStringLiteral("w:val"))
                                                        .startsWith(QStringLiteral("List"));
            // A paragraph can carry both a list style and numPr; the flag, cleared when the
            // paragraph ends, keeps it to one bullet.
            if ((name == QStringLiteral("numPr") || listStyle) && !listParagraph) {
                listParagraph = true;
                text += QStringLiteral("• ");
            } else if (name == QStringLiteral("t")) {
                // Only "t" elements give text, so field instructions and deleted text, which sit
                // in other elements, stay out.
                text += reader.readElementText(QXmlStreamReader::IncludeChildElements);
            } else if (name == QStringLiteral("tab")) {
                text += u'\t';
            } else if (name == QStringLiteral("br") || name == QStringLiteral("cr")) {
                text += u'\n';
            }
        } else if (reader.isEndElement() && reader.name() == QStringLiteral("p")) {
            text += u'\n';
            listParagraph = false;
        }
    }
    // A parse error also ends the loop through atEnd(), so it is told apart here, and the partial
    // text is dropped rather than passed off as the whole document.
    if (reader.hasError()) throw DocumentError(422, QString());
    return text;
}

QString docText(const QByteArray &data, const QString &fileName, const QString &antiwordProgram) {
    const auto program = QStandardPaths::findExecutable(antiwordProgram);
    if (program.isEmpty()) {
        throw DocumentError(415, QStringLiteral("\"%1\" is a .doc file, and reading .doc files "
                                                "needs antiword, which is not installed on this "
                                                "server. Save it as .docx and retry.")
                                     .arg(fileName));
    }
    QTemporaryFile file;
    // antiword opens the file by name and would miss bytes still in our buffer, hence the flush. A
    // failure here lies with the server, not the document, so it is no DocumentError.
    if (!file.open() || file.write(data) != data.size() || !file.flush()) {
        throw std::runtime_error("could not write a temporary file");
    }
    QProcess process;
    // Arguments go straight to the program; no shell sees the file name.
    // antiword writes in the locale's character set unless told otherwise,
    // and the text is read back as UTF-8.
    process.start(program, {QStringLiteral("-m"), QStringLiteral("UTF-8.txt"), QStringLiteral("-w"),
                            QStringLiteral("0"), file.fileName()});
    if (!process.waitForStarted(5000)) throw DocumentError(422, unreadable(fileName));
    if (!process.waitForFinished(kAntiwordTimeoutMs)) {
        process.kill();
        // kill() does not wait for the end; this gives the process time to exit before its object
        // and the temporary file are destroyed.
        process.waitForFinished(2000);
        throw DocumentError(422, unreadable(fileName));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw DocumentError(422, unreadable(fileName));
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString extract(const QByteArray &data, const QString &fileName, const QString &antiwordProgram) {
    if (data.isEmpty()) {
        throw DocumentError(422, QStringLiteral("\"%1\" is empty.").arg(fileName));
    }
    // Content goes before name: a .docx renamed to .txt is still read as one, and a ZIP without
    // word/document.xml is reported as unreadable.
    if (data.startsWith("PK\x03\x04")) {
        try {
            return docxText(data);
        } catch (const DocumentError &error) {
            if (error.message() == QStringLiteral("too large")) {
                throw DocumentError(422, QStringLiteral("\"%1\" expands to more text than a "
                                                        "resume can hold and was refused.")
                                             .arg(fileName));
            }
            throw DocumentError(422, unreadable(fileName));
        }
    }
    if (data.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        return docText(data, fileName, antiwordProgram);
    }
    const auto lower = fileName.toLower();
    if (lower.endsWith(QStringLiteral(".txt")) || lower.endsWith(QStringLiteral(".md"))) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        // decode() does its work on conversion to QString, so the type must not become auto:
        // hasError() would then be asked too early. Invalid UTF-8, such as Latin-1 "Résumé", is
        // refused rather than garbled.
        const QString text = decoder.decode(data);
        if (decoder.hasError()) throw DocumentError(422, unreadable(fileName));
        return text;
    }
    // The name promises Word but neither signature was found, so the file is reported as damaged
    // (422) and not as an unsupported type (415).
    if (lower.endsWith(QStringLiteral(".docx")) || lower.endsWith(QStringLiteral(".doc"))) {
        throw DocumentError(422, unreadable(fileName));
    }
    throw DocumentError(415, QStringLiteral("\"%1\" is not a supported document. Upload a .docx "
                                            "or .doc file (reference documents may also be .txt).")
                                 .arg(fileName));
}

}  // namespace server::document_text
