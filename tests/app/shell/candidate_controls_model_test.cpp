// The session model's side of the candidate's controls over a running
// engine and the loopback backend: answer now, typed questions, "Not a
// question", and the last interview read, saved and cleared.

#include "shell_fixture.h"

#include "src/screens/interview_session_model.h"
#include "support/fake_file_channel.h"
#include "support/loopback_backend.h"
#include "support/virtual_clock.h"

using shelltest::ShellHarness;
using testsupport::LoopbackBackend;
using testsupport::ScriptedReply;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

namespace {

// The tests act on the session model as the screen would and read back both its state and the
// requests the backend received. SetUp scripts the replies before it opens the harness, because
// opening already reads the last interview. A test that needs a live session calls run, which
// starts the engine and then tells the model. Later steps replace a default reply to change what
// the next read finds. This start time is shared by the scripted reply and the check on it, and is
// in UTC.
const QString kStartedAt = QStringLiteral("2027-01-04T12:30:00.000Z");

// The latest-session reply of a recorded interview: one heard question, one
// typed, the first with the resume line its answer drew on.
ValueMap recordedInterview() {
    // The second line of the first answer starts with "#", which Markdown would turn into a
    // heading if saved as it stands. The second exchange has an empty source list, so the saved
    // text must have no quoted line there.
    return ValueMap{
        {"ok", true},
        {"session",
         ValueMap{{"id", "sess_done"},
                  {"status", "ended"},
                  {"startedAt", kStartedAt},
                  {"durationSeconds", 1510},
                  {"exchanges",
                   ValueList{ValueMap{{"question", "Tell me about the store."},
                                      {"answer", "I ran it for five years.\n# of staff: 12"},
                                      {"typed", false},
                                      {"sources", ValueList{ValueMap{
                                                      {"document", "cv.docx"},
                                                      {"kind", "resume"},
                                                      {"text", "Store Manager, 2019–present"}}}}},
                             ValueMap{{"question", "How do I answer the salary question?"},
                                      {"answer", "Give a range."},
                                      {"typed", true},
                                      {"sources", ValueList{}}}}}}}};
}

class CandidateControlsModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(backend.start());
        // The shared session replies are set first, then those that these tests depend on.
        shelltest::scriptSessionBackend(backend);
        backend.setDefault("GET", QStringLiteral("/api/session/latest"),
                           ScriptedReply::json(200, recordedInterview()));
        // Built for each request, because the reply has to repeat the question that was typed. A
        // fixed reply would put the same question in the history whatever was asked.
        backend.setDefault(
            "POST", QStringLiteral("/api/question"),
            ScriptedReply::dynamic([](const testsupport::RecordedRequest &r) {
                const ValueMap body = r.json().toMap();
                return ScriptedReply::json(
                    200, ValueMap{{"ok", true},
                                  {"shouldAnswer", true},
                                  {"question", body.value("text")},
                                  {"answer", "An answer."},
                                  {"sources", ValueList{ValueMap{{"kind", "resume"},
                                                                 {"text", "Team lead, 2021"}}}}});
            }));
        backend.setDefault("POST", QStringLiteral("/api/question/not-a-question"),
                           ScriptedReply::json(200, ValueMap{{"ok", true}}));
        // The harness takes the backend's address, so the backend must have started.
        harness.emplace(clock, backend.apiBase(), QStringLiteral("token-1"));
        harness->open();
    }
    void TearDown() override { harness.reset(); }

    // The engine must be running before the model enters the session, and both get the same
    // session id. Tests that leave this out see the model with no session.
    void run() {
        testsupport::await(model().engine().start(QString(), QStringLiteral("sess_abcdef"),
                                                  QStringLiteral("token-1"),
                                                  QStringLiteral("en-US")));
        model().enterRunningSession(QStringLiteral("sess_abcdef"));
        harness->settle();
    }
    InterviewSessionModel &model() { return harness->model(); }

    testsupport::VirtualClock clock;
    LoopbackBackend backend;
    std::optional<ShellHarness> harness;
};

}  // namespace

