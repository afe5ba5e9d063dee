#include "answering/document_text.h"
#include "answering/resume_profile.h"
#include "http/multipart_form.h"
#include "resume_fixture.h"
#include "server_fixture.h"
#include "support/event_loop.h"

#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace servertest {
namespace {

using namespace std::chrono_literals;

struct Upload {
    QString name;
    QByteArray data;
};

class ResumeTest : public ServerTest {
protected:
    // Sends the form the way the desktop client builds it.
    HttpResult upload(const SignedIn &user, const Upload &resume,
                      const QList<Upload> &references = {}) {
        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart name;
        name.setRawHeader("content-disposition", "form-data; name=\"studentName\"");
        name.setBody("Dana");
        form->append(name);
        auto file = [](const char *field, const Upload &upload) {
            QHttpPart part;
            part.setRawHeader("content-disposition", QByteArray("form-data; name=\"") + field +
                                                         "\"; filename=\"" + upload.name.toUtf8() +
                                                         "\"");
            part.setRawHeader("content-type", "application/octet-stream");
            part.setBody(upload.data);
            return part;
        };
        form->append(file("resume", resume));
        for (const auto &reference : references)
            form->append(file("referenceDocuments", reference));
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/resume").arg(port_)));
        request.setRawHeader("authorization", "Bearer " + user.accessToken.toUtf8());
        auto *reply = network_->post(request, form);
        form->setParent(reply);
        EXPECT_TRUE(testsupport::pumpUntil([reply] { return reply->isFinished(); }, 60s));
        HttpResult result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        result.json = QJsonDocument::fromJson(result.body).object();
        reply->deleteLater();
        return result;
    }
};

TEST_F(ResumeTest, DocxResumeBecomesAProfileAndADraftThatAnswersFromIt) {
    const auto user = signIn(QStringLiteral("resume@example.com"));
    const auto docx = makeDocx(sampleResumeText().split(u'\n'));
    const auto reply = upload(user, {QStringLiteral("Dana Whitfield.docx"), docx},
                              {{QStringLiteral("job.txt"), sampleReferenceText().toUtf8()}});
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    EXPECT_TRUE(reply.json.value(QStringLiteral("ok")).toBool());
    EXPECT_FALSE(reply.json.value(QStringLiteral("profileNeedsManualReview")).toBool());
    const auto profile = reply.json.value(QStringLiteral("extracted")).toObject();
    EXPECT_EQ(profile.value(QStringLiteral("name")).toString(), QStringLiteral("Dana Whitfield"));
    EXPECT_EQ(profile.value(QStringLiteral("email")).toString(),
              QStringLiteral("dana.whitfield@example.com"));
    EXPECT_EQ(profile.value(QStringLiteral("phone")).toString(), QStringLiteral("+1 415 555 0134"));
    EXPECT_EQ(profile.value(QStringLiteral("headline")).toString(),
              QStringLiteral("Senior Data Engineer"));
    const auto skills = profile.value(QStringLiteral("skills")).toArray();
    for (const char *skill : {"Python", "SQL", "Apache Airflow", "PostgreSQL", "Kubernetes"}) {
        EXPECT_TRUE(skills.contains(QString::fromLatin1(skill))) << skill;
    }
    EXPECT_FALSE(skills.contains(QStringLiteral("Airflow")));
    const auto experience = profile.value(QStringLiteral("experience")).toArray();
    ASSERT_EQ(experience.size(), 2) << QJsonDocument(profile).toJson().constData();
    const auto first = experience[0].toObject();
    EXPECT_EQ(first.value(QStringLiteral("title")).toString(),
              QStringLiteral("Senior Data Engineer"));
    EXPECT_EQ(first.value(QStringLiteral("organisation")).toString(),
              QStringLiteral("Northwind Analytics"));
    EXPECT_EQ(first.value(QStringLiteral("dates")).toString(),
              QStringLiteral("Jan 2020 - Present"));
    EXPECT_EQ(first.value(QStringLiteral("bullets")).toArray().size(), 3);
    EXPECT_EQ(experience[1].toObject().value(QStringLiteral("organisation")).toString(),
              QStringLiteral("Bluebird Retail"));
    const auto education = profile.value(QStringLiteral("education")).toArray();
    ASSERT_EQ(education.size(), 1);
    EXPECT_EQ(education[0].toObject().value(QStringLiteral("institution")).toString(),
              QStringLiteral("University of Leeds"));

    const auto sessionId = reply.json.value(QStringLiteral("sessionId")).toString();
    const auto session = server().store().sessionById(sessionId);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->status, QStringLiteral("draft"));
    EXPECT_EQ(server().store().documentsOfSession(sessionId).size(), 2);

