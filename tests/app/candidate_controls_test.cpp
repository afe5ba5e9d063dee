// The engine's side of the candidate's controls: answer now on the
// interviewer's latest words, typed questions, "Not a question", and the
// sources that come with an answer.
#include "engine_fixture.h"

using namespace enginetest;

namespace {

// Sources as the service returns them: a list holding one map. For kind "resume" the engine names
// neither the file nor the line, so this entry reaches the candidate as "From your resume: Store
// Manager, 2019–present".
const Value kResumeSource = ValueList{ValueMap{{"document", "dana-cv.docx"},
                                               {"kind", "resume"},
                                               {"line", 4},
                                               {"text", "Store Manager, 2019–present"}}};

// Every test here begins with a running engine whose judge rejects heard turns. The handlers set
// in SetUp take a snapshot of shownAnswer() with each hand-over, so shown[i] belongs to answers[i]
// and shownDeltas[i] to deltas[i].
class CandidateControlsEngineTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The judge rejects what it hears; asked for by the candidate, a turn
        // is answered.
        answerQuestionsWith([](const ValueMap &body) {
            // The presence of the key decides, not its value. A heard turn carries no trigger and
            // gets shouldAnswer false with an empty answer; "typed" and "answer_now" both get
            // "Answer to " plus the text sent.
            const bool asked = body.contains("trigger");
            return ValueMap{
                {"ok", true},
                {"shouldAnswer", asked},
                {"isQuestion", false},
                {"question", body.value("text")},
                {"answer", asked ? "Answer to " + body.value("text").toString() : QString()},
                {"sources", kResumeSource}};
        });
        backend.setDefault("POST", "/api/question/not-a-question",
                           ScriptedReply::json(200, ValueMap{{"ok", true}, {"recorded", true}}));
        // shownAnswer() is read inside the callback, because a later turn may change it before the
        // test looks. The handler also fills answers, which the tests wait on.
        engine->onAnswer = [this](const QString &q, const QString &a) {
            answers << q + " => " + a;
            shown.push_back(engine->shownAnswer());
        };
        engine->onAnswerDelta = [this](const QString &q, const QString &a) {
            deltas << q + " => " + a;
            shownDeltas.push_back(engine->shownAnswer());
        };
        // Comes last, so the scripted replies and both handlers are in place before the engine can
        // send or report anything.
        startEngine();
    }

    // Recognised words the interviewer is still saying: no utterance end yet.
    void hearing(const QString &text) {
        // Counted before sending, so that the wait below ends on this text and not on one
        // recognised earlier.
        const auto before = interviewerTexts.size();
        speechSocket("interviewer")
            ->sendText(
                QStringLiteral(
                    R"({"channel":{"alternatives":[{"transcript":"%1","confidence":0.8}]},"is_final":false,"speech_final":false})")
                    .arg(text));
        // A failed ASSERT leaves only this helper, not the test that called it; the test then runs
        // on with the failure recorded.
        ASSERT_TRUE(pumpUntil([&] { return interviewerTexts.size() > before; }));
    }
    // A finished turn, asked (and rejected) once the question buffer lets it go.
    void heardAndJudged(const QString &text) {
        // The listening line returns once a rejected turn is done with. One more of them than
        // before therefore means that the judge's reply has arrived and been handled, not merely
        // that the request was sent.
        const int listened = countOf(kListening);
        say("interviewer", text);
        advance(1400ms);
        ASSERT_TRUE(pumpUntil([&] { return countOf(kListening) > listened; }));
    }
    // A typed question whose answer the service holds back; its turn id.
    QString askTypedAndHold(const QString &text) {
        // The count before asking is also the index of the new request: with one request made so
        // far, the typed one is questionBody(1). The hold is queued before asking, or the default
        // reply would answer at once. The checks are EXPECT because ASSERT cannot be used in a
        // function that returns a value.
        const int before = questionRequests();
        backend.enqueue("POST", "/api/question", ScriptedReply::hold());
        EXPECT_TRUE(engine->askTyped(text));
        EXPECT_TRUE(backend.waitForRequests(before + 1, 5s, "/api/question"));
        return questionBody(before).value("turnId").toString();
    }
    LoopbackWebSocket *liveSocket() const { return backend.webSockets("/api/live/").last(); }
    int questionRequests() const { return backend.requestCount("/api/question"); }
    ValueMap questionBody(int index) const {
        return backend.requests("/api/question").at(index).json().toMap();
    }
    // The text goes into the JSON unescaped, so it must hold no quotes or backslashes. What is
    // passed as extra follows the answer directly and has to bring its own leading comma. Both are
    // filled in by one arg call, so a percent sign followed by a digit in the answer is not taken
    // for a placeholder.
    QString liveDelta(const QString &turnId, int sequence, const QString &answer,
                      const QString &extra = {}) const {
        return QStringLiteral(
                   R"({"type":"answer_delta","turnId":"%1","sequence":%2,"question":"Q","answer":"%3"%4})")
            .arg(turnId)
            .arg(sequence)
            .arg(answer, extra);
    }

    static inline const QString kListening =
        QStringLiteral("Listening for the next interview question");
    std::vector<InterviewAnswerQueue::ShownAnswer> shown;
    std::vector<InterviewAnswerQueue::ShownAnswer> shownDeltas;
};

}  // namespace

