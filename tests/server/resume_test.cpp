#include "answering/document_text.h"
#include "answering/resume_profile.h"
#include "http/multipart_form.h"
#include "resume_fixture.h"
#include "server_fixture.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>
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

// One file part of the form. The name is sent as the part's file name and the bytes go out
// unchanged, so a case can pair a name's extension with content that does not fit it.
struct Upload {
    QString name;
    QByteArray data;
};

// Adds the upload call to the server fixture, whose port and network manager it uses. Because
// requests pass through HTTP, refusals are seen here as status codes and JSON bodies, while the
// direct tests further down see them as exceptions.
class ResumeTest : public ServerTest {
protected:
    // Sends the form the way the desktop client builds it.
    HttpResult upload(const SignedIn &user, const Upload &resume,
                      const QList<Upload> &references = {}) {
        // The parts are the student's name, one resume and then zero or more references, which all
        // repeat the same field name. The form is on the heap because the request reads from it
        // after post() has returned.
        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart name;
        name.setRawHeader("content-disposition", "form-data; name=\"studentName\"");
        name.setBody("Dana");
        form->append(name);
        auto file = [](const char *field, const Upload &upload) {
            QHttpPart part;
            // The file name is put between the quotes without escaping, so a test that uses this
            // helper has to choose names without quotes or backslashes.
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
        // The network manager does not take ownership of the form. As a child of the reply it
        // lives as long as the transfer needs it and is deleted together with the reply.
        form->setParent(reply);
        // The reply arrives through the event loop, so the loop has to be pumped here. A timeout
        // is recorded without leaving the function; with no response the status attribute is empty
        // and toInt() gives 0, which no test expects.
        EXPECT_TRUE(testsupport::pumpUntil([reply] { return reply->isFinished(); }, 60s));
        HttpResult result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        // A body that is not a JSON object gives an empty object, so later lookups return empty
        // values instead of failing here.
        result.json = QJsonDocument::fromJson(result.body).object();
        reply->deleteLater();
        return result;
    }
};

// Follows one resume all the way: upload, extracted profile, stored draft, started session and an
// answered question. The stages build on each other, so the ones that later steps need are checked
// with ASSERT.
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
    // QJsonArray::contains compares whole values, so "Apache Airflow" does not count as "Airflow".
    // The check fails if the short form is listed as a second skill beside the full name.
    EXPECT_FALSE(skills.contains(QStringLiteral("Airflow")));
    const auto experience = profile.value(QStringLiteral("experience")).toArray();
    // The entries are read by index below, so a wrong count has to end the test here. The whole
    // profile is printed to show what was read instead.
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
    // Reads the store directly, because the reply alone would not show that the session and its
    // documents were kept.
    const auto session = server().store().sessionById(sessionId);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->status, server::SessionStatus::Draft);
    // Two documents: the resume and the single reference sent with it.
    EXPECT_EQ(server().store().documentsOfSession(sessionId).size(), 2);

    // The draft, once started, answers from the uploaded resume.
    ASSERT_EQ(
        post(QStringLiteral("/api/session/start"), {{"sessionId", sessionId}}, user.accessToken)
            .status,
        200);
    // The question describes the work but does not name the employer. "Bluebird Retail", the
    // second experience entry above, can therefore not be an echo of the question.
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

// A readable document without usable details is not an error: the upload still succeeds with 200,
// and the flag in the reply carries the doubt.
TEST_F(ResumeTest, ResumeWithoutNameOrExperienceNeedsReview) {
    const auto user = signIn(QStringLiteral("review@example.com"));
    const auto reply = upload(user, {QStringLiteral("notes.docx"),
                                     makeDocx({QStringLiteral("some notes about python")})});
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    EXPECT_TRUE(reply.json.value(QStringLiteral("profileNeedsManualReview")).toBool());
}