TEST_F(CandidateControlsModelTest, AnswerNowWithNothingHeardSaysSoUntilTheNextAsk) {
    model().answerNow();
    EXPECT_FALSE(model().controlNotice()) << "no session runs: nothing to say";
    run();
    ASSERT_TRUE(model().canAskManually());
    model().answerNow();
    EXPECT_EQ(model().controlNotice(), QStringLiteral("Nothing heard from the interviewer yet"));
    // With nothing heard there is no text to send, so the notice comes from the model without
    // asking the service.
    EXPECT_EQ(backend.requestCount(QStringLiteral("/api/question")), 0);
    model().askTyped(QStringLiteral("What should I ask them?"));
    // Checked without waiting: asking clears the notice at once, before any reply.
    EXPECT_FALSE(model().controlNotice());
}

TEST_F(CandidateControlsModelTest, ATypedQuestionShowsAtOnceAndJoinsTheHistoryMarkedTyped) {
    run();
    model().askTyped(QStringLiteral("  What should I   ask them? "));
    // The reply has not been waited for, so this is the question as the model shows it while the
    // answer is still due.
    EXPECT_EQ(model().displayedQuestion(), QStringLiteral("What should I ask them?"));
    EXPECT_TRUE(model().displayedTyped());
    ASSERT_TRUE(harness->waitFor([&] { return model().history().size() == 1; }));
    const auto &exchange = model().history().first();
    EXPECT_TRUE(exchange.typed);
    // The source's kind chooses the opening words and its text follows, so "resume" and "Team
    // lead, 2021" make one line.
    EXPECT_EQ(exchange.sources, QStringList{QStringLiteral("From your resume: Team lead, 2021")});
    EXPECT_EQ(model().displayedSources(), exchange.sources);
    EXPECT_TRUE(model().displayedTyped());
    // The request says how the question came about.
    EXPECT_EQ(backend.requests(QStringLiteral("/api/question")).at(0).json()["trigger"],
              Value("typed"));
}

TEST_F(CandidateControlsModelTest, NotAQuestionTakesTheAnswerOffTheCardAndOutOfTheHistory) {
    run();
    model().askTyped(QStringLiteral("Is this a question?"));
    // The answer must have reached the history first, or there would be nothing to take out.
    ASSERT_TRUE(harness->waitFor([&] { return model().history().size() == 1; }));
    model().dismissLiveAnswer();
    // These checks follow without a wait, so the model removes the answer itself and does not hold
    // it until the service confirms. The report to the service is waited for at the end.
    EXPECT_TRUE(model().history().isEmpty());
    EXPECT_TRUE(model().displayedQuestion().isEmpty());
    EXPECT_TRUE(model().displayedAnswer().isEmpty());
    EXPECT_TRUE(model().displayedSources().isEmpty());
    EXPECT_FALSE(model().displayedTyped());
    ASSERT_TRUE(backend.waitForRequests(1, std::chrono::seconds(5),
                                        QStringLiteral("/api/question/not-a-question")));
}

