#include "engine_fixture.h"

#include <QRegularExpression>

using namespace enginetest;

namespace {

const QString kChecking = QStringLiteral("Checking for the rest of the interviewer’s question…");
const QString kListening = QStringLiteral("Listening for the next interview question");

// The top-level member names of a flat JSON object, in the order sent.
QStringList memberOrder(const QByteArray &body) {
    // Matches a quoted name after a brace or comma and before a colon, which relies on compact
    // JSON without spaces. It works on the raw text because the order of the names is what is
    // being checked.
    static const QRegularExpression member(QStringLiteral(R"re([{,]"([^"]+)":)re"));
    QStringList names;
    for (auto it = member.globalMatch(QString::fromUtf8(body)); it.hasNext();)
        names << it.next().captured(1);
    return names;
}

class QuestionFlowTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        answerQuestionsWith([](const ValueMap &body) {
            return ValueMap{{"ok", true},
                            {"shouldAnswer", true},
                            {"isQuestion", true},
                            {"answer", "Answer to " + body.value("text").toString()},
                            {"timeToFirstTokenMs", 420},
                            {"latencyMs", 1250.7}};
        });
        backend.setDefault("POST", "/api/session/turn",
                           ScriptedReply::json(200, ValueMap{{"ok", true}}));
        startEngine();
        statuses.clear();
    }

    // Lets the question buffer release what it holds.
    void flushQuestion() { advance(1400ms); }

    int questionRequests() const { return backend.requestCount("/api/question"); }
    ValueMap questionBody(int index) const {
        return backend.requests("/api/question").at(index).json().toMap();
    }
};

}  // namespace

TEST_F(QuestionFlowTest, TurnsASecondApartBecomeOneQuestionAsked1400msAfterTheLast) {
    say("interviewer", "Tell me about");
    EXPECT_EQ(statuses.last(), kChecking);
    EXPECT_EQ(interviewerTexts.last(), "Tell me about");
    advance(1s);
    say("interviewer", "a project you led");
    EXPECT_EQ(interviewerTexts.last(), "Tell me about a project you led");
    // The second turn restarted the wait: this is 2399 ms after the first turn but only 1399 ms
    // after the second, so nothing may be sent yet.
    advance(1399ms);
    EXPECT_EQ(questionRequests(), 0);
    advance(1ms);
    ASSERT_TRUE(backend.waitForRequests(1, 5s, "/api/question"));
    const ValueMap body = questionBody(0);
    EXPECT_EQ(memberOrder(backend.requests("/api/question").at(0).body),
              (QStringList{"sessionId", "turnId", "text", "speakerRole", "transcriptConfidence"}));
    EXPECT_EQ(body.value("text"), Value("Tell me about a project you led"));
    EXPECT_EQ(body.value("speakerRole"), Value("interviewer"));
    EXPECT_NEAR(body.value("transcriptConfidence").toDouble(), 0.9, 1e-9);
    EXPECT_TRUE(body.value("turnId").toString().startsWith("turn_"));

    ASSERT_TRUE(pumpUntil([&] { return !answers.isEmpty(); }));
    EXPECT_EQ(answers,
              QStringList{
                  "Tell me about a project you led => Answer to Tell me about a project you led"});
    EXPECT_TRUE(statuses.contains("Preparing answer…"));
    EXPECT_EQ(statuses.last(), "Answer ready");
    const ValueMap d = engine->_diagnostics();
    EXPECT_EQ(d.value("lastTimeToFirstTokenMs"), Value(420));
    // The backend's 1250.7 loses its fraction.
    EXPECT_EQ(d.value("lastAnswerLatencyMs"), Value(1250));
}

// A speech service running behind: the silence timer hands out the interim
// text, and the settled recognition of the same speech arrives while the
// question still waits for its continuation.
TEST_F(QuestionFlowTest, SettledRecognitionReplacesTheInterimTextItRevises) {
    auto *socket = speechSocket("interviewer");
    ASSERT_NE(socket, nullptr);
    // Both results carry the start 3.5, which marks them as the same stretch of speech. One flag
    // fills is_final and speech_final alike.
    const auto result = [&](const QString &text, bool isFinal) {
        socket->sendText(
            QStringLiteral(
                R"({"channel":{"alternatives":[{"transcript":"%1"}]},"is_final":%2,"speech_final":%2,"start":3.5})")
                .arg(text, isFinal ? "true" : "false"));
    };
    result("tell me about a project you'll n n the day", false);
    // The text has to arrive over the socket before the clock moves, or the silence timer would
    // have nothing to hand out.
    ASSERT_TRUE(pumpUntil([&] {
        return !interviewerTexts.isEmpty() &&
               interviewerTexts.last() == "tell me about a project you'll n n the day";
    }));
    advance(800ms);
    EXPECT_EQ(statuses.last(), kChecking);
    result("tell me about a project you led and the biggest challenge you faced", true);
    socket->sendText(QStringLiteral(R"({"type":"UtteranceEnd"})"));
    // The second checking status shows that the settled text reached the buffer; the first came
    // from the interim text.
    ASSERT_TRUE(pumpUntil([&] { return countOf(kChecking) == 2; }));
    EXPECT_EQ(interviewerTexts.last(),
              "tell me about a project you led and the biggest challenge you faced");
    flushQuestion();
    ASSERT_TRUE(backend.waitForRequests(1, 5s, "/api/question"));
    EXPECT_EQ(questionBody(0).value("text"),
              Value("tell me about a project you led and the biggest challenge you faced"));
}

TEST_F(QuestionFlowTest, RepeatWithin15SecondsIsDroppedAndAskedAgainLater) {
    const QString question = "How would you design a rate limiter?";
    say("interviewer", question);
    flushQuestion();
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 1; }));

    // The repeat comes 11.4 s after the question was first spoken, 1.4 s of it from the flush,
    // which is inside the 15 s window.
    advance(10s);
    say("interviewer", question);
    flushQuestion();
    EXPECT_EQ(interviewerTexts.last(), "");
    EXPECT_EQ(statuses.last(), kListening);
    EXPECT_EQ(questionRequests(), 1);

    // This is 16 s after the dropped repeat was flushed, so the window is past even if counted
    // from the repeat.
    advance(16s);
    say("interviewer", question);
    flushQuestion();
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(questionRequests(), 2);
}