    // The draft, once started, answers from the uploaded resume.
    ASSERT_EQ(
        post(QStringLiteral("/api/session/start"), {{"sessionId", sessionId}}, user.accessToken)
            .status,
        200);
    const auto answer = post(QStringLiteral("/api/question"),
                             {{"sessionId", sessionId},
                              {"turnId", "turn_1"},
                              {"text", "tell me about the mobile checkout app you shipped"},
                              {"speakerRole", "interviewer"}},
                             user.accessToken);
    ASSERT_EQ(answer.status, 200) << answer.body.constData();
    EXPECT_TRUE(answer.json.value(QStringLiteral("answer"))
                    .toString()
                    .contains(QStringLiteral("Bluebird Retail")))
        << answer.body.constData();
}

TEST_F(ResumeTest, ResumeWithoutNameOrExperienceNeedsReview) {
    const auto user = signIn(QStringLiteral("review@example.com"));
    const auto reply = upload(user, {QStringLiteral("notes.docx"),
                                     makeDocx({QStringLiteral("some notes about python")})});
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    EXPECT_TRUE(reply.json.value(QStringLiteral("profileNeedsManualReview")).toBool());
}

TEST_F(ResumeTest, RefusesBadFilesAndLimits) {
    const auto user = signIn(QStringLiteral("limits@example.com"));
    const Upload good{QStringLiteral("cv.docx"), makeDocx({QStringLiteral("Dana Whitfield")})};
    struct Case {
        const char *name;
        Upload resume;
        QList<Upload> references;
        int status;
    };
    const QList<Case> cases{
        {"corrupt docx", {QStringLiteral("cv.docx"), QByteArray("PK\x03\x04garbage", 11)}, {}, 422},
        {"not a zip", {QStringLiteral("cv.docx"), QByteArray("hello")}, {}, 422},
        {"zip bomb", {QStringLiteral("cv.docx"), makeZipBomb()}, {}, 422},
        {"corrupt doc",
         {QStringLiteral("cv.doc"), QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1junk", 12)},
         {},
         422},
        {"pdf", {QStringLiteral("cv.pdf"), QByteArray("%PDF-1.4")}, {}, 415},
        {"six references", good, QList<Upload>(6, {QStringLiteral("a.txt"), "text"}), 413},
        {"references over 25 MiB",
         good,
         {{QStringLiteral("a.txt"), QByteArray(13 * 1024 * 1024, 'a')},
          {QStringLiteral("b.txt"), QByteArray(12 * 1024 * 1024 + 1, 'b')}},
         413},
    };
    for (const auto &c : cases) {
        const auto reply = upload(user, c.resume, c.references);
        EXPECT_EQ(reply.status, c.status) << c.name << " " << reply.body.left(200).constData();
        EXPECT_FALSE(reply.json.value(QStringLiteral("error")).toString().isEmpty()) << c.name;
    }
    // Exactly 25 MiB of references is accepted.
    const auto exact = upload(user, good,
                              {{QStringLiteral("a.txt"), QByteArray(13 * 1024 * 1024, 'a')},
                               {QStringLiteral("b.txt"), QByteArray(12 * 1024 * 1024, 'b')}});
    EXPECT_EQ(exact.status, 200) << exact.body.left(200).constData();
}

TEST(DocumentText, DocWithoutAntiwordIsAClear415) {
    try {
        server::document_text::docText("\xD0\xCF\x11\xE0", QStringLiteral("cv.doc"),
                                       QStringLiteral("velquor-no-such-antiword"));
        FAIL() << "expected an error";
    } catch (const server::DocumentError &error) {
        EXPECT_EQ(error.status(), 415);
        EXPECT_TRUE(error.message().contains(QStringLiteral("antiword")));
    }
}

// antiword reads untrusted files: it runs without the server's environment
// and under resource limits. A stand-in program reports what it was given.
TEST(DocumentText, AntiwordRunsWithAMinimalEnvironmentAndLimits) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto program = folder.filePath(QStringLiteral("antiword"));
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(
        "#!/bin/sh\n"
        "echo \"key=${VELQUOR_LLM_KEY:-none} vars=$(env | wc -l) memory=$(ulimit -v) "
        "cpu=$(ulimit -t) core=$(ulimit -c)\"\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("VELQUOR_LLM_KEY", "sk-secret");
    const auto text =
        server::document_text::extract(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "doc",
                                       QStringLiteral("cv.doc"), program);
    qunsetenv("VELQUOR_LLM_KEY");
    EXPECT_TRUE(text.contains(QStringLiteral("key=none"))) << qPrintable(text);
    EXPECT_FALSE(text.contains(QStringLiteral("sk-secret")));
    EXPECT_TRUE(text.contains(
        QStringLiteral("memory=%1 ").arg(server::document_text::kAntiwordMemoryBytes / 1024)))
        << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("cpu=20 "))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("core=0"))) << qPrintable(text);
    // PATH, LANG and what the shell adds itself, not the server's dozens.
    const auto vars = QRegularExpression(QStringLiteral("vars=(\\d+)")).match(text);
    ASSERT_TRUE(vars.hasMatch());
    EXPECT_LE(vars.captured(1).toInt(), 6) << qPrintable(text);
}