// An account cannot fill the server's disk: once its kept document text
// reaches the quota, uploads are refused before a draft is made, until it
// deletes interview data. Other accounts are not affected.
TEST_F(ResumeTest, DocumentsOfAnAccountStopAtItsQuota) {
    const auto resume = makeDocx(sampleResumeText().split(u'\n'));
    const QList<Upload> references{{QStringLiteral("job.txt"), sampleReferenceText().toUtf8()}};
    // Counted in UTF-8 bytes of the extracted text, not in the size of the .docx, because the
    // quota is about kept text.
    const qint64 oneUpload =
        sampleResumeText().toUtf8().size() + sampleReferenceText().toUtf8().size();
    // The limit is one and a half uploads. If one upload were 1000 bytes, the limit would be 1500:
    // the first fits, while a second would bring the total to 2000. The sign-ins follow the
    // restart, so both accounts work with the server that has this limit.
    restartServer([&](server::ServerConfig &config) {
        config.documentQuotaBytes = oneUpload + oneUpload / 2;
    });
    const auto user = signIn(QStringLiteral("hoarder@example.com"));
    const auto other = signIn(QStringLiteral("modest@example.com"));

    ASSERT_EQ(upload(user, {QStringLiteral("cv.docx"), resume}, references).status, 200);
    // The same files again, byte for byte: a repeated upload gets no exemption from the quota.
    const auto refused = upload(user, {QStringLiteral("cv.docx"), resume}, references);
    EXPECT_EQ(refused.status, 413) << refused.body.constData();
    EXPECT_EQ(refused.json.value(QStringLiteral("code")).toString(),
              QStringLiteral("document_quota_exceeded"));
    EXPECT_TRUE(refused.json.value(QStringLiteral("error"))
                    .toString()
                    .contains(QStringLiteral("storage limit")))
        << refused.body.constData();
    // Still one session, the one from the first upload, so the refusal left no half-made draft
    // behind.
    EXPECT_EQ(server().store().sessionsOfUser(user.userId).size(), 1);
    // The one upload kept is counted (its texts, give or take line ends).
    EXPECT_GT(server().store().documentBytesOfUser(user.userId), oneUpload - 16);

    EXPECT_EQ(upload(other, {QStringLiteral("cv.docx"), resume}, references).status, 200);

    // Deletion has to release the quota as well as the data. The identical upload refused above is
    // accepted afterwards.
    ASSERT_EQ(post(QStringLiteral("/api/privacy/delete-interview-data"),
                   {{"confirmation", "CLEAR"}}, user.accessToken)
                  .status,
              200);
    EXPECT_EQ(upload(user, {QStringLiteral("cv.docx"), resume}, references).status, 200);
}

// Three kinds of refusal are kept apart: 422 for a .docx or .doc whose content cannot be read, 415
// for a type that is not supported, and 413 for too many or too large references.
TEST_F(ResumeTest, RefusesBadFilesAndLimits) {
    const auto user = signIn(QStringLiteral("limits@example.com"));
    // A small but valid resume, so that in the reference cases the references are the only
    // possible reason for a refusal.
    const Upload good{QStringLiteral("cv.docx"), makeDocx({QStringLiteral("Dana Whitfield")})};
    struct Case {
        const char *name;
        Upload resume;
        QList<Upload> references;
        int status;
    };
    // The size limit applies to the references together. 13 MiB plus 12 MiB is 26,214,400 bytes,
    // exactly 25 MiB, and the one extra byte in the second file takes the sum over it.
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
        // The body is cut to 200 bytes to keep a failure message short, and the case name tells
        // which row failed, since the loop goes on after a failed check.
        EXPECT_EQ(reply.status, c.status) << c.name << " " << reply.body.left(200).constData();
        // The status is not enough: each refusal must also carry a message in the "error" field.
        EXPECT_FALSE(reply.json.value(QStringLiteral("error")).toString().isEmpty()) << c.name;
    }
    // Exactly 25 MiB of references is accepted.
    const auto exact = upload(user, good,
                              {{QStringLiteral("a.txt"), QByteArray(13 * 1024 * 1024, 'a')},
                               {QStringLiteral("b.txt"), QByteArray(12 * 1024 * 1024, 'b')}});
    EXPECT_EQ(exact.status, 200) << exact.body.left(200).constData();
}