TEST_F(CandidateControlsModelTest, TheLastInterviewIsReadAtStartSavedAsMarkdownAndCleared) {
    // Read when the screen was made, from the recorded session.
    ASSERT_TRUE(harness->waitFor([&] { return model().lastInterview().has_value(); }));
    const auto &last = *model().lastInterview();
    EXPECT_EQ(last.sessionId, QStringLiteral("sess_done"));
    // Compares moments in time, so the zone of the test machine does not matter.
    EXPECT_EQ(last.startedAt, QDateTime::fromString(kStartedAt, Qt::ISODateWithMs));
    EXPECT_EQ(last.durationSeconds, 1510);
    // Stops the test on a wrong count, since the lines below index into the list.
    ASSERT_EQ(last.exchanges.size(), 2);
    EXPECT_EQ(last.exchanges[0].sources,
              QStringList{QStringLiteral("From your resume: Store Manager, 2019–present")});
    EXPECT_TRUE(last.exchanges[1].typed);

    // The saved text and the file name use local time, so both expectations are worked out here
    // instead of written down. The start is 12:30 UTC, which in a zone twelve hours ahead is
    // already half past midnight on the next day.
    const QDateTime local = last.startedAt.toLocalTime();
    // 1510 seconds are 25 times 60 plus 10, hence "25m 10s". The line break inside the answer
    // becomes two spaces and a newline, which Markdown keeps as a break, and the "#" after it gets
    // a backslash. The C locale gives English month names on any machine.
    const QString expected =
        QStringLiteral(
            "# Interview of %1\n\n"
            "Started %2 · Length 25m 10s\n\n"
            "## Question 1\n\n"
            "**Q:** Tell me about the store.\n\n"
            "**A:** I ran it for five years.  \n\\# of staff: 12\n\n"
            "> From your resume: Store Manager, 2019–present\n\n"
            "## Question 2 (typed)\n\n"
            "**Q:** How do I answer the salary question?\n\n"
            "**A:** Give a range.\n")
            .arg(QLocale::c().toString(local.date(), QStringLiteral("d MMMM yyyy")),
                 local.toString(QStringLiteral("HH:mm")));
    EXPECT_EQ(InterviewSessionModel::lastInterviewMarkdown(last), expected);

    testsupport::FakeFileChannel files(harness->hostEnd());
    files.saveAs(QStringLiteral("/tmp/interview.md"));
    testsupport::await(model().saveLastInterview());
    ASSERT_EQ(files.saves.size(), 1);
    // The file must hold exactly the text that the static function makes.
    EXPECT_EQ(files.saves[0]["content"], Value(expected));
    EXPECT_EQ(files.saves[0]["fileName"],
              Value(QStringLiteral("velquor-interview-") + local.date().toString(Qt::ISODate) +
                    QStringLiteral(".md")));
    EXPECT_EQ(model().status(), QStringLiteral("Interview saved"));

    model().clearLastInterview();
    EXPECT_FALSE(model().lastInterview());
    // Clearing takes the card away here but not the recorded session, so a new read brings it
    // back.
    testsupport::await(model().loadLastInterview());
    ASSERT_TRUE(model().lastInterview());
    // The privacy actions' clearing takes it too.
    model().clearInterviewHistory();
    EXPECT_FALSE(model().lastInterview());
}

TEST_F(CandidateControlsModelTest, AnEndedSessionIsReadAgainAndNoneOrAFailureShowsNoCard) {
    // Lets the first read finish, so that it cannot arrive late and put a card back after the
    // session ends.
    ASSERT_TRUE(harness->waitFor([&] { return model().lastInterview().has_value(); }));
    run();
    // Set before the session ends, because ending it triggers the read that should find nothing.
    backend.setDefault("GET", QStringLiteral("/api/session/latest"),
                       ScriptedReply::json(200, ValueMap{{"ok", true}, {"session", nullptr}}));
    testsupport::await(model()._endSession());
    // A good reply with a null session empties the card, unlike the failed read further down.
    EXPECT_FALSE(model().lastInterview()) << "read again once the session ended";

    backend.setDefault("GET", QStringLiteral("/api/session/latest"),
                       ScriptedReply::json(200, recordedInterview()));
    // Puts a card back, so that there is something for the failed read to keep.
    testsupport::await(model().loadLastInterview());
    ASSERT_TRUE(model().lastInterview());
    backend.setDefault("GET", QStringLiteral("/api/session/latest"),
                       ScriptedReply::json(500, ValueMap{{"error", "down"}}));
    // Clears what earlier steps may have left, so an error seen afterwards can come only from this
    // read.
    model().setError(std::nullopt);
    testsupport::await(model().loadLastInterview());
    EXPECT_TRUE(model().lastInterview()) << "a failed read keeps what is shown";
    EXPECT_FALSE(model().error()) << "the card is no reason to bother the user";
}
