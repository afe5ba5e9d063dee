#include "resume_api.h"

#include "answering/document_text.h"
#include "answering/resume_profile.h"
#include "http/api_error.h"
#include "http/multipart_form.h"
#include "session_api.h"

namespace server {

namespace {

constexpr int kMaxNameLength = 200;
// Text kept per document for answering; a resume is far shorter.
constexpr qsizetype kMaxKeptChars = 2 * 1024 * 1024;

[[noreturn]] void refuseOverQuota(qint64 quotaBytes) {
    const auto megabytes = static_cast<double>(quotaBytes) / (1024.0 * 1024.0);
    throw ApiError(413,
                   QStringLiteral("Your account's documents would pass its storage limit of %1 MB. "
                                  "Delete interview data you no longer need, then upload again.")
                       .arg(megabytes, 0, 'g', 4),
                   QStringLiteral("document_quota_exceeded"));
}

QString displayName(const MultipartPart &part, const QString &fallback) {
    auto name = part.fileName.value_or(fallback).section(u'/', -1).section(u'\\', -1).trimmed();
    return name.isEmpty() ? fallback : name.left(255);
}

}  // namespace

ResumeApi::ResumeApi(ServerContext &context, QString antiwordProgram)
    : context_(context), antiword_(std::move(antiwordProgram)) {}

void ResumeApi::registerRoutes(ApiRouter &router) {
    router.add(QHttpServerRequest::Method::Post, QStringLiteral("/api/resume"),
               {true, BodyKind::None, kMaxBodyBytes, &RateLimiter::kUpload},
               [this](RequestContext &r) { return upload(r); });
}

Reply ResumeApi::upload(RequestContext &request) {
    // Refused before the documents are parsed when the account is full
    // already; checked again below with the size of what they hold.
    const qint64 quota = context_.config.documentQuotaBytes;
    const qint64 stored = context_.store.documentBytesOfUser(request.user().userId);
    if (stored >= quota) refuseOverQuota(quota);

    QList<MultipartPart> parts;
    try {
        parts = multipart_form::parse(request.http.value("content-type"), request.http.body(),
                                      2 + kMaxReferenceDocuments + 4);
    } catch (const MultipartError &) {
        throw ApiError(400, QStringLiteral("The upload is not a valid multipart form."));
    }

    QString studentName;
    const MultipartPart *resume = nullptr;
    QList<const MultipartPart *> references;
    for (const auto &part : parts) {
        if (part.name == QStringLiteral("studentName") && !part.fileName) {
            studentName = QString::fromUtf8(part.data).simplified().left(kMaxNameLength);
        } else if (part.name == QStringLiteral("resume")) {
            if (resume) throw ApiError(400, QStringLiteral("Upload one resume at a time."));
            resume = &part;
        } else if (part.name == QStringLiteral("referenceDocuments")) {
            references.append(&part);
        }
    }
    if (!resume) throw ApiError(400, QStringLiteral("Choose a resume to upload."));
    if (references.size() > kMaxReferenceDocuments) {
        throw ApiError(413, QStringLiteral("You can add up to 5 reference documents."));
    }
    qint64 referenceBytes = 0;
    for (const auto *part : references) referenceBytes += part->data.size();
    if (referenceBytes > kMaxReferenceBytes) {
        throw ApiError(413, QStringLiteral("Reference documents must total 25 MB or less."));
    }
    if (resume->data.size() > kMaxResumeBytes) {
        throw ApiError(413, QStringLiteral("The resume must be 15 MB or less."));
    }

    auto read = [this](const MultipartPart &part, const QString &fallback) {
        const auto name = displayName(part, fallback);
        try {
            return std::make_pair(
                name, document_text::extract(part.data, name, antiword_).left(kMaxKeptChars));
        } catch (const DocumentError &error) {
            throw ApiError(error.status(), error.message());
        }
    };
    const auto [resumeName, resumeText] = read(*resume, QStringLiteral("resume"));
    if (resumeText.trimmed().isEmpty()) {
        throw ApiError(422, QStringLiteral("\"%1\" contains no text to read.").arg(resumeName));
    }
    QList<std::pair<QString, QString>> referenceTexts;
    for (qsizetype i = 0; i < references.size(); ++i) {
        referenceTexts.append(read(*references[i], QStringLiteral("reference %1").arg(i + 1)));
    }

    qint64 newBytes = resumeText.toUtf8().size();
    for (const auto &reference : referenceTexts) newBytes += reference.second.toUtf8().size();
    if (stored + newBytes > quota) refuseOverQuota(quota);

    const auto profile = resume_profile::extract(resumeText);
    if (studentName.isEmpty()) studentName = profile.value(QStringLiteral("name")).toString();
    QString sessionId;
    context_.store.transaction([&] {
        sessionId = createDraftSession(context_, request.user().userId, studentName, profile);
        context_.store.insertDocument(
            {sessionId, 0, QStringLiteral("resume"), resumeName, resumeText});
        int position = 1;
        for (const auto &[name, text] : referenceTexts) {
            context_.store.insertDocument(
                {sessionId, position++, QStringLiteral("reference"), name, text});
        }
    });
    return Reply::json({{"ok", true},
                        {"sessionId", sessionId},
                        {"extracted", profile},
                        {"profileNeedsManualReview", resume_profile::needsManualReview(profile)}});
}

}  // namespace server