TEST_F(QuestionFlowTest, QueuedQuestionGrowsUnderItsTurnId) {
    // Holds only the first question; the next request falls back to the default reply.
    backend.enqueue("POST", "/api/question", ScriptedReply::hold());
    say("interviewer", "What is dependency injection?");
    flushQuestion();
    ASSERT_TRUE(backend.waitForRequests(1, 5s, "/api/question"));

    say("interviewer", "Walk me through the architecture of");
    flushQuestion();
    // Turn ids are built from the clock, which stands still between advances, so the id can be
    // worked out here, right after the question was queued.
    const QString queuedTurn =
        QStringLiteral("turn_%1").arg(clock.now().time_since_epoch().count());
    // The buffer has already let go of the first part, so the next words have to extend the queued
    // question.
    advance(2s);
    say("interviewer", "the payments service you built");
    flushQuestion();
    EXPECT_EQ(statuses.last(), "Updating the interviewer’s question…");
    EXPECT_EQ(interviewerTexts.last(),
              "Walk me through the architecture of the payments service you built");
    EXPECT_EQ(questionRequests(), 1) << "one question at a time";

    ASSERT_TRUE(backend.releaseHeld(
        ScriptedReply::json(200, ValueMap{{"ok", true}, {"answer", "DI answer"}})));
    // The queued question goes out only once the first has its reply.
    ASSERT_TRUE(backend.waitForRequests(2, 5s, "/api/question"));
    const ValueMap second = questionBody(1);
    EXPECT_EQ(second.value("text"),
              Value("Walk me through the architecture of the payments service you built"));
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[0], "What is dependency injection? => DI answer");

    // The extension kept the turn id the question had when it was first queued.
    EXPECT_EQ(second.value("turnId").toString(), queuedTurn);
}