TEST_F(CandidateControlsEngineTest, AnswerNowAsksTheFinishedTurnTheJudgeRejectedUnderItsOwnId) {
    heardAndJudged("we moved the whole warehouse to a new system last year");
    ASSERT_EQ(questionRequests(), 1);
    EXPECT_TRUE(answers.isEmpty());
    const ValueMap judged = questionBody(0);
    EXPECT_FALSE(judged.contains("trigger")) << "a heard turn is the judge's to decide";

    ASSERT_TRUE(engine->answerNow());
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 1; }));
    const ValueMap asked = questionBody(1);
    EXPECT_EQ(asked.value("trigger"), Value("answer_now"));
    // Answer now reuses the id of the judged turn, which is what lets the service tell a second
    // press from a new question.
    EXPECT_EQ(asked.value("turnId"), judged.value("turnId"));
    EXPECT_EQ(asked.value("text"), judged.value("text"));
    EXPECT_EQ(asked.value("speakerRole"), Value("interviewer"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].typed);
    EXPECT_EQ(shown[0].sources, QStringList{"From your resume: Store Manager, 2019–present"});

    // Pressed again: the same turn, which the service refuses as a repeat.
    ASSERT_TRUE(engine->answerNow());
    // Three requests in all: the judged turn, the first press and this repeat.
    ASSERT_TRUE(backend.waitForRequests(3, 5s, "/api/question"));
    EXPECT_EQ(questionBody(2).value("turnId"), judged.value("turnId"));
}

// Words sent early must be remembered: when the same text arrives as a finished turn, it would
// otherwise go to the judge as a second request.
TEST_F(CandidateControlsEngineTest, AnswerNowSendsTheWordsHeardSoFarAndNotAgainWhenTheyFinish) {
    hearing("so the whole budget was yours");
    ASSERT_TRUE(engine->answerNow());
    ASSERT_TRUE(backend.waitForRequests(1, 5s, "/api/question"));
    const ValueMap asked = questionBody(0);
    EXPECT_EQ(asked.value("text"), Value("so the whole budget was yours"));
    EXPECT_EQ(asked.value("trigger"), Value("answer_now"));
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 1; }));

    // The interviewer finishes the same words: not a question of its own.
    say("interviewer", "so the whole budget was yours");
    advance(1400ms);
    // The absence of a request cannot be waited for, so the loop runs a little longer to let a
    // wrong one arrive.
    pumpFor(50ms);
    EXPECT_EQ(questionRequests(), 1);
}

TEST_F(CandidateControlsEngineTest, AnswerNowNeedsInterviewerSpeechInTheLastMinute) {
    EXPECT_FALSE(engine->answerNow()) << "nothing heard yet";
    heardAndJudged("right so that was the first part of the day");
    // With the 1.4 s spent in the helper, the words are now 62.4 s old.
    advance(61s);
    EXPECT_FALSE(engine->answerNow()) << "heard more than a minute ago";
    heardAndJudged("and then the second part of the day");
    advance(58s);  // 59.4 s since the words were heard, the question buffer's wait included
    EXPECT_TRUE(engine->answerNow()) << "heard within the minute";
    // Two judged turns and one press make three; the two refused presses sent nothing.
    ASSERT_TRUE(backend.waitForRequests(3, 5s, "/api/question"));
    EXPECT_EQ(questionBody(2).value("text"), questionBody(1).value("text"));
}