TEST(DocumentText, DocWithoutAntiwordIsAClear415) {
    // Uses try and catch instead of EXPECT_THROW because both the kind and the message are
    // examined. FAIL covers the case where nothing is thrown; an exception of another type escapes
    // and fails the test too.
    try {
        server::document_text::docText("\xD0\xCF\x11\xE0", QStringLiteral("cv.doc"),
                                       QStringLiteral("velquor-no-such-antiword"));
        FAIL() << "expected an error";
    } catch (const server::DocumentError &error) {
        EXPECT_EQ(error.kind(), server::DomainError::Kind::UnsupportedDocument);
        // The message has to name the program, so that whoever runs the server can tell what is
        // missing.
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
    // The script ignores its arguments and prints one line, which comes back as the document's
    // text. The :-none form prints "none" when the variable is unset or empty, and ulimit reports
    // the limits that the child process really runs under.
    script.write(
        "#!/bin/sh\n"
        "echo \"key=${VELQUOR_LLM_KEY:-none} vars=$(env | wc -l) memory=$(ulimit -v) "
        "cpu=$(ulimit -t) core=$(ulimit -c)\"\n");
    // Closing writes out the buffered text. It also has to come before the run, because Linux
    // refuses to execute a file that is still open for writing.
    script.close();
    // A newly created file is not executable, so the owner's execute bit has to be set before the
    // program can be started.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Set in the test's own process, so a child that simply inherited the environment would print
    // it. It is unset after the call to keep it from later tests in the same process.
    qputenv("VELQUOR_LLM_KEY", "sk-secret");
    // The signature and "doc" are separate literals because a hex escape takes every hex digit
    // after it: written together, the d would be read as part of the last escape.
    const auto text =
        server::document_text::extract(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "doc",
                                       QStringLiteral("cv.doc"), program);
    qunsetenv("VELQUOR_LLM_KEY");
    EXPECT_TRUE(text.contains(QStringLiteral("key=none"))) << qPrintable(text);
    EXPECT_FALSE(text.contains(QStringLiteral("sk-secret")));
    // The constant is in bytes while ulimit -v reports KiB, hence the division by 1024. The space
    // at the end makes the whole number match; without it "cpu=20" below would also accept 200.
    EXPECT_TRUE(text.contains(
        QStringLiteral("memory=%1 ").arg(server::document_text::kAntiwordMemoryBytes / 1024)))
        << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("cpu=20 "))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("core=0"))) << qPrintable(text);
    // PATH, LANG and what the shell adds itself, not the server's dozens.
    const auto vars = QRegularExpression(QStringLiteral("vars=(\\d+)")).match(text);
    ASSERT_TRUE(vars.hasMatch());
    // An upper bound instead of an exact count, since shells differ in the variables they add
    // themselves.
    EXPECT_LE(vars.captured(1).toInt(), 6) << qPrintable(text);
}

// Puts the awkward parts of the format into one body: text before the first and after the last
// delimiter, a boundary with a quote in it, header names in different case, and a file name with
// escaped quotes and a semicolon.
TEST(MultipartForm, ParsesQuotedNamesFileNamesAndBoundaries) {
    const QByteArray body =
        "preamble\r\n--b\"q\r\n"
        "Content-Disposition: form-data; name=\"studentName\"\r\n\r\n"
        "Dana\r\n--b\"q\r\n"
        "content-disposition: form-data; name=\"resume\"; filename=\"my \\\"cv\\\"; v2.docx\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n"
        "line1\r\n--not-the-boundary\r\nline2\r\n--b\"q--\r\nepilogue";
    // The boundary is b"q. Its quote is escaped in the header's quoted string but stands bare in
    // the body, so the parser has to unescape it before searching.
    const auto parts =
        server::multipart_form::parse("multipart/form-data; boundary=\"b\\\"q\"", body);
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].name, QStringLiteral("studentName"));
    // A plain field has no file name at all, which is different from an empty one; this is how a
    // text field is told from a file.
    EXPECT_FALSE(parts[0].fileName);
    EXPECT_EQ(parts[0].data, "Dana");
    EXPECT_EQ(parts[1].name, QStringLiteral("resume"));
    EXPECT_EQ(parts[1].fileName.value_or(QString()), QStringLiteral("my \"cv\"; v2.docx"));
    EXPECT_EQ(parts[1].contentType, "application/octet-stream");
    // The line break just before a delimiter belongs to the delimiter and is dropped, while those
    // inside the data stay. A line that merely starts with two dashes is data.
    EXPECT_EQ(parts[1].data, "line1\r\n--not-the-boundary\r\nline2");
}

