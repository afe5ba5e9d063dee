/*
 * Checks the text that AnswerComposer builds for interview questions, by calling it directly
 * without a server. A test fills an AnswerRequest with a question, a profile, reference texts and
 * sometimes past turns, and passes it to compose. The result then goes through small checkers for
 * length, expected facts, shape, grammar slips, unknown names and sentences already said. The main
 * test walks a table of sessions in order, feeding each answer back as a past turn, so the order
 * of the table entries is part of what is tested.
 */
#include "answering/answer_composer.h"
#include "answering/resume_profile.h"
#include "resume_fixture.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>

namespace servertest {
namespace {

// Runs of spaces count as one gap. Only the space character separates words, so a line break
// between two words would not add to the count.
int words(const QString &text) {
    return int(text.split(u' ', Qt::SkipEmptyParts).size());
}

// Holds the sample profile with its resume and job text, and no past turns, so the composer has
// nothing to avoid repeating.
server::AnswerRequest request(const QString &question) {
    server::AnswerRequest r;
    r.question = question;
    r.profile = sampleProfile();
    r.references = {{QStringLiteral("resume"), sampleResumeText()},
                    {QStringLiteral("job.txt"), sampleReferenceText()}};
    return r;
}

// Puts unlike questions to one profile, including one about a favourite book, and holds them all
// to the same limits.
TEST(AnswerComposer, AnswersAreFirstPersonGroundedAndBounded) {
    const char *questions[] = {
        "Tell me about yourself.",
        "Tell me about a time you faced a difficult deadline.",
        "How would you design a data pipeline for billing events?",
        "Why do you want this role?",
        "What is your experience with Kubernetes?",
        "Describe your favourite book.",
    };
    for (const char *q : questions) {
        const auto answer = server::AnswerComposer::compose(request(QString::fromUtf8(q)));
        SCOPED_TRACE(q);
        // Both limits are inclusive.
        EXPECT_GE(words(answer), server::AnswerComposer::kMinWords) << qPrintable(answer);
        EXPECT_LE(words(answer), server::AnswerComposer::kMaxWords) << qPrintable(answer);
        EXPECT_TRUE(answer.contains(QStringLiteral("I "))) << qPrintable(answer);
        // Names that appear nowhere in the profile or references never appear.
        for (const char *foreign : {"Google", "Amazon", "Microsoft", "PhD", "Director"}) {
            EXPECT_FALSE(answer.contains(QLatin1String(foreign))) << qPrintable(answer);
        }
    }
}

// Two questions to the same resume must lead to two different employers, so the choice has to
// depend on the question.
TEST(AnswerComposer, RetrievesTheMatchingExperience) {
    const auto pipeline = server::AnswerComposer::compose(
        request(QStringLiteral("Tell me about a time you improved a data pipeline.")));
    EXPECT_TRUE(pipeline.contains(QStringLiteral("Northwind Analytics"))) << qPrintable(pipeline);
    // Naming the employer is not enough; the figure that belongs to the achievement must come
    // along.
    EXPECT_TRUE(pipeline.contains(QStringLiteral("80%"))) << qPrintable(pipeline);  // the result

    const auto mobile = server::AnswerComposer::compose(
        request(QStringLiteral("Describe a challenge on the mobile checkout app you shipped.")));
    EXPECT_TRUE(mobile.contains(QStringLiteral("Bluebird Retail"))) << qPrintable(mobile);
}

// Equal requests must give equal text. The deltas are cumulative: each holds the answer so far and
// not just the new piece.
TEST(AnswerComposer, IsDeterministicAndStreamsPrefixesEndingInTheAnswer) {
    const auto r = request(QStringLiteral("Walk me through your resume."));
    const auto a = server::AnswerComposer::compose(r);
    EXPECT_EQ(a, server::AnswerComposer::compose(r));
    const auto deltas = server::AnswerComposer::deltas(a);
    // With fewer than two deltas the loop below would compare nothing, and last() needs at least
    // one.
    ASSERT_GE(deltas.size(), 2);
    // Starts at 1 because each delta is compared with the one before it.
    for (qsizetype i = 1; i < deltas.size(); ++i) {
        EXPECT_TRUE(deltas[i].startsWith(deltas[i - 1]));
    }
    EXPECT_EQ(deltas.last(), a);
}

// With no profile and no references, the answer must still reach the minimum length from general
// phrases.
TEST(AnswerComposer, EmptyProfileStillAnswersWithoutInventingNames) {
    server::AnswerRequest r;
    r.question = QStringLiteral("Tell me about a project you led.");
    const auto answer = server::AnswerComposer::compose(r);
    EXPECT_GE(words(answer), server::AnswerComposer::kMinWords) << qPrintable(answer);
    // " at " is how a sentence would lead up to an employer, and this request has none to name.
    EXPECT_FALSE(answer.contains(QStringLiteral(" at "))) << qPrintable(answer);
}

// Faults that joining fixed phrases to resume lines can produce. Each entry
// is a pattern that no answer may contain and why.
QStringList templateFaults(const QString &answer) {
    using Re = QRegularExpression;
    // Built once, on the first call. The article rules go by sound: "a engineer" is caught, while
    // "a UX Designer" passes because U before another capital is exempt, and "an MBA" passes
    // because M is not among the listed consonants. The doubled-word rule ignores case, so "The
    // the" is caught. An empty answer matches none of these patterns, so length needs its own
    // check.
    static const QList<QPair<Re, const char *>> faults{
        // "I am led a team": a verb phrase after "I am" (adjectives allowed).
        {Re(QStringLiteral("\\bI am (?!(?:interested|experienced|excited|motivated|based|"
                           "committed|dedicated|skilled|qualified|focused|prepared|pleased|"
                           "convinced|used|happy|glad|always|comfortable|strongest|a|an|the)\\b)"
                           "(\\w+ed|led|built|ran|wrote|made|grew|cut|won|drove|sold|taught)\\b")),
         "\"I am\" before a past tense"},
        {Re(QStringLiteral("\\bI (leads|manages|builds|designs|owns|runs|develops|maintains|"
                           "supports|writes|drives|mentors)\\b")),
         "third person after \"I\""},
        {Re(QStringLiteral("\\bworked on (?:led|built|ran|wrote|\\w+ed) (?:a|the)\\b")),
         "verb after \"worked on\""},
        {Re(QStringLiteral("\\b(\\w+) \\1\\b"), Re::CaseInsensitiveOption), "doubled word"},
        {Re(QStringLiteral("\\ba (?!one\\b|use|uni|eu|U[A-Z])[AEIOaeio]\\w")),
         "\"a\" before a vowel"},
        {Re(QStringLiteral("\\ban (?!hour|honest)[BCDGJKPQTVWYZbcdgjkpqtvwyz][a-z]")),
         "\"an\" before a consonant"},
        {Re(QStringLiteral("[.!?] +[a-z]")), "sentence starting in lower case"},
        {Re(QStringLiteral(" [,.;:]|\\.\\.|,,|[,:]\\.|\\(\\s*\\)")), "stray punctuation"},
        {Re(QStringLiteral("\\b(at|as|a|an|the|with|from|and)[.,]")), "a phrase missing its noun"},
        {Re(QStringLiteral("[^.!?]$")), "no full stop at the end"},
        {Re(QStringLiteral("\\bI I\\b|\\bI was was\\b|\\bI was (led|built|\\w+ed) (a|the)\\b")),
         "broken subject"},
    };
    QStringList found;
    // Every pattern is tried, so one failure message can list several faults. For each pattern
    // only its first match is quoted.
    for (const auto &[pattern, why] : faults) {
        const auto m = pattern.match(answer);
        if (m.hasMatch())
            found << QStringLiteral("%1: \"%2\"").arg(QLatin1String(why), m.captured());
    }
    return found;
}

// Cuts a text into sentences in a form fit for comparison, so that two sentences differing only in
// case or punctuation count as the same.
QStringList sentencesOf(const QString &text) {
    QStringList out;
    // "St. Mary's" and "Inc." do not end a sentence.
    static const QRegularExpression end(
        QStringLiteral("(?<!\\bSt\\.)(?<!\\bInc\\.)(?<!\\bDr\\.)(?<=[.!?])\\s+(?=[A-Z])"));
    for (const auto &s : text.split(end, Qt::SkipEmptyParts)) {
        out << s.toLower().remove(QRegularExpression(QStringLiteral("[^a-z0-9 ]"))).simplified();
    }
    return out;
}

// Capitalised words inside sentences are names; each must come from the
// resume, the references or the question.
QStringList inventedNames(const QString &answer, const QString &sources) {
    // Returns the suspicious words themselves, so a failing test shows which names have no source.
    QStringList out;
    static const QRegularExpression name(
        QStringLiteral("(?<![.!?]\\s)(?<!^)\\b([A-Z][A-Za-z0-9+#'.-]*[A-Za-z0-9+#])"));
    auto it = name.globalMatch(answer);
    while (it.hasNext()) {
        const auto word = it.next().captured(1);
        if (word == QStringLiteral("I")) continue;
        // Case counts here: a name that the sources write only in lower case is reported.
        if (!sources.contains(word)) out << word;
    }
    return out;
}

// Each skill of the profile counts once, however often the answer repeats it. The spelling must
// match the profile, case included.
int skillsNamed(const QString &answer, const QJsonObject &profile) {
    int n = 0;
    for (const auto &skill : profile.value(QStringLiteral("skills")).toArray())
        n += answer.contains(skill.toString()) ? 1 : 0;
    return n;
}

using Kind = server::AnswerComposer::Kind;

// One question together with everything its answer is measured against. The shape is a function
// because each kind of answer has its own telltale phrases; shapeName only serves the failure
// message.
struct Asked {
    const char *question;
    Kind kind;
    QStringList facts;  // every one of them must be in the answer
    std::function<bool(const QString &answer, const QJsonObject &profile)> shape;
    const char *shapeName;
};

// All shapes share this signature so that they fit in Asked, even where the profile is not needed.
bool storyShape(const QString &a, const QJsonObject &) {
    return a.contains(QStringLiteral("The situation was")) && a.contains(QStringLiteral(" I "));
}
// The first experience entry is taken as the latest job. Its title must appear word for word,
// along with "next" in any case, so the introduction also looks ahead.
bool introShape(const QString &a, const QJsonObject &p) {
    const auto latest = p.value(QStringLiteral("experience")).toArray().first().toObject();
    return a.contains(latest.value(QStringLiteral("title")).toString()) &&
           a.contains(QStringLiteral("next"), Qt::CaseInsensitive);
}
// One of the listed words is enough, but it must stand as a whole word: "want" counts and "wanted"
// does not.
bool motivationShape(const QString &a, const QJsonObject &p) {
    // Not a list of skills: at most two are named, and it says what is wanted.
    return skillsNamed(a, p) <= 2 &&
           QRegularExpression(QStringLiteral("\\b(enjoy|motivates|want|looking for)\\b"))
               .match(a)
               .hasMatch();
}
// Matches "strength" and "strengths" in lower case, wherever they stand.
bool strengthShape(const QString &a, const QJsonObject &) {
    return a.contains(QStringLiteral("strength"));
}
// Questions about a weakness are classified as Strengths too, so this shape is what shows that the
// composer answered the right one of the two.
bool weaknessShape(const QString &a, const QJsonObject &) {
    return a.startsWith(QStringLiteral("As for a weakness")) ||
           a.startsWith(QStringLiteral("A weakness"));
}
// The answer must open with the yes; one further down would not pass.
bool yesShape(const QString &a, const QJsonObject &) {
    return a.startsWith(QStringLiteral("Yes, I have worked with"));
}
// A tool the resume lacks must be denied in the opening words, with no "Yes" later on to
// contradict it.
bool honestNoShape(const QString &a, const QJsonObject &) {
    return a.startsWith(QStringLiteral("I have not used")) && !a.contains(QStringLiteral("Yes"));
}
// Wants at least two steps, told apart by their fixed openings.
bool stepsShape(const QString &a, const QJsonObject &) {
    return a.contains(QStringLiteral("First, I would")) &&
           a.contains(QStringLiteral("Then I would"));
}

// One resume with the questions put to it. Moving a question changes which earlier answers the
// composer has to avoid.
struct SessionCase {
    const char *file;
    QString reference;   // a job description, or empty
    QList<Asked> asked;  // in the order of the session
};

// Question types asked of three unlike resumes, one session each, in order,
// so the check for repeated sentences sees real neighbours.
const QList<SessionCase> &sessionCases() {
    // Built once and returned by reference. The facts pin down which achievement was chosen: in
    // the first session the costs question needs "$18,000" and the team question needs "40%" and
    // "five engineers", so one story cannot serve both. "Kafka clusters" is wording that the job
    // text does not use, although it mentions Kafka too.
    static const QList<SessionCase> cases{
        {"01_plain_one_page.txt",
         QStringLiteral("We are looking for a backend engineer to own the payments ledger.\n"
                        "You will keep latency low and run Kafka at scale."),
         {{"Tell me about yourself.",
           Kind::Introduction,
           {"Corvid Payments", "40%", "$18,000"},
           introShape,
           "introduction"},
          {"Tell me about a time you reduced costs.",
           Kind::Behavioural,
           {"$18,000"},
           storyShape,
           "story"},
          {"Why do you want to work here?", Kind::Motivation, {}, motivationShape, "motivation"},
          {"What are your greatest strengths?",
           Kind::Strengths,
           {"Corvid Payments"},
           strengthShape,
           "strengths"},
          {"Have you worked with Kafka?",
           Kind::ExperienceWith,
           {"Kafka clusters"},
           yesShape,
           "yes"},
          {"Have you worked with Terraform?",
           Kind::ExperienceWith,
           {"Terraform"},
           honestNoShape,
           "honest no"},
          {"How would you design a rate limiter for a public API?",
           Kind::Technical,
           {"Go"},
           stepsShape,
           "steps"},
          {"Tell me about a time you led a team.",
           Kind::Behavioural,
           {"40%", "five engineers"},
           storyShape,
           "story"}}},
        {"02_headings_bullets.txt",
         QString(),
         {{"Walk me through your resume.",
           Kind::Introduction,
           {"Tidewater Logistics", "12 million"},
           introShape,
           "introduction"},
          {"Tell me about a time you improved conversion on a product.",
           Kind::Behavioural,
           {"Pinecrest Retail", "22%"},
           storyShape,
           "story"},
          {"Why are you interested in this role?",
           Kind::Motivation,
           {"Tidewater Logistics"},
           motivationShape,
           "motivation"},
          {"What is your biggest weakness?", Kind::Strengths, {}, weaknessShape, "weakness"},
          {"Do you have experience with Kafka?",
           Kind::ExperienceWith,
           {"Kafka", "in seconds"},
           yesShape,
           "yes"},
          {"Have you used Rust?", Kind::ExperienceWith, {"Rust"}, honestNoShape, "honest no"},
          {"How would you design a shipment tracking system?",
           Kind::Technical,
           {"Java"},
           stepsShape,
           "steps"}}},
        {"08_nurse_dashes_semicolons.txt",
         QString(),
         {{"Tell me about yourself.",
           Kind::Introduction,
           {"St. Mary's Hospital", "25%"},
           introShape,
           "introduction"},
          {"Tell me about a time you trained new staff.",
           Kind::Behavioural,
           {"15 new graduate nurses"},
           storyShape,
           "story"},
          {"Why do you want to work at our hospital?",
           Kind::Motivation,
           {"25%"},
           motivationShape,
           "motivation"},
          {"What are your strengths?",
           Kind::Strengths,
           {"St. Mary's Hospital"},
           strengthShape,
           "strengths"},
          {"Have you worked with electronic health records?",
           Kind::ExperienceWith,
           {"Electronic Health Records"},
           yesShape,
           "yes"},
          {"Have you used Epic?", Kind::ExperienceWith, {"Epic"}, honestNoShape, "honest no"},
          {"How would you handle a patient who refuses medication?",
           Kind::Technical,
           {"Triage"},
           [](const QString &a, const QJsonObject &) {
               return a.contains(QStringLiteral("First, I would"));
           },
           "steps"}}},
    };
    return cases;
}

// Runs each session from start to end and applies every checker to each answer. The checks are
// EXPECTs, so one weak answer does not hide the results of later questions.
TEST(AnswerComposer, EveryQuestionTypeAnswersWellFromThreeResumes) {
    for (const auto &session : sessionCases()) {
        const auto resume = readResumeFixture(QString::fromUtf8(session.file));
        // An empty text here would mean that the fixture was not read, and every later failure
        // would mislead.
        ASSERT_FALSE(resume.isEmpty()) << session.file;
        // The profile is extracted from the resume text instead of written by hand, so a mistake
        // in the extraction shows up here as well.
        const auto profile = server::resume_profile::extract(resume);
        // Starts empty for each resume, so sessions do not influence one another.
        QList<server::PastTurn> turns;
        for (const auto &asked : session.asked) {
            const auto question = QString::fromUtf8(asked.question);
            // Adds the file and the question to each failure message below, which would otherwise
            // not say where in the table it arose.
            SCOPED_TRACE(std::string(session.file) + ": " + asked.question);
            server::AnswerRequest r;
            r.question = question;
            r.profile = profile;
            r.references = {{QStringLiteral("resume"), resume}};
            // An empty reference is left out altogether, not added as an empty document.
            if (!session.reference.isEmpty())
                r.references.append({QStringLiteral("job.txt"), session.reference});
            // The composer gets all turns so far, while the check below only looks at the last
            // two.
            r.recentTurns = turns;
            const auto answer = server::AnswerComposer::compose(r);
            const auto shown = answer.toStdString();

            // The kind is checked apart from the shape, so a wrong classification can be told from
            // a badly worded answer.
            EXPECT_EQ(server::AnswerComposer::classify(question), asked.kind);
            EXPECT_TRUE(asked.shape(answer, profile))
                << "not a " << asked.shapeName << ": " << shown;
            for (const auto &fact : asked.facts)
                EXPECT_TRUE(answer.contains(fact)) << fact.toStdString() << " missing: " << shown;
            // Comparing the joined text with "" makes a failure print the faults themselves.
            EXPECT_EQ(templateFaults(answer).join(u'\n').toStdString(), "") << shown;
            EXPECT_GE(words(answer), server::AnswerComposer::kMinWords) << shown;
            EXPECT_LE(words(answer), server::AnswerComposer::kMaxWords) << shown;
            // The question counts as a source because an honest no has to name the tool:
            // "Terraform" may appear in the answer though the job text does not mention it.
            EXPECT_EQ(inventedNames(answer, resume + session.reference + question), QStringList())
                << shown;
            QSet<QString> earlier;
            // With five turns, mid starts at 3 and takes the last two. With one turn, 1 - 2 would
            // be negative, so max brings the start back to 0. The explicit qsizetype is needed
            // because 0 alone is an int.
            for (const auto &turn : turns.mid(std::max<qsizetype>(0, turns.size() - 2))) {
                for (const auto &s : sentencesOf(turn.answer)) earlier.insert(s);
            }
            // Whole sentences are compared in their normalised form, so a change of punctuation
            // does not hide a repetition.
            for (const auto &s : sentencesOf(answer)) {
                EXPECT_FALSE(earlier.contains(s)) << "repeated: " << s.toStdString();
            }
            // Appended only after the checks, or the answer would be compared with itself.
            turns.append({question, answer});
        }
    }
}

// The checker itself must catch the faults the composer once made.
TEST(AnswerComposer, TemplateFaultCheckerCatchesKnownFaults) {
    // Each line holds at least one fault. The fourth is sound except for its missing full stop, so
    // it depends on that one pattern.
    const QStringList bad{
        QStringLiteral("I am led a team of five."),
        QStringLiteral("I worked as a Operations Manager."),
        QStringLiteral("I was a engineer at ."),
        QStringLiteral("Right now I work as a Backend Engineer at Corvid Payments"),
        QStringLiteral("I leads the team. it went well."),
        QStringLiteral("I worked on led the migration."),
    };
    for (const auto &text : bad) EXPECT_FALSE(templateFaults(text).isEmpty()) << text.toStdString();
    EXPECT_TRUE(
        templateFaults(QStringLiteral("I am an MBA graduate and a UX Designer at Meridian Bank."))
            .isEmpty());
}

// The wording varies on purpose, with lead-in words, no capitals and no question mark, since
// questions may come from speech.
TEST(AnswerComposer, ClassifiesQuestionTypes) {
    const QList<QPair<const char *, Kind>> cases{
        {"So tell me a bit about yourself", Kind::Introduction},
        {"Walk me through your background", Kind::Introduction},
        {"Describe a situation where you disagreed with your manager", Kind::Behavioural},
        {"Why do you want to work here?", Kind::Motivation},
        {"Why are you leaving your current job?", Kind::Motivation},
        {"What would you say is your biggest weakness?", Kind::Strengths},
        {"have you worked with kubernetes", Kind::ExperienceWith},
        {"Are you familiar with GraphQL?", Kind::ExperienceWith},
        {"What is your experience with Terraform?", Kind::ExperienceWith},
        // Not a tool but a story about people.
        {"Tell me about your experience with difficult customers", Kind::Behavioural},
        {"How would you design a URL shortener?", Kind::Technical},
        {"What is the difference between a process and a thread?", Kind::Technical},
    };
    for (const auto &[question, kind] : cases) {
        EXPECT_EQ(server::AnswerComposer::classify(QString::fromUtf8(question)), kind) << question;
    }
    // The subject is what remains without the words around it: "Have you used the" and "before?"
    // go, and the capitals of the name stay.
    EXPECT_EQ(server::AnswerComposer::subjectOf(
                  QStringLiteral("Have you used the Kafka Streams API before?")),
              QStringLiteral("Kafka Streams API"));
}

// The story is built on the achievement that shares the most words with the
// question, not on the first line of the resume.
TEST(AnswerComposer, StoryPicksTheAchievementClosestToTheQuestion) {
    // The request below carries no references, so the facts can only come from the profile
    // extracted here.
    const auto resume = readResumeFixture(QStringLiteral("03_two_line_title_first.txt"));
    const auto profile = server::resume_profile::extract(resume);
    // Each figure belongs to one achievement, so finding it in the answer shows which one the
    // story was built on.
    const QList<QPair<const char *, const char *>> cases{
        {"Tell me about a time you reduced no-shows with experiments.", "30%"},
        {"Describe a time you ran discovery interviews with users.", "60 clinicians"},
        {"Give me an example of a dashboard you shipped.", "3,000 small businesses"},
    };
    for (const auto &[question, fact] : cases) {
        server::AnswerRequest r;
        r.question = QString::fromUtf8(question);
        r.profile = profile;
        const auto answer = server::AnswerComposer::compose(r);
        EXPECT_TRUE(answer.contains(QString::fromUtf8(fact)))
            << question << ": " << answer.toStdString();
    }
}

// Pressed for the same answer again and again on a resume with little in
// it, the composer runs out of sentences the last two answers did not say;
// it then keeps clear of the last answer only, so each answer still differs
// from the one just given.
TEST(AnswerComposer, AShortResumeAskedTheSameQuestionAgainStillAnswers) {
    // Mixes questions that a resume can answer with ones it says little about, such as a
    // preference or a follow-up.
    const char *questions[] = {
        "Do you prefer working alone or in a team?",
        "Do you have any questions for us?",
        "Can you tell me more about that?",
        "What did you learn from that?",
        "What are your strengths?",
        "What is your biggest weakness?",
        "Tell me about a time you worked under pressure.",
    };
    for (const char *q : questions) {
        SCOPED_TRACE(q);
        // Begins empty for each question, so the only earlier answers are those to the same
        // question.
        QList<server::PastTurn> recent;
        // The first ask has no past and the second has one answer to avoid. From the third on
        // there are at least two, which is where a short resume runs low on fresh sentences.
        for (int ask = 1; ask <= 4; ++ask) {
            server::AnswerRequest r;
            r.question = QString::fromUtf8(q);
            r.profile = oneJobProfile();
            r.references = {{QStringLiteral("resume"), oneJobResumeText()}};
            r.recentTurns = recent;
            const auto answer = server::AnswerComposer::compose(r);
            // Stops the test at the first empty answer, before it can enter the history as a past
            // turn.
            ASSERT_FALSE(answer.isEmpty()) << "ask " << ask;
            // The first ask has no earlier answer, and last() must not be called on an empty list.
            if (!recent.isEmpty()) {
                // Only the answer just before is compared, so returning to an older one is
                // allowed.
                EXPECT_NE(answer, recent.last().answer) << "ask " << ask;
            }
            recent.append({r.question, answer});
        }
    }
}

}  // namespace
}  // namespace servertest