TEST_F(QuestionFlowTest, LiveDeltasReachTheOwnerOnlyForTheQuestionBeingAnswered) {
    backend.enqueue("POST", "/api/question", ScriptedReply::hold());
    say("interviewer", "Why do you want this role?");
    flushQuestion();
    ASSERT_TRUE(backend.waitForRequests(1, 5s, "/api/question"));
    // Deltas are matched by turn id, so the test takes the one the engine sent.
    const QString turnId = questionBody(0).value("turnId").toString();

    auto *live = backend.webSockets("/api/live/").last();
    const auto delta = [](const QString &turn, int sequence, const QString &answer) {
        return QStringLiteral(
                   R"({"type":"answer_delta","turnId":"%1","sequence":%2,"question":"Why this role?","answer":"%3"})")
            .arg(turn)
            .arg(sequence)
            .arg(answer);
    };
    // Of these four deltas, the one for another turn and the blank one are dropped.
    live->sendText(delta("turn_other", 1, "wrong question"));
    live->sendText(delta(turnId, 1, "   "));
    live->sendText(delta(turnId, 2, "Because"));
    live->sendText(delta(turnId, 3, "Because the team ships"));
    ASSERT_TRUE(pumpUntil([&] { return deltas.size() == 2; }));
    // Gives a wrongly accepted delta time to appear before the exact comparison.
    pumpFor(20ms);
    EXPECT_EQ(deltas, (QStringList{"Why this role? => Because",
                                   "Why this role? => Because the team ships"}));

    ASSERT_TRUE(backend.releaseHeld(ScriptedReply::json(
        200, ValueMap{{"ok", true}, {"answer", "Because the team ships fast."}})));
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 1; }));
    // Its turn id and next sequence number fit, so only the finished answer can be the reason to
    // drop it.
    live->sendText(delta(turnId, 4, "late delta"));
    pumpFor(30ms);
    EXPECT_EQ(deltas.size(), 2) << "no delta once the question is answered";
}