TEST(MultipartForm, RefusesMalformedForms) {
    // Each row breaks one thing: the content type, the missing boundary, a body without
    // delimiters, a part without a name, a part that never ends, a quoted name that never closes,
    // and a header line without a colon.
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

// Damages a valid form at random and accepts two outcomes: a list of parts or a MultipartError.
// Another exception type leaves the loop and fails the test.
TEST(MultipartForm, FuzzedFormsParseOrFailCleanly) {
    const QByteArray valid =
        "--bnd\r\nContent-Disposition: form-data; name=\"studentName\"\r\n\r\nDana\r\n"
        "--bnd\r\nContent-Disposition: form-data; name=\"resume\"; filename=\"a.docx\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\nPK\x03\x04 data\r\n--bnd--\r\n";
    // The fixed seed gives the same 5000 bodies on each run, so a failure can be repeated.
    QRandomGenerator random(20240611);
    // These are characters with a meaning in the format, plus the letters of the boundary, so
    // edits tend to hit delimiters and headers instead of only changing data.
    const QByteArray alphabet("-\r\n\"\\;=:bnd ");
    int parsed = 0;
    for (int round = 0; round < 5000; ++round) {
        QByteArray body = valid;
        // One to four edits, as bounded(4) gives 0 to 3. Each removes at most 8 bytes, so at most
        // 32 are lost from a much longer body; it never becomes empty and the random position
        // stays valid.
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
                    // Inserts two neighbouring characters, such as a carriage return with its line
                    // feed, or just one when the last character is picked.
                    body.insert(at,
                                alphabet.mid(qsizetype(random.bounded(int(alphabet.size()))), 2));
            }
        }
        try {
            const auto parts =
                server::multipart_form::parse("multipart/form-data; boundary=bnd", body);
            ++parsed;
            // Part data is cut out of the body, so it can never be longer than the body.
            for (const auto &part : parts) EXPECT_LE(part.data.size(), body.size());
        } catch (const server::MultipartError &) {
        }
    }
    // Without this a parser that refuses everything would pass the test.
    EXPECT_GT(parsed, 0);
}

// One expected job. The strings are UTF-8, because some dates hold en dashes, and are compared
// after QString::fromUtf8. Dates are expected as written in the resume, not normalised: "Sept.
// 2015 - Now" stays that way.
struct ExpectedEntry {
    const char *title;
    const char *organisation;
    const char *dates;
    int achievementLines;
};

// One expected degree and school, compared by position like the jobs.
struct ExpectedEducation {
    const char *degree;
    const char *institution;
};

// The whole expected profile of one fixture. Lists are compared in order, so a skill that is found
// but listed in another place is a failure.
struct ResumeCase {
    // Also the key for the other formats: the .docx test swaps the extension, and the .doc test
    // matches the name without its last four characters.
    const char *file;
    const char *name;
    const char *headline;
    QList<ExpectedEntry> experience;
    QList<ExpectedEducation> education;
    QStringList skills;
    QStringList figures;  // of the achievements, in order
};

