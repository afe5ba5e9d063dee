/*
 * Tests for the client's resume upload, run against a local scripted backend and a hand-advanced
 * clock. The fixture starts the backend, gives it a successful default reply and then builds a
 * client on its address; a test may replace that reply before it uploads. Each upload ends either
 * in a result or in a user-facing message, and the tests compare that text exactly. Where the
 * request itself matters, the recorded body is split back into form parts and checked by position,
 * while a request count of zero shows that a refusal happened locally.
 */
#include "accounts_test_support.h"

#include "src/services/backend_client.h"

#include "support/event_loop.h"
#include "support/loopback_backend.h"
#include "support/virtual_clock.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace accounts_test;
using testsupport::LoopbackBackend;
using testsupport::ScriptedReply;
using testsupport::VirtualClock;
using toolkit::Value;
using toolkit::ValueMap;

// The path as the backend sees it, with the /api prefix included; scripted replies and recorded
// requests are both looked up by it.
const QString kResume = QStringLiteral("/api/resume");

struct FormPart {
    QByteArray disposition;
    QByteArray contentType;
    QByteArray content;
};

// Compares against the lower-cased header name, so callers must pass the name in lower case. The
// first matching line wins, and an absent header gives an empty array. Only the first colon
// separates name from value, so later colons stay in the value.
QByteArray headerValue(const QByteArray &headers, const QByteArray &name) {
    for (const QByteArray &line : headers.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        const int colon = trimmed.indexOf(':');
        if (colon > 0 && trimmed.left(colon).trimmed().toLower() == name)
            return trimmed.mid(colon + 1).trimmed();
    }
    return {};
}

// Splits a multipart/form-data body by the boundary its content type names.
QList<FormPart> formParts(const testsupport::RecordedRequest &request,
                          QByteArray *boundaryOut = nullptr) {
    // Accepts the boundary with or without quotes; the capture stops at a quote or a semicolon, so
    // parameters that follow are not swallowed.
    static const QRegularExpression boundaryPattern(QStringLiteral("boundary=\"?([^\";]+)\"?"));
    const QString contentType = QString::fromUtf8(request.header("content-type"));
    EXPECT_TRUE(contentType.startsWith("multipart/form-data")) << contentType.toStdString();
    const auto match = boundaryPattern.match(contentType);
    if (!match.hasMatch()) return {};
    // In the body, each delimiter is the boundary from the header with two extra dashes in front.
    const QByteArray boundary = "--" + match.captured(1).toUtf8();
    if (boundaryOut) *boundaryOut = match.captured(1).toUtf8();
    QList<FormPart> parts;
    qsizetype at = request.body.indexOf(boundary);
    while (at >= 0) {
        const qsizetype start = at + boundary.size();
        // Two dashes right after a delimiter mark the closing one, so no part follows it.
        if (request.body.mid(start, 2) == "--") break;
        const qsizetype next = request.body.indexOf(boundary, start);
        // Without a following delimiter the part is incomplete; it is dropped and the parts found
        // so far are returned.
        if (next < 0) break;
        // Skips the CRLF after this delimiter and leaves out the one before the next. With start
        // 10 and next 50 it takes 36 bytes from 12, so bytes 48 and 49, the trailing CRLF, are not
        // counted as content.
        const QByteArray segment = request.body.mid(start + 2, next - start - 4);  // CRLF ... CRLF
        const qsizetype split = segment.indexOf("\r\n\r\n");
        const QByteArray headers = segment.left(split);
        // The content begins 4 bytes past the split, after the blank line that ends the part's
        // headers.
        parts.append({headerValue(headers, "content-disposition"),
                      headerValue(headers, "content-type"), segment.mid(split + 4)});
        at = next;
    }
    return parts;
}

class UploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(backend.start());
        backend.setDefault(
            "POST", kResume,
            ScriptedReply::json(200, ValueMap{{"ok", true},
                                              {"sessionId", "draft-1"},
                                              {"extracted", ValueMap{{"name", "Ada"}}},
                                              {"profileNeedsManualReview", false}}));
        // Must come after start(), because the client takes its address from the backend here;
        // this is also why the member is an optional.
        client.emplace(backend.apiBase(), &clock);
    }

    // The QFile is closed when it goes out of scope, which flushes the content, so the file is
    // complete by the time the caller has the path.
    QString makeFile(const QString &name, const QByteArray &content) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    // A sparse file of that many bytes (zeros), cheap to create.
    QString makeSizedFile(const QString &name, qint64 size) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));
        return path;
    }

    // The initializers give name, declared size, path and in-memory bytes, in that order. This one
    // has bytes only, with neither size nor path.
    PickedFile resumeBytes() const {
        return PickedFile{"cv.pdf", std::nullopt, std::nullopt, QByteArray("%PDF resume")};
    }

    // Runs one upload to its end and returns the failure message, or the text "<succeeded>" when
    // there was none, so one string comparison covers both outcomes.
    QString upload(PickedFile resume, QList<PickedFile> documents) {
        Running<ValueMap> running(client->uploadResume("tok-1", resume, documents, "Ada Lovelace"));
        return running.failure();
    }

    LoopbackBackend backend;
    VirtualClock clock;
    // Holds a pointer to the clock, so it is declared after it: members are destroyed in reverse
    // order, and the client goes first.
    std::optional<BackendClient> client;
    QTemporaryDir folder;
};

