/*
 * Builds Word resumes from text fixtures of several trades, checks the profile read from each
 * against a table, then uploads them and puts the same thirteen kinds of question to the server
 * for each candidate. One case table drives both the profile test and the interviews, and the text
 * helpers bring answer and resume to a common form before comparing them. Interview checks are
 * tallied and collected, not fatal, so one run shows them all. Sentences gathered per candidate
 * feed a last comparison across trades, and a separate test compares the live stream with the
 * reply.
 */
#include "answering/answer_composer.h"
#include "answering/answer_writer.h"
#include "answering/document_text.h"
#include "answering/resume_profile.h"
#include "api/live_answer_api.h"
#include "resume_fixture.h"
#include "server_fixture.h"
#include "support/event_loop.h"

#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstdio>

// Interviews for candidates of many trades, through the real upload and
// question routes, with the checks a hiring reader makes of each answer.
namespace servertest {
namespace {

using namespace std::chrono_literals;
using Re = QRegularExpression;

// Employers, titles, degrees and qualifications are compared as whole ordered lists, so an empty
// list means that none may be found, not that the check is skipped. Skills are looser: the listed
// ones must be there, and others may be too if the resume contains them.
struct TradeCase {
    const char *file;
    // Goes into the question text and, unescaped, into its topic pattern, so it should be a plain
    // word without regular-expression characters.
    const char *person;  // the difficult person of this trade
    const char *tool;    // a tool the resume names, with words around it
    // Profile table: employers and titles in order, a date range, education
    // and qualifications as written, skills that must and must not be found.
    QStringList employers;
    // Read from the same experience entries as the employers, so the two lists run in parallel:
    // "Staff Nurse" belongs to "Royal Berkshire Hospital".
    QStringList titles;
    // Only the first experience entry is checked, and exactly as written: the hyphen of "2019 -
    // Present" and the dash of "Mar 2018 – Present" are not interchangeable.
    QString firstDates;
    QStringList degrees;
    QStringList qualifications;
    QStringList skills;
    QStringList notSkills;
};

// Built once and returned by reference, so references to its cases stay good for the whole run.
// The order counts in the interview test, where a case's position decides its account number and
// file format.
const QList<TradeCase> &tradeCases() {
    static const QList<TradeCase> cases{
        {"nurse.txt",
         "patient",
         "EPIC",
         {"Royal Berkshire Hospital", "Frimley Park Hospital"},
         {"Staff Nurse", "Healthcare Assistant"},
         "Sept 2019 - Present",
         {"BSc (Hons) Adult Nursing"},
         {"NMC Registered Nurse, PIN 16A1234E",
          "Immediate Life Support (ILS), Resuscitation "
          "Council UK"},
         {"Patient assessment", "IV cannulation"},
         {"References available on request"}},
        {"retail.txt",
         "customer",
         "SAP Retail",
         {"Harlow & Finch", "Boots"},
         {"Store Manager", "Assistant Store Manager"},
         "Mar 2018 – Present",
         {"BA (Hons) Business Management"},
         {},
         {"Visual merchandising", "Stock control"},
         {}},
        {"teacher.txt",
         "parent",
         "Sparx Maths",
         {"Oakfield Academy", "Bright Minds Tuition"},
         {"Teacher of Mathematics", "Mathematics Tutor"},
         "Sept 2017 – Present",
         {"PGCE Secondary Mathematics with QTS", "BSc Mathematics"},
         {},
         {"Google Classroom", "Behaviour management"},
         {}},
        {"accountant.txt",
         "stakeholder",
         "Sage",
         {"Calder Foods Ltd", "Pennine Logistics"},
         {"Management Accountant", "Assistant Accountant"},
         "2019 - Present",
         {"BA (Hons) Accounting and Finance"},
         {"CIMA Chartered Management Accountant (ACMA)"},
         {"Power BI dashboards", "Budgeting"},
         {}},
        {"electrician.txt",
         "client",
         "Megger",
         {"Brightline Electrical Contractors", "Harrow Building Services"},
         {"Electrical Site Supervisor", "Approved Electrician"},
         "Jan 2016 to Present",
         {},
         {"18th Edition Wiring Regulations (BS 7671)", "ECS Gold Card", "SMSTS, CITB"},
         {"PAT testing", "Fault finding"},
         {}},
        {"chef.txt",
         "guest",
         "allergen management",
         {"The Copper Kettle", "Bettys"},
         {"Head Chef", "Sous Chef"},
         "2020 - present",
         {},
         {"Food Hygiene Level 3 Certificate"},
         {"Menu costing", "Stock rotation"},
         {}},
        {"warehouse.txt",
         "customer",
         "Manhattan SCALE",
         {"Northgate Distribution", "Tesco Distribution Centre"},
         {"Warehouse Team Leader", "Warehouse Operative"},
         "2017 - Present",
         {},
         {"Counterbalance forklift licence (RTITB)", "Full UK driving licence"},
         {"Stock counts", "Shift planning"},
         {}},
        {"software.txt",
         "stakeholder",
         "Redis",
         {"Corvid Payments", "Tilde Studio"},
         {"Backend Engineer", "Junior Developer"},
         "2021 - Present",
         {"MSc Computer Science"},
         {},
         {"Go", "Kubernetes"},
         {}},
    };
    return cases;
}

// The same text is the source of the uploaded file and the reference in which skills, names and
// figures are looked up.
QString tradeResume(const TradeCase &c) {
    return readResumeFixture(QStringLiteral("trades/") + QString::fromUtf8(c.file));
}

// With a member name, that member is read from each object; with nullptr the items are strings
// themselves. A missing member gives an empty string, not a shorter list, so a gap shows as a
// mismatch at its own place.
QStringList stringsOf(const QJsonArray &array, const char *member) {
    QStringList out;
    for (const auto &item : array)
        out << (member ? item.toObject().value(QString::fromLatin1(member)).toString()
                       : item.toString());
    return out;
}

// A resume as the candidate uploads it: half of them .docx, half .doc.
struct Upload {
    QString name;
    QByteArray data;
};

// The extension must go with the bytes, as the extractor is given both name and data.
Upload uploadOf(const TradeCase &c, bool doc) {
    return doc ? Upload{QStringLiteral("cv.doc"), makeDoc(tradeResume(c))}
               : Upload{QStringLiteral("cv.docx"), makeDocxFromText(tradeResume(c))};
}

// The profile table of each trade's resume, as read from a .docx and a .doc.
TEST(TradeResumes, ProfilesOfEveryTradeMatchTheirTables) {
    for (const auto &c : tradeCases()) {
        for (const bool doc : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (doc ? " as .doc" : " as .docx"));
            const auto upload = uploadOf(c, doc);
            const auto profile = server::resume_profile::extract(
                server::document_text::extract(upload.data, upload.name));
            // Shown when the employers differ, so that the failure tells what was read in their
            // place.
            const auto dump = QJsonDocument(profile).toJson();
            const auto experience = profile.value(QStringLiteral("experience")).toArray();
            EXPECT_EQ(stringsOf(experience, "organisation"), c.employers) << dump.constData();
            EXPECT_EQ(stringsOf(experience, "title"), c.titles);
            // Index 0 needs an entry. With no experience read, the empty string fails the
            // comparison in place of an access outside the array.
            EXPECT_EQ(experience.isEmpty() ? QString()
                                           : experience[0].toObject().value("dates").toString(),
                      c.firstDates);
            EXPECT_EQ(stringsOf(profile.value(QStringLiteral("education")).toArray(), "degree"),
                      c.degrees);
            EXPECT_EQ(stringsOf(profile.value(QStringLiteral("qualifications")).toArray(), nullptr),
                      c.qualifications);
            const auto skills =
                stringsOf(profile.value(QStringLiteral("skills")).toArray(), nullptr);
            for (const auto &skill : c.skills)
                EXPECT_TRUE(skills.contains(skill)) << qPrintable(skill);
            for (const auto &skill : c.notSkills) EXPECT_FALSE(skills.contains(skill));
            // The opposite direction of the check above: whatever was found must occur somewhere
            // in the resume, whatever its case.
            for (const auto &skill : skills) {
                EXPECT_TRUE(tradeResume(c).contains(skill, Qt::CaseInsensitive))
                    << "invented skill " << qPrintable(skill);
                EXPECT_FALSE(skill.contains(QStringLiteral("available"), Qt::CaseInsensitive));
            }
        }
    }
}

// Filled by position in interviewOf, with the flags last in the order below, so moving a field
// would silently switch which checks a question gets.
struct Question {
    QString text;
    // What an answer to it must speak of; empty: no topic check.
    QString topic;
    // Asks for two checks: resume wording or an employer in the answer, and at least one source in
    // the reply.
    bool citesFact = false;
    bool asksBack = false;
    bool aboutTool = false;
};

QList<Question> interviewOf(const TradeCase &c) {
    const auto person = QString::fromUtf8(c.person);
    const auto tool = QString::fromUtf8(c.tool);
    // All questions of a candidate go to one session in this order, and each answer is compared
    // with those before it. For the nurse the fourth topic pattern becomes "patient|pati", whose
    // short stem also admits other forms of the word. "^yes" is anchored, so the answer about
    // travel has to open with it.
    return {
        {QStringLiteral("Tell me about yourself."), {}, true},
        {QStringLiteral("How do you handle conflict with a colleague?"),
         QStringLiteral("colleague|disagree|conflict|dispute"), true},
        {QStringLiteral("Tell me about a time you worked under pressure."),
         QStringLiteral("pressure|deadline|time|busy|peak"), true},
        {QStringLiteral("Tell me about a difficult situation with a %1.").arg(person),
         person + QStringLiteral("|") + person.left(4), true},
        {QStringLiteral("Tell me about a time you failed."),
         QStringLiteral("learn|learnt|learned|lesson|differently"), false},
        {QStringLiteral("What is your biggest weakness?"), QStringLiteral("weakness|work on"),
         false},
        {QStringLiteral("Where do you see yourself in five years?"),
         QStringLiteral("five years|next few years|years from now|longer term"), false},
        {QStringLiteral("Why do you want this job?"), QStringLiteral("role|job|position"), true},
        {QStringLiteral("Why are you leaving your current job?"),
         QStringLiteral("leav|move|next step|looking for"), false},
        {QStringLiteral("What are your salary expectations and notice period?"),
         QStringLiteral("salary|pay|notice"), false},
        {QStringLiteral("Would you be willing to travel or work on site when needed?"),
         QStringLiteral("^yes"), false},
        {QStringLiteral("Have you used %1?").arg(tool), {}, false, false, true},
        {QStringLiteral("Do you have any questions for us?"), {}, false, true},
    };
}

QString sentenceKey(const QString &sentence) {
    return sentence.toLower().remove(Re(QStringLiteral("[^a-z0-9 ]"))).simplified();
}

// Cuts at white space that follows an end mark and precedes a capital or a double quote. "We cut
// waste by 3.5 tonnes. It lasted." gives two sentences, since no space follows the point in 3.5.
QStringList sentencesOf(const QString &answer) {
    QStringList out;
    for (const auto &s :
         answer.split(Re(QStringLiteral("(?<=[.!?])\\s+(?=[A-Z\"])")), Qt::SkipEmptyParts))
        out << sentenceKey(s);
    return out;
}

// Every figure and every capitalised name inside a sentence is the resume's
// or the question's own.
QStringList absentFacts(const QString &answer, const QString &resume, const QString &question) {
    static const Re figure(QStringLiteral("\\d[\\d,.]*%?"));
    static const Re name(QStringLiteral("(?<=[a-z,;:] )[A-Z][A-Za-z&'-]+"));
    static const QSet<QString> common{"I", "I'm", "I've", "I'd", "I'll", "Band", "English"};
    QStringList out;
    const auto known = resume + u'\n' + question;
    for (const auto *pattern : {&figure, &name}) {
        auto it = pattern->globalMatch(answer);
        while (it.hasNext()) {
            // The figure pattern can take in the sentence's own punctuation: "in 2019." is
            // captured as "2019." and must lose the point before it is looked up.
            auto fact = it.next().captured();
            while (fact.endsWith(u'.') || fact.endsWith(u',')) fact.chop(1);
            if (common.contains(fact)) continue;
            // A substring is enough: "35" holds where the resume has "35%", but "35%" does not
            // hold where it has only "35". Names ignore case, so a skill written small in the
            // resume may be capitalised in the answer.
            if (!known.contains(fact, pattern == &name ? Qt::CaseInsensitive : Qt::CaseSensitive))
                out << fact;
        }
    }
    return out;
}

// A phrase of four words from the resume, or an employer: the answer draws
// on this candidate's own record.
bool citesResume(const QString &answer, const TradeCase &c, const QString &resume) {
    for (const auto &employer : c.employers)
        if (answer.contains(employer)) return true;
    const auto words = sentenceKey(resume).split(u' ', Qt::SkipEmptyParts);
    // The spaces at both ends make the search match whole words: "led a team of" is not found in
    // "led a team offering".
    const auto said = u' ' + sentenceKey(answer) + u' ';
    // Slides a window of four words over the resume: ten words give seven windows, and fewer than
    // four give none.
    for (qsizetype i = 0; i + 4 <= words.size(); ++i) {
        if (said.contains(u' ' + words.mid(i, 4).join(u' ') + u' ')) return true;
    }
    return false;
}

// Adds nothing to ServerTest but a suite name of its own.
class TradeInterviewTest : public ServerTest {};

// The check table of every answer of every trade's interview; the share of
// checks that hold is printed for the note, every failing check is listed.
TEST_F(TradeInterviewTest, EveryTradeGetsAnswersThatPassTheReadersChecks) {
    int held = 0;
    int made = 0;
    QStringList failures;
    int account = 0;
    // Per candidate, the sentences of their own making: a sentence that
    // quotes a run of the resume is this candidate's fact, not phrasing.
    QList<QSet<QString>> phrasing;
    for (const auto &c : tradeCases()) {
        const auto resume = tradeResume(c);
        // The reference points into the list and stays good because the list grows again only
        // after this candidate's interview is over.
        auto &mine = phrasing.emplace_back();
        const auto user = signIn(QStringLiteral("trade%1@example.com").arg(++account));
        // The account number was raised just above, so the first candidate, trade1, uploads a
        // .docx and the second, trade2, a .doc.
        const auto upload = uploadOf(c, account % 2 == 0);
        // Written by hand with the boundary "b", which must agree with the content type sent
        // below. The file's bytes go in unencoded between the blank line and the closing boundary.
        const QByteArray form =
            QByteArray(
                "--b\r\ncontent-disposition: form-data; name=\"studentName\"\r\n\r\n"
                "Candidate\r\n--b\r\ncontent-disposition: form-data; name=\"resume\"; "
                "filename=\"") +
            upload.name.toUtf8() +
            "\"\r\n"
            "content-type: application/octet-stream\r\n\r\n" +
            upload.data + "\r\n--b--\r\n";
        const auto uploaded = send("POST", QStringLiteral("/api/resume"), form, user.accessToken,
                                   "multipart/form-data; boundary=b");
        // Fatal, unlike the checks on answers, because every question needs the session id read
        // from this reply.
        ASSERT_EQ(uploaded.status, 200) << uploaded.body.constData();
        const auto id = uploaded.json.value(QStringLiteral("sessionId")).toString();
        ASSERT_EQ(post(QStringLiteral("/api/session/start"), {{"sessionId", id}}, user.accessToken)
                      .status,
                  200);
        // The lines as the server keeps them.
        const auto stored = server::document_text::extract(upload.data, upload.name).split(u'\n');
        // Starts empty for each candidate; wording common to two candidates is judged only at the
        // end, through phrasing.
        QSet<QString> earlier;
        int turn = 0;
        for (const auto &q : interviewOf(c)) {
            const auto reply = post(QStringLiteral("/api/question"),
                                    {{"sessionId", id},
                                     {"turnId", QStringLiteral("t%1").arg(++turn)},
                                     {"text", q.text},
                                     {"speakerRole", "interviewer"},
                                     {"transcriptConfidence", 0.9}},
                                    user.accessToken);
            advance(16s);
            const auto answer = reply.json.value(QStringLiteral("answer")).toString();
            // For a reader judging the answers themselves.
            if (qEnvironmentVariableIsSet("VELQUOR_SHOW_ANSWERS"))
                std::printf("%s | %s\n%s\n\n", c.file, qPrintable(q.text), qPrintable(answer));
            // Records a result and carries on. It captures by reference and reads this turn's
            // question and answer, so it belongs inside the loop.
            auto check = [&](const char *what, bool ok) {
                ++made;
                if (ok) {
                    ++held;
                    return;
                }
                failures << QStringLiteral("%1 | %2 | %3 | %4")
                                .arg(QString::fromUtf8(c.file), q.text, QString::fromUtf8(what),
                                     answer);
            };
            // A missing answer does not end the turn: the later checks still run on the empty
            // text, so it can count as several failures, "on topic" among them.
            check("answered", reply.status == 200 && !answer.isEmpty());
            if (!q.topic.isEmpty())
                check("on topic", Re(q.topic, Re::CaseInsensitiveOption).match(answer).hasMatch());
            if (q.citesFact) check("cites a fact", citesResume(answer, c, resume));
            const auto sources = reply.json.value(QStringLiteral("sources")).toArray();
            // Starts true, so a reply without sources passes here; "shows its sources" below is
            // what demands at least one.
            bool sourcesExist = true;
            for (const auto &item : sources) {
                const auto source = item.toObject();
                // Lines count from one, and a missing number reads as 0. The range test comes
                // before stored[line - 1] in the chain, so a wrong number fails the check without
                // being used as an index. The source's text has to match the line with its white
                // space collapsed.
                const int line = source.value(QStringLiteral("line")).toInt();
                sourcesExist = sourcesExist &&
                               source.value(QStringLiteral("document")).toString() == upload.name &&
                               line >= 1 && line <= stored.size() &&
                               stored[line - 1].simplified() ==
                                   source.value(QStringLiteral("text")).toString();
            }
            check("sources are lines of the resume", sourcesExist);
            if (q.citesFact) check("shows its sources", !sources.isEmpty());
            // All sentences are compared before any is stored; otherwise each answer would find
            // itself among the earlier ones.
            bool repeats = false;
            for (const auto &s : sentencesOf(answer)) repeats = repeats || earlier.contains(s);
            check("no earlier sentence", !repeats);
            for (const auto &s : sentencesOf(answer)) earlier.insert(s);
            // Kept as a set, so a sentence this candidate says in several answers counts once in
            // the comparison across trades.
            for (const auto &s : server::answer_sentences::split(answer))
                if (!citesResume(s, c, resume)) mine.insert(sentenceKey(s));
            const auto absent = absentFacts(answer, resume, q.text);
            check("no absent fact", absent.isEmpty());
            // The tool stands in the candidate's own resume, so a denial would contradict it.
            if (q.aboutTool)
                check("tool not denied",
                      !Re(QStringLiteral("not used|haven't used|never used|not worked with"),
                          Re::CaseInsensitiveOption)
                           .match(answer)
                           .hasMatch());
            if (q.asksBack) check("asks questions", answer.count(u'?') >= 2);
        }
    }
    std::printf("trade interviews: %d of %d checks hold\n", held, made);
    EXPECT_TRUE(failures.isEmpty()) << qPrintable(failures.join(u'\n'));

    // Candidates of different trades sound like themselves: few of a
    // candidate's sentences are said to anyone else, and none to many.
    QHash<QString, int> reach;
    // Each set holds a sentence once, so the count is the number of candidates who said it, not
    // how often it was said.
    for (const auto &mine : phrasing)
        for (const auto &s : mine) ++reach[s];
    int own = 0;
    int shared = 0;
    int widest = 0;
    QStringList widespread;
    // Needs the finished counts, hence a second pass. A sentence of two candidates adds two to
    // both totals: three such pairs among 200 sentences give 6 / 200, or 3 %.
    for (const auto &mine : phrasing) {
        for (const auto &s : mine) {
            ++own;
            if (reach[s] > 1) ++shared;
        }
    }
    for (auto it = reach.cbegin(); it != reach.cend(); ++it) {
        widest = std::max(widest, it.value());
        if (it.value() > 2) widespread << QStringLiteral("%1 x %2").arg(it.value()).arg(it.key());
    }
    // With no sentences at all the share is taken as 0, which avoids a division by zero.
    const double share = own == 0 ? 0.0 : double(shared) / own;
    std::printf("shared phrasing: %.1f %% of %d sentences, widest sentence reaches %d\n",
                100.0 * share, own, widest);
    // The two limits catch different things: one sentence said by eight candidates among 400 is a
    // share of only 2 %, yet its reach of 8 fails the second.
    EXPECT_LE(share, 0.05);
    EXPECT_LE(widest, 2) << qPrintable(widespread.join(u'\n'));
}

// The live stream's last update carries the same sources as the reply, for
// a client that shows them beside the answer.
TEST_F(TradeInterviewTest, TheLiveStreamEndsWithTheAnswersSources) {
    const auto user = signIn(QStringLiteral("sources@example.com"));
    const auto id = startResumeSession(user);
    LiveClient live;
    ASSERT_TRUE(live.open(port_, id, user.accessToken));
    // The question waits until the server counts this listener, so that the updates have a client
    // to go to.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return server().live().listeners(id) == 1; }, 5s));
    const auto reply = post(QStringLiteral("/api/question"),
                            {{"sessionId", id},
                             {"turnId", "t1"},
                             {"text", "Tell me about a time you improved a data pipeline."},
                             {"speakerRole", "interviewer"}},
                            user.accessToken);
    ASSERT_EQ(reply.status, 200);
    const auto sources = reply.json.value(QStringLiteral("sources")).toArray();
    // Without this, the comparison at the end could hold between two empty lists.
    ASSERT_FALSE(sources.isEmpty()) << reply.body.constData();
    // The reply can be back before the client has read its messages, so the event loop runs until
    // the last one carries sources, for five seconds at most. The test for an empty list must come
    // first, as last() needs an element.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            return !live.messages.isEmpty() &&
                   live.messages.last().contains(QStringLiteral("sources"));
        },
        5s));
    EXPECT_EQ(live.messages.last().value(QStringLiteral("sources")).toArray(), sources);
    EXPECT_EQ(live.messages.last().value(QStringLiteral("answer")),
              reply.json.value(QStringLiteral("answer")));
}

}  // namespace
}  // namespace servertest
