/*
 * Takes an uploaded form to a stored draft session in three stages. The event loop first checks
 * consent and quota, a worker thread then parses the form and extracts the texts and profile, and
 * the loop finally checks the quota again and writes the session with its documents. Expected
 * errors on the worker travel back inside its result and are rethrown on the loop, so nothing is
 * written for a refused upload.
 */
#include "resume_api.h"

#include "answering/document_text.h"
#include "answering/resume_profile.h"
#include "domain/session_service.h"
#include "http/api_error.h"
#include "http/multipart_form.h"
#include "worker_pool.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <optional>
#include <tuple>

namespace server {

namespace {

constexpr int kMaxNameLength = 200;
// Text kept per document for answering; a resume is far shorter.
constexpr qsizetype kMaxKeptChars = 2 * 1024 * 1024;

// Always throws, so callers need no branch after it. The quota is shown in MB with up to four
// significant digits: 262144000 bytes reads as 250.
[[noreturn]] void refuseOverQuota(qint64 quotaBytes) {
    const auto megabytes = static_cast<double>(quotaBytes) / (1024.0 * 1024.0);
    throw ApiError(413,
                   QStringLiteral("Your account's documents would pass its storage limit of %1 MB. "
                                  "Delete interview data you no longer need, then upload again.")
                       .arg(megabytes, 0, 'g', 4),
                   QStringLiteral("document_quota_exceeded"));
}

// Keeps only what follows the last slash or backslash, so "C:\docs\cv.pdf" becomes "cv.pdf". A
// name that is blank after that, such as "docs/", gives the fallback.
QString displayName(const MultipartPart &part, const QString &fallback) {
    auto name = part.fileName.value_or(fallback).section(u'/', -1).section(u'\\', -1).trimmed();
    return name.isEmpty() ? fallback : name.left(255);
}

}  // namespace

ResumeApi::ResumeApi(ServerContext &context, QString antiwordProgram)
    : context_(context), antiword_(std::move(antiwordProgram)) {}

void ResumeApi::registerRoutes(ApiRouter &router) {
    // BodyKind::None because the handler reads the raw multipart body itself; the size limit still
    // applies.
    router.addAsync(QHttpServerRequest::Method::Post, QStringLiteral("/api/resume"),
                    {true, BodyKind::None, kMaxBodyBytes, &RateLimiter::kUpload},
                    [this](RequestContext &r) { return upload(r); });
}

namespace {

// What reading an upload gives: the texts and the profile, or the refusal.
struct ReadUpload {
    // When set, the other fields may be only partly filled and must not be used.
    std::exception_ptr refusal;
    QString studentName;
    QString resumeName;
    QString resumeText;
    QList<std::pair<QString, QString>> referenceTexts;
    QJsonObject profile;
    // UTF-8 size of the resume and reference texts together, the amount weighed against the quota.
    qint64 textBytes = 0;
};

// Parses the form, extracts every document's text and the profile. Runs on
// a worker thread: it touches nothing but its arguments.
ReadUpload readUpload(const QByteArray &contentType, const QByteArray &body,
                      const QString &antiword) {
    ReadUpload result;
    // Only the two expected error types become a refusal; another exception leaves the function
    // and is QtConcurrent's to carry.
    try {
        QList<MultipartPart> parts;
        try {
            parts =
                multipart_form::parse(contentType, body, 2 + ResumeApi::kMaxReferenceDocuments + 4);
        } catch (const MultipartError &) {
            throw ApiError(400, QStringLiteral("The upload is not a valid multipart form."));
        }

        // These pointers refer to elements of parts, which must not be changed while they are in
        // use.
        const MultipartPart *resume = nullptr;
        QList<const MultipartPart *> references;
        for (const auto &part : parts) {
            // A "studentName" sent as a file is ignored, as are parts with other names. If the
            // field is repeated, the last one wins.
            if (part.name == QStringLiteral("studentName") && !part.fileName) {
                result.studentName = QString::fromUtf8(part.data).simplified().left(kMaxNameLength);
            } else if (part.name == QStringLiteral("resume")) {
                if (resume) throw ApiError(400, QStringLiteral("Upload one resume at a time."));
                resume = &part;
            } else if (part.name == QStringLiteral("referenceDocuments")) {
                references.append(&part);
            }
        }
        if (!resume) throw ApiError(400, QStringLiteral("Choose a resume to upload."));
        // The messages here spell out 5, 25 MB and 15 MB, so a change to the header's constants
        // needs a change to these texts too.
        if (references.size() > ResumeApi::kMaxReferenceDocuments) {
            throw ApiError(413, QStringLiteral("You can add up to 5 reference documents."));
        }
        qint64 referenceBytes = 0;
        for (const auto *part : references) referenceBytes += part->data.size();
        // The limits count the files' raw bytes, not their extracted text, and a total of exactly
        // 25 MB passes.
        if (referenceBytes > ResumeApi::kMaxReferenceBytes) {
            throw ApiError(413, QStringLiteral("Reference documents must total 25 MB or less."));
        }
        if (resume->data.size() > ResumeApi::kMaxResumeBytes) {
            throw ApiError(413, QStringLiteral("The resume must be 15 MB or less."));
        }

        auto read = [&antiword](const MultipartPart &part, const QString &fallback) {
            const auto name = displayName(part, fallback);
            return std::make_pair(
                name, document_text::extract(part.data, name, antiword).left(kMaxKeptChars));
        };
        std::tie(result.resumeName, result.resumeText) = read(*resume, QStringLiteral("resume"));
        // Only the resume must contain text; a reference whose text comes out empty is kept.
        if (result.resumeText.trimmed().isEmpty()) {
            throw ApiError(
                422, QStringLiteral("\"%1\" contains no text to read.").arg(result.resumeName));
        }
        for (qsizetype i = 0; i < references.size(); ++i) {
            result.referenceTexts.append(
                read(*references[i], QStringLiteral("reference %1").arg(i + 1)));
        }
        // Counted after the cut to kMaxKeptChars and in UTF-8, where "é" is two bytes though one
        // character in a QString.
        result.textBytes = result.resumeText.toUtf8().size();
        for (const auto &reference : result.referenceTexts)
            result.textBytes += reference.second.toUtf8().size();
        result.profile = resume_profile::extract(result.resumeText);
    } catch (const ApiError &) {
        // The exception pointer keeps the concrete type, so rethrowing it gives the same error as
        // throwing on the loop would.
        result.refusal = std::current_exception();
    } catch (const DocumentError &) {
        // Answered like any refusal of the domain's, once back on the loop.
        result.refusal = std::current_exception();
    }
    return result;
}

}  // namespace

QCoro::Task<Reply> ResumeApi::upload(RequestContext &request) {
    // Everything from the request is taken before the first suspension.
    const auto userId = request.user().userId;
    const auto contentType = request.http.value("content-type");
    const auto body = request.http.body();
    context_.sessions.requireConsent(userId);

    // Refused before the documents are read when the account is full
    // already; checked again below with the size of what they hold.
    const qint64 quota = context_.config.documentQuotaBytes;
    if (context_.store.documentBytesOfUser(userId) >= quota) refuseOverQuota(quota);

    // Inflating, antiword and profile extraction take from milliseconds to
    // seconds per document: on a worker, while the loop serves the others.
    auto reading = QtConcurrent::run(&workerPool(), readUpload, contentType, body, antiword_);
    ReadUpload parsed = co_await reading;
    if (parsed.refusal) std::rethrow_exception(parsed.refusal);
    // Other uploads may have finished during the wait, so usage is read afresh. No suspension
    // follows, so no other request on this loop can come between the check and the insert. With a
    // quota of 1000 and 900 used, 100 bytes of text pass and 101 are refused.
    if (context_.store.documentBytesOfUser(userId) + parsed.textBytes > quota)
        refuseOverQuota(quota);

    // A name typed in the form wins over the one found in the resume; if neither exists it stays
    // empty.
    auto studentName = parsed.studentName;
    if (studentName.isEmpty())
        studentName = parsed.profile.value(QStringLiteral("name")).toString();
    QString sessionId;
    // The draft and its documents are written together, so that a failed insert does not leave a
    // session with only some of them.
    context_.store.transaction([&] {
        sessionId = context_.sessions.createDraft(userId, studentName, parsed.profile);
        context_.store.insertDocument(
            {sessionId, 0, QStringLiteral("resume"), parsed.resumeName, parsed.resumeText});
        // The resume holds position 0, so two references get 1 and 2, in the order of the form.
        int position = 1;
        for (const auto &[name, text] : parsed.referenceTexts) {
            context_.store.insertDocument(
                {sessionId, position++, QStringLiteral("reference"), name, text});
        }
    });
    co_return Reply::json(
        {{"ok", true},
         {"sessionId", sessionId},
         {"extracted", parsed.profile},
         {"profileNeedsManualReview", resume_profile::needsManualReview(parsed.profile)}});
}

}  // namespace server