// The fixture resumes cover the layouts people actually send: no headings at
// all, upper-case headings, one-line entries with pipes, dashes or "at",
// two- and three-line entries in either order, dates before the entry, tab
// layouts, plain-sentence achievements, and dates written in many ways.
const QList<ResumeCase> &resumeCases() {
    // Built once, on the first call, and then shared. The .doc test takes begin() and end() from
    // separate calls, which works only because each call returns the same list. Figures are
    // counted per achievement, not per bullet: resume 05 has three achievement lines and one
    // figure, resume 12 has three lines and five figures, one of them empty for an achievement
    // without a number.
    static const QList<ResumeCase> cases{
        {"01_plain_one_page.txt",
         "Maya Okafor",
         "Backend Engineer",
         {{"Backend Engineer", "Corvid Payments", "2019 - 2025", 2}},
         {},
         {"Go", "Python", "PostgreSQL", "Kafka", "Kubernetes"},
         {"40%", "$18,000"}},
        {"02_headings_bullets.txt",
         "Daniel Reyes",
         "Senior Software Engineer",
         {{"Senior Software Engineer", "Tidewater Logistics", "Jan 2021 – Present", 3},
          {"Software Engineer", "Pinecrest Retail", "Jun 2016 – Dec 2020", 2}},
         {{"B.S. Computer Science", "San Diego State University"}},
         {"Java", "Spring", "React", "TypeScript", "Kafka", "AWS", "Docker"},
         {"12 million", "22%"}},
        {"03_two_line_title_first.txt",
         "Priya Natarajan",
         "Product Manager",
         {{"Senior Product Manager", "Harbor Health", "March 2019 to Present", 3},
          {"Associate Product Manager", "Quill Software", "July 2016 to February 2019", 1}},
         {{"MBA", "Boston University"}, {"BA Economics", "Tufts University"}},
         {"Product Management", "Agile", "SQL", "Figma", "Stakeholder Management"},
         {"140", "30%", "60", "3,000"}},
        {"04_two_line_company_first.txt",
         "Tomasz Kowalczyk",
         "Financial Analyst",
         {{"Senior Financial Analyst", "Lumen Bank", "09/2019 - Present", 2},
          {"Financial Analyst", "Greyfield Partners", "06/2016 - 08/2019", 1}},
         {{"MSc Finance", "Warsaw School of Economics"}},
         {"Financial Analysis", "Forecasting", "Excel", "Power BI", "SQL", "Budgeting"},
         {"15%", "20"}},
        {"05_tabs_dates_line.txt",
         "Lena Fischer",
         "Data Scientist",
         {{"Data Scientist", "Orbital Labs", "2021–Present", 2},
          {"Machine Learning Intern", "Nordwind AG", "2020–2021", 1}},
         {{"M.Sc. Statistics", "Humboldt University of Berlin"}},
         {"Python", "Machine Learning", "PyTorch", "Pandas", "SQL", "Statistics", "scikit-learn"},
         {"70%"}},
        {"06_at_form_parentheses.txt",
         "Grace Whitman",
         "Marketing Manager",
         {{"Marketing Manager", "Fernleaf Foods", "2017 - 2022", 2},
          {"Marketing Coordinator", "Brightside Media", "2014 - 2017", 1}},
         {{"Bachelor of Arts in Communication", "University of Oregon"}},
         {"Marketing", "Budgeting", "Public Speaking", "Salesforce"},
         {"8,000", "$1.2M", "30"}},
        {"07_plain_lines_work_history.txt",
         "Samuel Adeyemi",
         "Operations Manager",
         {{"Operations Manager", "Keystone Warehousing", "Sept. 2015 - Now", 2},
          {"Shift Supervisor", "Keystone Warehousing", "2012 - 2015", 1}},
         {{"Diploma in Logistics", "Lagos State Polytechnic"}},
         {"Operations", "Leadership", "Risk Management", "Excel"},
         {"35%", "halved", "25"}},
        {"08_nurse_dashes_semicolons.txt",
         "Hannah Brooks",
         "Registered Nurse",
         {{"Charge Nurse", "St. Mary's Hospital", "2020 to present", 2},
          {"Registered Nurse", "Riverside Clinic", "2014 to 2020", 1}},
         {{"Bachelor of Science in Nursing", "University of Vermont"}},
         {"Patient Care", "Triage", "Electronic Health Records", "Communication"},
         {"12", "15", "30"}},
        {"09_caps_name_pipe_headline.txt",
         "Aisha Rahman",
         "UX Designer",
         {{"Lead UX Designer", "Meridian Bank", "2020 – Present", 2},
          {"UX Designer", "Copperleaf Studio", "2017 – 2020", 1}},
         {},
         {"UX Design", "Figma", "User Research", "Prototyping", "Accessibility"},
         {"54%", "40"}},
        {"10_company_first_numeric_dates.txt",
         "Carlos Mendoza",
         "DevOps Engineer",
         {{"DevOps Engineer", "Nimbus Cloud Inc.", "03/2019 - 11/2024", 2},
          {"Systems Administrator", "Atlas Hosting Ltd", "05/2015 - 02/2019", 1}},
         {{"BEng Computer Engineering", "Universidad de Chile"}},
         {"Kubernetes", "Terraform", "AWS", "Docker", "Linux", "Bash", "CI/CD"},
         {"120", "60%", "300"}},
        {"11_graduate_education_first.txt",
         "Emily Chen",
         "Software Engineering Intern",
         {{"Software Engineering Intern", "Shopwave", "Summer 2023", 2},
          {"Teaching Assistant", "University of Toronto", "2022 – 2024", 1}},
         {{"BSc Computer Science", "University of Toronto"}},
         {"Go", "Python", "React", "Git", "SQL", "React Native"},
         {"35%", "90", "1,200"}},
        {"12_sales_key_achievements.txt",
         "Marcus Bell",
         "Account Executive",
         {{"Account Executive", "Vantage Software", "2019 – present", 2},
          {"Sales Development Representative", "Clearwater Systems", "2017 – 2019", 1}},
         {{"BA Business Administration", "University of Illinois Chicago"}},
         {"Sales", "Negotiation", "Salesforce", "Forecasting"},
         {"$2.4M", "", "80", "$600K", "25"}},
        {"13_teacher_objective.txt",
         "Rosa Alvarez",
         "High School Mathematics Teacher",
         {{"Mathematics Teacher", "Lincoln High School", "August 2016 - June 2024", 2}},
         {{"Master of Arts in Teaching", "University of Denver"}},
         {"Curriculum Design", "Classroom Management", "Excel", "Public Speaking"},
         {"61%", "35"}},
    };
    return cases;
}

