#pragma once

#include "http/api_router.h"
#include "server_context.h"

namespace server {

// POST /api/resume: a multipart form with "studentName", the "resume" file
// and up to five "referenceDocuments"; extracts a profile, keeps the texts
// for answering and creates the draft session.
class ResumeApi {
public:
    static constexpr int kMaxReferenceDocuments = 5;
    static constexpr qint64 kMaxReferenceBytes = 25 * 1024 * 1024;
    static constexpr qint64 kMaxResumeBytes = 15 * 1024 * 1024;
    // The whole form: the resume, the references and the multipart framing.
    static constexpr qint64 kMaxBodyBytes = kMaxReferenceBytes + kMaxResumeBytes + 256 * 1024;

    explicit ResumeApi(ServerContext &context,
                       QString antiwordProgram = QStringLiteral("antiword"));
    void registerRoutes(ApiRouter &router);

private:
    QCoro::Task<Reply> upload(RequestContext &request);

    ServerContext &context_;
    QString antiword_;
};

}  // namespace server
