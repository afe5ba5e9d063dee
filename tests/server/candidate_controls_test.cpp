// The candidate's own controls on the question route: answer now, typed
// questions, "Not a question", and the review of the latest interview.
#include "server_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace servertest {
namespace {

using namespace std::chrono_literals;

// Said by an interviewer, phrased as a statement: the judge lets it pass.
const QString kStatement = QStringLiteral("we moved the whole warehouse to a new system last year");
// The counterpart of the statement above: the judge lets this one be answered without any trigger.
const QString kQuestion = QStringLiteral("Tell me about a time you improved a data pipeline.");

class CandidateControlsTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        user_ = signIn(QStringLiteral("controls@example.com"));
        // The session has a resume behind it, which the review test relies on when it expects the
        // first source of an answer to be of kind "resume".
        session_ = startResumeSession(user_);
    }

    // An empty trigger is left out of the body altogether, so the default call is that of a client
    // that doesn't know the field, not one that sends an empty value.
    HttpResult ask(const QString &turnId, const QString &text, const QString &trigger = {}) {
        QJsonObject body{{"sessionId", session_}, {"turnId", turnId}, {"text", text}};
        if (!trigger.isEmpty()) body.insert(QStringLiteral("trigger"), trigger);
        return post(QStringLiteral("/api/question"), body, user_.accessToken);
    }
    // The session is the fixture user's whichever token is sent, so passing another user tries to
    // dismiss a turn in a session that isn't theirs.
    HttpResult dismiss(const QString &turnId, const SignedIn *as = nullptr) {
        return post(QStringLiteral("/api/question/not-a-question"),
                    {{"sessionId", session_}, {"turnId", turnId}}, (as ? *as : user_).accessToken);
    }
    QJsonObject latest() {
        const auto reply = get(QStringLiteral("/api/session/latest"), user_.accessToken);
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. After a failure, or when the session is null, callers get an empty
        // object.
        EXPECT_EQ(reply.status, 200) << reply.body.constData();
        return reply.json.value(QStringLiteral("session")).toObject();
    }
    // A repeated turn can carry its earlier answer too, so this doesn't show that the answer is
    // new; tests that care check duplicate() as well.
    static bool answered(const HttpResult &reply) {
        return reply.status == 200 && reply.json.value(QStringLiteral("shouldAnswer")).toBool() &&
               !reply.json.value(QStringLiteral("answer")).toString().isEmpty();
    }
    // A reply without the field counts as not a duplicate.
    static bool duplicate(const HttpResult &reply) {
        return reply.json.value(QStringLiteral("duplicate")).toBool();
    }

    SignedIn user_;
    QString session_;
};

TEST_F(CandidateControlsTest, AnswerNowOverrulesTheJudgeButNotARepeatOfTheSameTurn) {
    // A client that sends no trigger keeps the judge's say.
    const auto judged = ask(QStringLiteral("t1"), kStatement);
    ASSERT_EQ(judged.status, 200) << judged.body.constData();
    ASSERT_FALSE(judged.json.value(QStringLiteral("shouldAnswer")).toBool())
        << "the statement must be one the judge rejects for this test to mean anything";

    const auto forced = ask(QStringLiteral("t1"), kStatement, QStringLiteral("answer_now"));
    // The judge's refusal of t1 left no answer behind, so the same turn can still be answered and
    // isn't a duplicate. The judge's own verdict is still reported: isQuestion stays false
    // although an answer was given.
    EXPECT_TRUE(answered(forced)) << forced.body.constData();
    EXPECT_FALSE(duplicate(forced));
    EXPECT_FALSE(forced.json.value(QStringLiteral("isQuestion")).toBool());

    const auto again = ask(QStringLiteral("t1"), kStatement, QStringLiteral("answer_now"));
    EXPECT_TRUE(duplicate(again)) << again.body.constData();
    // The repeat returns the answer already given rather than a second one.
    EXPECT_EQ(again.json.value(QStringLiteral("answer")),
              forced.json.value(QStringLiteral("answer")));
    // The same words in another turn, at once: not the same turn, so answered.
    const auto otherTurn = ask(QStringLiteral("t2"), kStatement, QStringLiteral("answer_now"));
    EXPECT_TRUE(answered(otherTurn)) << otherTurn.body.constData();
    EXPECT_FALSE(duplicate(otherTurn));

    const auto stored = server().store().answersOfSession(session_);
    // Four requests leave two answers: the judged t1 was refused, the forced t1 and t2 were
    // answered, and the repeated t1 added nothing.
    ASSERT_EQ(stored.size(), 2);
    EXPECT_FALSE(stored[0].typed);
    EXPECT_EQ(stored[0].judgeShouldAnswer, std::optional<bool>(false));
    // Each overruled turn is a correction of the judge, recorded once.
    const auto corrections = server().store().correctionsOfUser(user_.userId);
    // Three requests said answer_now, t1 twice and t2 once, yet there are two records: the repeat
    // isn't counted again.
    ASSERT_EQ(corrections.size(), 2);
    EXPECT_EQ(corrections[0].kind, QStringLiteral("answer_now"));
    EXPECT_EQ(corrections[0].turnId, QStringLiteral("t1"));
    EXPECT_EQ(corrections[0].judgeShouldAnswer, std::optional<bool>(false));
}