TEST_F(UploadTest, SendsTheFormPartsInOrderAndReturnsTheResponse) {
    const QString notesPath = makeFile("notes.txt", "Job description\n");
    // Covers both sources of a document: one read from a path with no declared size, one given as
    // bytes with its size.
    const QList<PickedFile> documents{
        PickedFile{"notes.txt", std::nullopt, notesPath, std::nullopt},
        PickedFile{"extra \"q\".md", 5, std::nullopt, QByteArray("hello")},
    };
    Running<ValueMap> running(
        client->uploadResume("tok-1", resumeBytes(), documents, "Ada Lovelace"));
    const ValueMap result = running.get();
    EXPECT_EQ(result.value("sessionId"), Value("draft-1"));
    EXPECT_EQ(result.value("extracted"), Value(ValueMap{{"name", "Ada"}}));

    const auto request = backend.lastRequest(kResume, "POST");
    EXPECT_EQ(request.header("authorization"), "Bearer tok-1");
    QByteArray firstBoundary;
    const QList<FormPart> parts = formParts(request, &firstBoundary);
    // One name field, one resume and two documents; the checks below rely on this order.
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts[0].disposition, R"(form-data; name="studentName")");
    EXPECT_EQ(parts[0].content, "Ada Lovelace");
    EXPECT_EQ(parts[1].disposition, R"(form-data; name="resume"; filename="cv.pdf")");
    EXPECT_EQ(parts[1].contentType, "application/octet-stream");
    EXPECT_EQ(parts[1].content, "%PDF resume");
    EXPECT_EQ(parts[2].disposition,
              R"(form-data; name="referenceDocuments"; filename="notes.txt")");
    EXPECT_EQ(parts[2].content, "Job description\n");
    // Quotes inside a file name must arrive backslash-escaped, or they would end the filename
    // parameter early.
    EXPECT_EQ(parts[3].disposition,
              R"(form-data; name="referenceDocuments"; filename="extra \"q\".md")");
    EXPECT_EQ(parts[3].contentType, "application/octet-stream");
    EXPECT_EQ(parts[3].content, "hello");

    // A fresh random boundary for each upload.
    Running<ValueMap> again(client->uploadResume("tok-1", resumeBytes(), {}, "Student"));
    // Finishes the second upload first, so that lastRequest returns its request and not the
    // earlier one.
    again.get();
    QByteArray secondBoundary;
    EXPECT_EQ(formParts(backend.lastRequest(kResume, "POST"), &secondBoundary).size(), 2);
    EXPECT_NE(firstBoundary, secondBoundary);
}

// The paths do not exist, so getting the count message instead of a file error shows that the
// number of documents is checked before any of them is opened.
TEST_F(UploadTest, SixDocumentsAreRefusedBeforeAnyFileIsReadOrRequestMade) {
    QList<PickedFile> documents;
    for (int i = 0; i < 6; ++i)
        documents.append(
            PickedFile{QString("d%1.txt").arg(i), std::nullopt, "/nonexistent/file", std::nullopt});
    EXPECT_EQ(upload(resumeBytes(), documents),
              QStringLiteral("You can add up to 5 reference documents."));
    EXPECT_EQ(backend.requestCount(), 0);
}

TEST_F(UploadTest, DocumentsOfExactly25MiBAreSentAndOneByteMoreIsRefused) {
    const qint64 half = 13'107'200;  // two of them: 26,214,400 bytes
    const QList<PickedFile> documents{
        PickedFile{"a.bin", std::nullopt, makeSizedFile("a.bin", half), std::nullopt},
        PickedFile{"b.bin", std::nullopt, makeSizedFile("b.bin", half), std::nullopt},
    };
    QList<PickedFile> tooMuch = documents;
    // Brings the total to 26,214,401 bytes, one over the limit.
    tooMuch.append(PickedFile{"c.txt", 1, std::nullopt, QByteArray("x")});
    EXPECT_EQ(upload(resumeBytes(), tooMuch),
              QStringLiteral("Reference documents must total 25 MB or less."));
    // Has to be checked before the accepted upload below, which does reach the backend.
    EXPECT_EQ(backend.requestCount(), 0);

    // The 11-byte resume would push the sum over the limit if it counted, so success here also
    // shows that only documents are added up.
    EXPECT_EQ(upload(resumeBytes(), documents), QStringLiteral("<succeeded>"));
    const QList<FormPart> parts = formParts(backend.lastRequest(kResume, "POST"));
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts[2].content.size(), half);
    EXPECT_EQ(parts[3].content.size(), half);
}