TEST_F(QuestionFlowTest, BackendJudgementsThatProduceNoAnswer) {
    struct Case {
        const char *name;
        ValueMap reply;
        QString status;
        bool error;
    };
    // The first three replies are refusals: the engine goes back to listening without an error,
    // even when an answer text comes along. The last three are failures, including a latency of
    // the wrong type next to a usable answer.
    const std::vector<Case> cases = {
        {"not to be answered", ValueMap{{"ok", true}, {"shouldAnswer", false}, {"answer", "x"}},
         kListening, false},
        {"not a question", ValueMap{{"ok", true}, {"isQuestion", false}}, kListening, false},
        {"duplicate with an answer", ValueMap{{"ok", true}, {"duplicate", true}, {"answer", "x"}},
         kListening, false},
        {"empty answer", ValueMap{{"ok", true}, {"answer", "  "}},
         "Listening — answer generation failed", true},
        {"error reply", ValueMap{{"ok", false}, {"error", "model overloaded"}},
         "Listening — answer generation failed", true},
        {"latency as text", ValueMap{{"ok", true}, {"answer", "x"}, {"latencyMs", "12"}},
         "Listening — answer generation failed", true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        backend.enqueue("POST", "/api/question", ScriptedReply::json(200, c.reply));
        errors.clear();
        // The running number makes each question new, so the repeat check does not drop it.
        say("interviewer",
            QStringLiteral("Question number %1 about distributed systems design?").arg(++n));
        flushQuestion();
        ASSERT_TRUE(pumpUntil([&] { return statuses.last() == c.status; }));
        // Answers are not cleared between cases, so this covers the earlier ones too.
        EXPECT_TRUE(answers.isEmpty());
        EXPECT_EQ(!errors.isEmpty(), c.error);
        if (!c.error) {
            EXPECT_EQ(interviewerTexts.last(), "");
        }
        advance(20s);  // beyond the repeat window
    }
}

TEST_F(QuestionFlowTest, ErrorStatusReplyCarriesTheBackendText) {
    backend.enqueue("POST", "/api/question",
                    ScriptedReply::json(500, ValueMap{{"error", "model overloaded"}}));
    say("interviewer", "What is your greatest strength?");
    flushQuestion();
    ASSERT_TRUE(pumpUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors.last(), "Bad state: model overloaded");
}

TEST_F(QuestionFlowTest, LatencyFallsBackToTheTimeSinceTheQuestionWasQueued) {
    // Figures without an integer form count as absent.
    const std::vector<ValueMap> replies = {
        ValueMap{{"ok", true}, {"answer", "I listened."}},
        ValueMap{{"ok", true},
                 {"answer", "I listened."},
                 {"latencyMs", 1e30},
                 {"timeToFirstTokenMs", -1e30}},
    };
    int n = 0;
    for (const ValueMap &reply : replies) {
        SCOPED_TRACE(n);
        backend.enqueue("POST", "/api/question", ScriptedReply::hold());
        say("interviewer", QStringLiteral("Describe conflict number %1 you resolved?").arg(++n));
        flushQuestion();
        ASSERT_TRUE(backend.waitForRequests(n, 5s, "/api/question"));
        // The clock moves only here between queueing and reply, so the fallback latency is exactly
        // 2345 ms. In the second reply 1e30 fits no integer and is treated like a missing figure.
        advance(2345ms);
        ASSERT_TRUE(backend.releaseHeld(ScriptedReply::json(200, reply)));
        ASSERT_TRUE(pumpUntil([&] { return answers.size() == n; }));
        EXPECT_EQ(engine->_diagnostics().value("lastAnswerLatencyMs"), Value(2345));
        // Time to first token has no fallback and stays null.
        EXPECT_TRUE(engine->_diagnostics().value("lastTimeToFirstTokenMs").isNull());
        advance(20s);  // beyond the repeat window
    }
}

TEST_F(QuestionFlowTest, CandidateSentenceIsRecordedOncePerSession) {
    say("candidate", "I led the payments migration.");
    // Differs from the first only in spacing and the final full stop, so it counts as the same
    // sentence and is not sent.
    say("candidate", "I  led the payments migration");
    say("candidate", "It took six months.");
    ASSERT_TRUE(backend.waitForRequests(2, 5s, "/api/session/turn"));
    pumpFor(30ms);
    const auto recorded = backend.requests("/api/session/turn");
    ASSERT_EQ(recorded.size(), 2);
    const ValueMap first = recorded[0].json().toMap();
    EXPECT_EQ(memberOrder(recorded[0].body),
              (QStringList{"sessionId", "turnId", "speaker", "text"}));
    EXPECT_EQ(first.value("speaker"), Value("candidate"));
    EXPECT_EQ(first.value("text"), Value("I led the payments migration."));
    EXPECT_NE(first.value("turnId"), recorded[1].json().toMap().value("turnId"))
        << "turn ids are unique";
    EXPECT_EQ(questionRequests(), 0) << "candidate turns are never answered";
    EXPECT_EQ(candidateTexts.first(), "I led the payments migration.");
}

TEST_F(QuestionFlowTest, PauseIgnoresALateAnswerButReportsALateTimeOut) {
    backend.enqueue("POST", "/api/question", ScriptedReply::hold());
    say("interviewer", "What motivates you at work?");
    flushQuestion();
    ASSERT_TRUE(backend.waitForRequests(1, 5s, "/api/question"));
    await(engine->pause());
    statuses.clear();
    ASSERT_TRUE(backend.releaseHeld(
        ScriptedReply::json(200, ValueMap{{"ok", true}, {"answer", "Impact."}})));
    // An answer that must not appear cannot be waited for, so events are pumped for a fixed time.
    pumpFor(50ms);
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_TRUE(statuses.isEmpty()) << statuses.join(" | ").toStdString();

    await(engine->resume());
    // One held reply for the first attempt and one for its retry, so both run into the time limit.
    backend.enqueue("POST", "/api/question", ScriptedReply::hold());
    backend.enqueue("POST", "/api/question", ScriptedReply::hold());
    say("interviewer", "Where do you see yourself in five years?");
    flushQuestion();
    ASSERT_TRUE(backend.waitForRequests(2, 5s, "/api/question"));
    await(engine->pause());
    statuses.clear();
    errors.clear();
    advance(35s);  // first attempt times out
    advance(250ms);
    // One request from before the first pause plus two attempts make three. The retry has to
    // arrive before the clock moves again, because its own 35 s start then.
    ASSERT_TRUE(backend.waitForRequests(3, 5s, "/api/question"));
    advance(35s);  // and so does the retry
    ASSERT_TRUE(pumpUntil([&] { return !errors.isEmpty(); }));
    EXPECT_TRUE(errors.last().startsWith("TimeoutException")) << errors.last().toStdString();
    // The whole list is compared: the failure is the only status reported while paused.
    EXPECT_EQ(statuses, QStringList{"Listening — answer generation failed"});
    EXPECT_TRUE(answers.isEmpty());
}