TEST_F(CandidateControlsTest, AnswerNowOnAQuestionTheJudgeAnsweredIsNoCorrection) {
    // The trigger by itself makes no correction. The judge would have answered this question
    // anyway, so nothing was overruled; the same trigger on kStatement leaves a record.
    ASSERT_TRUE(answered(ask(QStringLiteral("t1"), kQuestion, QStringLiteral("answer_now"))));
    EXPECT_TRUE(server().store().correctionsOfUser(user_.userId).isEmpty());
}

TEST_F(CandidateControlsTest, ATypedQuestionIsAnsweredAndKeptAsTyped) {
    const auto reply =
        ask(QStringLiteral("typed_1"), QStringLiteral("what should I say about gaps in my cv"),
            QStringLiteral("typed"));
    EXPECT_TRUE(answered(reply)) << reply.body.constData();
    // Read from the store by turn id, so the flag is checked where it is kept and not just in the
    // reply.
    const auto stored = server().store().answerOfTurn(session_, QStringLiteral("typed_1"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->typed);
    // Typed words are no interviewer's turn and correct no judgement.
    EXPECT_TRUE(server().store().correctionsOfUser(user_.userId).isEmpty());
}

TEST_F(CandidateControlsTest, RequestFieldsAreChecked) {
    struct Case {
        const char *name;
        QJsonObject body;
        int status;
    };
    // Both bodies are complete and name a real session, so the trigger is the one thing left to
    // refuse: first an unknown word, then a value of the wrong type.
    const QList<Case> cases{
        {"unknown trigger",
         {{"sessionId", session_}, {"turnId", "t"}, {"text", kQuestion}, {"trigger", "always"}},
         400},
        {"trigger not text",
         {{"sessionId", session_}, {"turnId", "t"}, {"text", kQuestion}, {"trigger", 1}},
         400},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(post(QStringLiteral("/api/question"), c.body, user_.accessToken).status, c.status)
            << c.name;
    }
    // A missing turn id is a malformed request and gets 400, unlike a well-formed id that was
    // never asked, which gets 404 in the next test.
    EXPECT_EQ(post(QStringLiteral("/api/question/not-a-question"), {{"sessionId", session_}},
                   user_.accessToken)
                  .status,
              400);
}

TEST_F(CandidateControlsTest, NotAQuestionIsRecordedExportedAndLeavesTheReview) {
    const auto other = signIn(QStringLiteral("controls-other@example.com"));
    ASSERT_TRUE(answered(ask(QStringLiteral("t1"), kQuestion)));
    advance(16s);
    ASSERT_TRUE(answered(ask(QStringLiteral("t2"), QStringLiteral("Why do you want this role?"))));

    const auto first = dismiss(QStringLiteral("t2"));
    ASSERT_EQ(first.status, 200) << first.body.constData();
    EXPECT_TRUE(first.json.value(QStringLiteral("recorded")).toBool());
    // Dismissing the same turn again still succeeds but records nothing new, which is why the
    // export below holds a single correction.
    EXPECT_FALSE(dismiss(QStringLiteral("t2")).json.value(QStringLiteral("recorded")).toBool());
    EXPECT_EQ(dismiss(QStringLiteral("never_asked")).status, 404);
    // t1 was really asked and answered, but to another user it looks just like a turn that doesn't
    // exist. The attempt must also change nothing: t1 is still in the review further down.
    EXPECT_EQ(dismiss(QStringLiteral("t1"), &other).status, 404);

    const auto exported = get(QStringLiteral("/api/privacy/export"), user_.accessToken);
    ASSERT_EQ(exported.status, 200);
    const auto corrections = exported.json.value(QStringLiteral("judgementCorrections")).toArray();
    ASSERT_EQ(corrections.size(), 1);
    const auto correction = corrections[0].toObject();
    EXPECT_EQ(correction.value(QStringLiteral("kind")).toString(),
              QStringLiteral("not_a_question"));
    EXPECT_EQ(correction.value(QStringLiteral("sessionId")).toString(), session_);
    EXPECT_EQ(correction.value(QStringLiteral("turnId")).toString(), QStringLiteral("t2"));
    // The opposite of an answer_now correction: here the judge said to answer and the candidate
    // disagreed, so its verdict is kept as true.
    EXPECT_TRUE(correction.value(QStringLiteral("judgeShouldAnswer")).toBool());
    // No words of the turn are copied into the record.
    EXPECT_FALSE(QJsonDocument(correction).toJson().contains("role"));

    const auto exchanges = latest().value(QStringLiteral("exchanges")).toArray();
    // Both turns were answered, but the dismissed t2 no longer shows in the review; t1 stays.
    ASSERT_EQ(exchanges.size(), 1);
    EXPECT_EQ(exchanges[0].toObject().value(QStringLiteral("turnId")).toString(),
              QStringLiteral("t1"));

    // Clearing interview data has to take the corrections with it, although the account itself
    // remains.
    ASSERT_EQ(post(QStringLiteral("/api/privacy/delete-interview-data"),
                   {{"confirmation", "CLEAR"}}, user_.accessToken)
                  .status,
              200);
    EXPECT_TRUE(server().store().correctionsOfUser(user_.userId).isEmpty());
}

TEST_F(CandidateControlsTest, DeletingTheAccountRemovesItsCorrections) {
    ASSERT_TRUE(answered(ask(QStringLiteral("t1"), kStatement, QStringLiteral("answer_now"))));
    // Makes sure there is a record to lose; without it the empty lists after the deletion would
    // prove nothing.
    ASSERT_EQ(server().store().correctionsOfUser(user_.userId).size(), 1);
    ASSERT_EQ(
        del(QStringLiteral("/api/account"), {{"confirmation", "DELETE"}}, user_.accessToken).status,
        200);
    EXPECT_TRUE(server().store().correctionsOfUser(user_.userId).isEmpty());
    // Looked up by session as well, so a record that had merely lost its user would still be
    // found.
    EXPECT_TRUE(server().store().correctionsOfSession(session_).isEmpty());
}

TEST_F(CandidateControlsTest, TheLatestInterviewIsReadBackOldestFirst) {
    const auto fresh = signIn(QStringLiteral("controls-fresh@example.com"));
    const auto none = get(QStringLiteral("/api/session/latest"), fresh.accessToken);
    ASSERT_EQ(none.status, 200);
    // No interview is a normal reply with status 200, not an error. The field has to be present
    // and null: a missing key reads as undefined in Qt's JSON, for which isNull() is false.
    EXPECT_TRUE(none.json.value(QStringLiteral("session")).isNull());
    createDraft(fresh);  // a draft never started is nothing to review
    EXPECT_TRUE(get(QStringLiteral("/api/session/latest"), fresh.accessToken)
                    .json.value(QStringLiteral("session"))
                    .isNull());

    const auto spoken = ask(QStringLiteral("t1"), kQuestion);
    ASSERT_TRUE(answered(spoken));
    advance(20s);
    const auto typed = ask(QStringLiteral("typed_1"), QStringLiteral("how do I close the call"),
                           QStringLiteral("typed"));
    ASSERT_TRUE(answered(typed));
    advance(40s);
    // The session ends 60 seconds after it started, 20 before the typed question and 40 after it.
    ASSERT_EQ(post(QStringLiteral("/api/session/end"), {{"sessionId", session_}}, user_.accessToken)
                  .status,
              200);
    advance(5min);  // read later: the length is the session's, not the reader's

    const auto session = latest();
    EXPECT_EQ(session.value(QStringLiteral("id")).toString(), session_);
    EXPECT_EQ(session.value(QStringLiteral("status")).toString(), QStringLiteral("ended"));
    EXPECT_FALSE(session.value(QStringLiteral("startedAt")).toString().isEmpty());
    // 20 + 40 seconds on the test clock. Counting up to the time of reading would give 360, with
    // the five minutes added.
    EXPECT_EQ(session.value(QStringLiteral("durationSeconds")).toInteger(), 60);
    const auto exchanges = session.value(QStringLiteral("exchanges")).toArray();
    ASSERT_EQ(exchanges.size(), 2);
    const auto first = exchanges[0].toObject();
    const auto second = exchanges[1].toObject();
    // Compared with what the question route replied, not with kQuestion, so the review must show
    // the exchange just as the candidate saw it live.
    EXPECT_EQ(first.value(QStringLiteral("question")),
              spoken.json.value(QStringLiteral("question")));
    EXPECT_EQ(first.value(QStringLiteral("answer")), spoken.json.value(QStringLiteral("answer")));
    EXPECT_FALSE(first.value(QStringLiteral("typed")).toBool());
    EXPECT_EQ(first.value(QStringLiteral("sources")), spoken.json.value(QStringLiteral("sources")));
    const auto sources = first.value(QStringLiteral("sources")).toArray();
    // Two missing fields would also compare equal above, so the list must be shown to hold
    // something. This also guards the access to its first element.
    ASSERT_FALSE(sources.isEmpty());
    EXPECT_EQ(sources[0].toObject().value(QStringLiteral("kind")).toString(),
              QStringLiteral("resume"));
    // The typed question was asked 20 seconds after the spoken one, so finding it second confirms
    // the oldest-first order.
    EXPECT_TRUE(second.value(QStringLiteral("typed")).toBool());
    EXPECT_EQ(second.value(QStringLiteral("answer")), typed.json.value(QStringLiteral("answer")));

    // Another user's sessions are never theirs to read.
    EXPECT_TRUE(get(QStringLiteral("/api/session/latest"), fresh.accessToken)
                    .json.value(QStringLiteral("session"))
                    .isNull());
}

}  // namespace
}  // namespace servertest
