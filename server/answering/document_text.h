#pragma once

#include "domain/domain_error.h"

#include <QByteArray>
#include <QString>

namespace server {

// Why a document's text could not be read: a kind the server does not read
// (given as 415) or a document it could not read (422, any other number).
class DocumentError : public DomainError {
public:
    DocumentError(int reason, const QString &message)
        : DomainError(reason == 415 ? Kind::UnsupportedDocument : Kind::UnreadableDocument,
                      message) {}
};

// Plain text of an uploaded document: .docx (the paragraphs of
// word/document.xml), .doc (through antiword) or plain UTF-8 .txt. The kind is
// recognised from the content, with the file name deciding only for text.
namespace document_text {

// word/document.xml larger than this when inflated is refused (zip bombs).
constexpr qint64 kMaxDocumentXmlBytes = 32 * 1024 * 1024;
constexpr int kAntiwordTimeoutMs = 20000;
// Address space allowed to antiword; a real .doc needs a few MiB.
constexpr qint64 kAntiwordMemoryBytes = 512LL * 1024 * 1024;

QString extract(const QByteArray &data, const QString &fileName,
                const QString &antiwordProgram = QStringLiteral("antiword"));
QString docxText(const QByteArray &data);
QString docText(const QByteArray &data, const QString &fileName, const QString &antiwordProgram);

}  // namespace document_text

}  // namespace server