// 30 MiB is above the 25 MiB allowed for documents, so this fails if that limit is ever applied to
// the resume.
TEST_F(UploadTest, LargeResumeWithoutDocumentsIsSentWhateverItsSize) {
    const QString path = makeSizedFile("big.pdf", 30 * 1024 * 1024);
    EXPECT_EQ(upload(PickedFile{"big.pdf", std::nullopt, path, std::nullopt}, {}),
              QStringLiteral("<succeeded>"));
    const QList<FormPart> parts = formParts(backend.lastRequest(kResume, "POST"));
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[1].content.size(), 30 * 1024 * 1024);
}

// Empty bytes count as missing data even with a declared size. For a document, a declared size of
// 10 satisfies the size check, so the absent data is reported; with no size and no source, the
// size check itself fails and gives a different message.
TEST_F(UploadTest, MissingFileDataIsRefusedBeforeTheRequest) {
    EXPECT_EQ(upload(PickedFile{"cv.pdf", 10, std::nullopt, QByteArray()}, {}),
              QStringLiteral("Resume file data unavailable."));
    EXPECT_EQ(upload(resumeBytes(), {PickedFile{"n.txt", 10, std::nullopt, std::nullopt}}),
              QStringLiteral("Reference file data unavailable."));
    EXPECT_EQ(
        upload(resumeBytes(), {PickedFile{"n.txt", std::nullopt, std::nullopt, std::nullopt}}),
        QStringLiteral("Could not determine a reference document size."));
    EXPECT_EQ(backend.requestCount(), 0);
}

struct ReplyCase {
    const char *name;
    // A function, so that the reply is built when the test runs and not while the static table is
    // being initialized.
    std::function<ScriptedReply()> reply;
    const char *message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// ReplyCase; failures then show the case name.
void PrintTo(const ReplyCase &c, std::ostream *out) {
    *out << c.name;
}

class UploadFailureTest : public UploadTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(UploadFailureTest, TranslatesTheFailure) {
    // Replaces the successful reply that SetUp registered for the same route.
    backend.setDefault("POST", kResume, GetParam().reply());
    EXPECT_EQ(upload(resumeBytes(), {}), QString::fromUtf8(GetParam().message));
}

// A 200 reply with an unusable body, an error status and a broken connection each lead to a
// different message.
const ReplyCase kReplyCases[] = {
    {"OkFalse",
     [] {
         // The status and the sessionId look like success; "ok" being false is enough to reject
         // the reply.
         return ScriptedReply::json(200, ValueMap{{"ok", false}, {"sessionId", "x"}});
     },
     "The server returned an invalid response. Please retry."},
    {"NotJson", [] { return ScriptedReply::text(200, "<html>ok</html>"); },
     "The server returned an invalid response. Please retry."},
    {"NotAnObject", [] { return ScriptedReply::json(200, toolkit::ValueList{1}); },
     "The server returned an invalid response. Please retry."},
    {"ServerErrorText",
     [] {
         // Error text in a JSON reply reaches the user unchanged, whereas the HTML reply with the
         // same status gives the general message.
         return ScriptedReply::json(413, ValueMap{{"ok", false}, {"error", "File too large"}});
     },
     "File too large"},
    {"ServerHtml", [] { return ScriptedReply::text(413, "<html>Too large</html>"); },
     "Resume upload failed. Please retry."},
    {"ConnectionClosedWithoutReply", [] { return ScriptedReply::drop(); },
     "The connection was interrupted. Please retry."},
    {"ConnectionClosedMidBody", [] { return ScriptedReply::truncate(200, R"({"ok":tr)", 400); },
     "The connection was interrupted. Please retry."},
};

// The names become part of the test names, so they must be unique and use only letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, UploadFailureTest, ::testing::ValuesIn(kReplyCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(UploadTest, GivesUpAfter120Seconds) {
    // The backend never answers, so only the clock can end this upload.
    backend.setDefault("POST", kResume, ScriptedReply::hold());
    Running<ValueMap> running(client->uploadResume("tok-1", resumeBytes(), {}, "Ada"));
    // Time moves only after the request has arrived, so the upload is known to be under way.
    ASSERT_TRUE(backend.waitForRequests(1, std::chrono::seconds(10), kResume));
    clock.advance(std::chrono::seconds(119));
    // Lets the event loop handle whatever the advance set off; otherwise an early timeout could go
    // unnoticed by the next check.
    testsupport::pumpFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(running.done());
    // 119 + 1 reaches exactly 120 seconds.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(running.failure(), QStringLiteral("Resume processing took too long. Please retry."));
}

TEST_F(UploadTest, RefusedConnectionAsksToCheckTheInternetConnection) {
    // Listening without a port number makes the system pick a free one; closing the server then
    // leaves an address that refuses connections.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();  // nothing listens there now
    const BackendClient offline(QStringLiteral("http://127.0.0.1:%1/api").arg(port), &clock);
    Running<ValueMap> running(offline.uploadResume("tok-1", resumeBytes(), {}, "Ada"));
    EXPECT_EQ(running.failure(),
              QStringLiteral("Could not connect. Check your internet connection and retry."));
}

}  // namespace