TEST(MultipartForm, ParsesQuotedNamesFileNamesAndBoundaries) {
    const QByteArray body =
        "preamble\r\n--b\"q\r\n"
        "Content-Disposition: form-data; name=\"studentName\"\r\n\r\n"
        "Dana\r\n--b\"q\r\n"
        "content-disposition: form-data; name=\"resume\"; filename=\"my \\\"cv\\\"; v2.docx\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n"
        "line1\r\n--not-the-boundary\r\nline2\r\n--b\"q--\r\nepilogue";
    const auto parts =
        server::multipart_form::parse("multipart/form-data; boundary=\"b\\\"q\"", body);
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].name, QStringLiteral("studentName"));
    EXPECT_FALSE(parts[0].fileName);
    EXPECT_EQ(parts[0].data, "Dana");
    EXPECT_EQ(parts[1].name, QStringLiteral("resume"));
    EXPECT_EQ(parts[1].fileName.value_or(QString()), QStringLiteral("my \"cv\"; v2.docx"));
    EXPECT_EQ(parts[1].contentType, "application/octet-stream");
    EXPECT_EQ(parts[1].data, "line1\r\n--not-the-boundary\r\nline2");
}

TEST(MultipartForm, RefusesMalformedForms) {
    const QList<QPair<QByteArray, QByteArray>> cases{
        {"application/json", "{}"},
        {"multipart/form-data", "--x\r\n\r\n--x--"},
        {"multipart/form-data; boundary=x", "no delimiter here"},
        {"multipart/form-data; boundary=x",
         "--x\r\nContent-Disposition: form-data\r\n\r\nv\r\n--x--"},
        {"multipart/form-data; boundary=x",
         "--x\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nunterminated"},
        {"multipart/form-data; boundary=x",
         "--x\r\nContent-Disposition: form-data; name=\"a\r\n\r\nv\r\n--x--"},
        {"multipart/form-data; boundary=x", "--x\r\nno colon\r\n\r\nv\r\n--x--"},
    };
    for (const auto &[type, body] : cases) {
        EXPECT_THROW(server::multipart_form::parse(type, body), server::MultipartError)
            << body.constData();
    }
}

TEST(MultipartForm, FuzzedFormsParseOrFailCleanly) {
    const QByteArray valid =
        "--bnd\r\nContent-Disposition: form-data; name=\"studentName\"\r\n\r\nDana\r\n"
        "--bnd\r\nContent-Disposition: form-data; name=\"resume\"; filename=\"a.docx\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\nPK\x03\x04 data\r\n--bnd--\r\n";
    QRandomGenerator random(20240611);
    const QByteArray alphabet("-\r\n\"\\;=:bnd ");
    int parsed = 0;
    for (int round = 0; round < 5000; ++round) {
        QByteArray body = valid;
        const int edits = 1 + int(random.bounded(4));
        for (int e = 0; e < edits; ++e) {
            const auto at = qsizetype(random.bounded(int(body.size())));
            switch (random.bounded(3)) {
                case 0:
                    body[at] = alphabet[qsizetype(random.bounded(int(alphabet.size())))];
                    break;
                case 1:
                    body.remove(at, 1 + qsizetype(random.bounded(8)));
                    break;
                default:
                    body.insert(at,
                                alphabet.mid(qsizetype(random.bounded(int(alphabet.size()))), 2));
            }
        }
        try {
            const auto parts =
                server::multipart_form::parse("multipart/form-data; boundary=bnd", body);
            ++parsed;
            for (const auto &part : parts) EXPECT_LE(part.data.size(), body.size());
        } catch (const server::MultipartError &) {
        }
    }
    EXPECT_GT(parsed, 0);
}

TEST(ResumeProfile, FindsContactDetailsAndSkillsOnWordBoundaries) {
    const auto profile = server::resume_profile::extract(QStringLiteral(
        "Jo Park\njo@park.dev\nWorked with Javascript and C++ daily; no Rusty tools\n"));
    EXPECT_EQ(profile.value(QStringLiteral("name")).toString(), QStringLiteral("Jo Park"));
    const auto skills = profile.value(QStringLiteral("skills")).toArray();
    EXPECT_TRUE(skills.contains(QStringLiteral("JavaScript")));
    EXPECT_TRUE(skills.contains(QStringLiteral("C++")));
    EXPECT_FALSE(skills.contains(QStringLiteral("Java")));
    EXPECT_FALSE(skills.contains(QStringLiteral("Rust")));
    EXPECT_TRUE(server::resume_profile::needsManualReview(profile));
}

}  // namespace
}  // namespace servertest