// Shared by the three format tests. A failed ASSERT leaves only this function, so the remaining
// checks of that resume are skipped and the caller's loop goes on with the next one.
void expectProfile(const ResumeCase &c, const QJsonObject &profile) {
    const auto dump = QJsonDocument(profile).toJson().toStdString();
    EXPECT_EQ(profile.value(QStringLiteral("name")).toString(), QString::fromUtf8(c.name));
    EXPECT_EQ(profile.value(QStringLiteral("headline")).toString(), QString::fromUtf8(c.headline));
    const auto experience = profile.value(QStringLiteral("experience")).toArray();
    // The size is checked first because the loop reads the expected entries at the same index.
    ASSERT_EQ(experience.size(), c.experience.size()) << dump;
    for (qsizetype i = 0; i < experience.size(); ++i) {
        const auto entry = experience[i].toObject();
        const auto &want = c.experience[i];
        EXPECT_EQ(entry.value(QStringLiteral("title")).toString(), QString::fromUtf8(want.title));
        EXPECT_EQ(entry.value(QStringLiteral("organisation")).toString(),
                  QString::fromUtf8(want.organisation));
        EXPECT_EQ(entry.value(QStringLiteral("dates")).toString(), QString::fromUtf8(want.dates));
        EXPECT_EQ(entry.value(QStringLiteral("bullets")).toArray().size(), want.achievementLines)
            << dump;
    }
    const auto education = profile.value(QStringLiteral("education")).toArray();
    ASSERT_EQ(education.size(), c.education.size()) << dump;
    for (qsizetype i = 0; i < education.size(); ++i) {
        const auto entry = education[i].toObject();
        EXPECT_EQ(entry.value(QStringLiteral("degree")).toString(),
                  QString::fromUtf8(c.education[i].degree));
        EXPECT_EQ(entry.value(QStringLiteral("institution")).toString(),
                  QString::fromUtf8(c.education[i].institution));
    }
    // Collected into a QStringList so that one comparison covers content, order and count, and a
    // failure shows both lists.
    QStringList skills;
    for (const auto &skill : profile.value(QStringLiteral("skills")).toArray())
        skills << skill.toString();
    EXPECT_EQ(skills, c.skills);
    QStringList figures;
    for (const auto &achievement : profile.value(QStringLiteral("achievements")).toArray())
        figures << achievement.toObject().value(QStringLiteral("figure")).toString();
    EXPECT_EQ(figures, c.figures);
}