TEST_F(CandidateControlsEngineTest, ATypedQuestionIsAskedAsTypedAndLeavesTheInterviewerLineAlone) {
    EXPECT_FALSE(engine->askTyped("   "));
    const auto interviewerBefore = interviewerTexts;
    // Outer spaces are trimmed and the double space inside becomes one before the text is sent.
    ASSERT_TRUE(engine->askTyped("  how should I  describe my gap year "));
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 1; }));
    const ValueMap asked = questionBody(0);
    EXPECT_EQ(asked.value("trigger"), Value("typed"));
    EXPECT_EQ(asked.value("text"), Value("how should I describe my gap year"));
    EXPECT_FALSE(asked.contains("speakerRole")) << "typed words are not the interviewer's";
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].typed);
    EXPECT_EQ(interviewerTexts, interviewerBefore);
}

TEST_F(CandidateControlsEngineTest, DismissingDropsTheStreamAndTheAnswerAndTellsTheService) {
    EXPECT_FALSE(engine->dismissAnswer()) << "no answer to dismiss";
    const QString turnId = askTypedAndHold("what do I say about salary");
    auto *live = liveSocket();
    live->sendText(liveDelta(turnId, 1, "Say"));
    // The first update puts an answer on show, which gives the dismissal something to act on.
    ASSERT_TRUE(pumpUntil([&] { return deltas.size() == 1; }));
    ASSERT_EQ(shownDeltas.size(), 1u);
    EXPECT_TRUE(shownDeltas[0].typed);
    EXPECT_EQ(shownDeltas[0].turnId, turnId);

    ASSERT_TRUE(engine->dismissAnswer());
    ASSERT_TRUE(backend.waitForRequests(1, 5s, "/api/question/not-a-question"));
    const ValueMap report = backend.requests("/api/question/not-a-question").at(0).json().toMap();
    EXPECT_EQ(report.value("turnId"), Value(turnId));
    EXPECT_EQ(report.value("sessionId"), Value("sess_1"));

    // The dismissed turn can still come back by two routes, a later live update and the held
    // reply. Both are sent after the dismissal, and both must be dropped.
    live->sendText(liveDelta(turnId, 2, "Say a range"));
    ASSERT_TRUE(backend.releaseHeld(ScriptedReply::json(
        200, ValueMap{{"ok", true}, {"shouldAnswer", true}, {"answer", "Say a range."}})));
    ASSERT_TRUE(pumpUntil([&] { return countOf(kListening) >= 2; }));
    pumpFor(30ms);
    EXPECT_EQ(deltas.size(), 1) << "no update after the dismissal";
    EXPECT_TRUE(answers.isEmpty()) << "the dismissed answer is not handed on";

    // The next question is shown as usual.
    ASSERT_TRUE(engine->askTyped("and the notice period"));
    // The dismissal holds for one turn only; the next one gets through to the answer handler.
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 1; }));
}

TEST_F(CandidateControlsEngineTest, TheLastLiveUpdateCarriesTheSources) {
    const QString turnId = askTypedAndHold("what did I do at the store");
    auto *live = liveSocket();
    live->sendText(liveDelta(turnId, 1, "I ran"));
    live->sendText(liveDelta(
        turnId, 2, "I ran the store",
        QStringLiteral(
            R"(,"sources":[{"document":"notes.pdf","kind":"reference","text":"Opened the second site"},{"kind":"resume","text":""},"odd"])")));
    ASSERT_TRUE(pumpUntil([&] { return deltas.size() == 2; }));
    EXPECT_TRUE(shownDeltas[0].sources.isEmpty());
    // Of three entries one line remains: the entry with empty text and the bare string are
    // skipped. A kind other than resume is named by its document.
    EXPECT_EQ(shownDeltas[1].sources, QStringList{"From notes.pdf: Opened the second site"});
    // The held request gets its reply, so the turn completes before the engine is torn down.
    ASSERT_TRUE(backend.releaseHeld(
        ScriptedReply::json(200, ValueMap{{"ok", true}, {"answer", "I ran the store."}})));
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 1; }));
}