TEST(ResumeProfile, FixtureResumesAsTextMatchTheirTables) {
    for (const auto &c : resumeCases()) {
        // Adds the file name to each failure inside this round, since expectProfile itself does
        // not print it.
        SCOPED_TRACE(c.file);
        const auto text = readResumeFixture(QString::fromUtf8(c.file));
        // Reports an absent or empty fixture as such, and not as a long row of profile mismatches.
        ASSERT_FALSE(text.isEmpty());
        expectProfile(c, server::resume_profile::extract(text));
    }
}

// A word processor keeps bullets as list numbering and columns as tab stops;
// the .docx path has to give the profile reader the same structure.
TEST(ResumeProfile, FixtureResumesAsDocxMatchTheirTables) {
    for (const auto &c : resumeCases()) {
        SCOPED_TRACE(c.file);
        const auto docx = makeDocxFromText(readResumeFixture(QString::fromUtf8(c.file)));
        // The name gets the .docx ending to agree with the bytes it is passed with.
        const auto text = server::document_text::extract(
            docx, QString::fromUtf8(c.file).replace(".txt", ".docx"));
        expectProfile(c, server::resume_profile::extract(text));
    }
}

// Word 97 files as a word processor saves them, read through antiword, which
// drops list bullets: the achievement lines arrive as plain lines.
TEST(ResumeProfile, FixtureResumesAsDocMatchTheirTables) {
    // The folder decides which resumes are tested, so not every row of the table needs a .doc
    // version.
    const QStringList docs = QDir(resumeFixtureDir() + QStringLiteral("/doc"))
                                 .entryList({QStringLiteral("*.doc")}, QDir::Files);
    // A missing folder gives an empty list, and the loop would then pass without testing anything.
    ASSERT_GE(docs.size(), 6);
    for (const auto &doc : docs) {
        SCOPED_TRACE(doc.toStdString());
        const auto it =
            std::find_if(resumeCases().begin(), resumeCases().end(), [&doc](const ResumeCase &c) {
                // Drops the four characters of ".txt" and ".doc", so "01_plain_one_page.doc" finds
                // the row of "01_plain_one_page.txt".
                return QString::fromUtf8(c.file).chopped(4) == doc.chopped(4);
            });
        // A .doc without a row in the table stops the test, because the iterator is dereferenced
        // below.
        ASSERT_NE(it, resumeCases().end());
        QFile file(resumeFixtureDir() + QStringLiteral("/doc/") + doc);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // No program path is passed, so this uses the default antiword, which has to be installed
        // where the tests run.
        const auto text = server::document_text::extract(file.readAll(), doc);
        expectProfile(*it, server::resume_profile::extract(text));
    }
}

// "Javascript" must give JavaScript in its usual spelling but not Java, and "Rusty" must not give
// Rust. C++ is the hard case: it ends in symbols, so a plain regex word boundary would not match
// between it and the space after it.
TEST(ResumeProfile, FindsContactDetailsAndSkillsOnWordBoundaries) {
    const auto profile = server::resume_profile::extract(QStringLiteral(
        "Jo Park\njo@park.dev\nWorked with Javascript and C++ daily; no Rusty tools\n"));
    EXPECT_EQ(profile.value(QStringLiteral("name")).toString(), QStringLiteral("Jo Park"));
    const auto skills = profile.value(QStringLiteral("skills")).toArray();
    EXPECT_TRUE(skills.contains(QStringLiteral("JavaScript")));
    EXPECT_TRUE(skills.contains(QStringLiteral("C++")));
    EXPECT_FALSE(skills.contains(QStringLiteral("Java")));
    EXPECT_FALSE(skills.contains(QStringLiteral("Rust")));
    // The name was found, but there is no job entry, and that alone is enough to ask for a review.
    EXPECT_TRUE(server::resume_profile::needsManualReview(profile));
}

}  // namespace
}  // namespace servertest
