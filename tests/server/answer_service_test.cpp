// The answer service on the real store and sessions, with an answer engine
// that the test holds until it lets it answer, fail or answer nothing: the
// paths that the in-flight key of a turn must survive.
#include "domain/answer_service.h"
#include "domain/domain_error.h"
#include "domain/session_service.h"
#include "server_fixture.h"
#include "support/event_loop.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <stdexcept>

namespace servertest {
namespace {

// Answers each question when the test lets it, in the way it is told.
class HeldEngine : public server::AnswerEngine {
public:
    // Each value is one way the engine's coroutine can end after release: Answer streams a first
    // piece and returns the whole text, Fail throws, and Nothing returns an empty string without
    // having streamed a piece.
    enum class Outcome { Answer, Fail, Nothing };

    QCoro::Task<QString> answer(server::AnswerRequest, DeltaSink onDelta) override {
        // A QPromise can't be copied, so a shared pointer lets the list and this coroutine hold
        // the same one. It outlives its removal from the list in release().
        auto promise = std::make_shared<QPromise<Outcome>>();
        promise->start();
        // Listed before the coroutine suspends, so once a test sees waiting() reach 1 there is a
        // promise to release.
        held_.append(promise);
        auto released = promise->future();
        const Outcome outcome = co_await released;
        if (outcome == Outcome::Fail) throw std::runtime_error("the engine failed");
        if (outcome == Outcome::Nothing) co_return QString();
        // One partial piece before the full text, so the test can tell a streamed publication from
        // the final one.
        onDelta(QStringLiteral("Mostly C++"));
        co_return QStringLiteral("Mostly C++ and Python.");
    }

    int waiting() const { return int(held_.size()); }
    // Lets the oldest held question go.
    void release(Outcome outcome) {
        // The list must not be empty here, which is why tests pump until waiting() is 1 first.
        // Taking the entry out brings the count back down, so a later wait for 1 can't be met by a
        // question already let go.
        auto promise = held_.takeFirst();
        promise->addResult(outcome);
        promise->finish();
    }

private:
    QList<std::shared_ptr<QPromise<Outcome>>> held_;
};

class AnswerServiceTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        auto engine = std::make_unique<HeldEngine>();
        // The service takes ownership of the engine below, so this plain pointer is kept for
        // steering it and is valid only while answers_ lives.
        engine_ = engine.get();
        // The callback keeps just the answer text of each publication, in order, so published_
        // shows how the answer grew.
        answers_ = std::make_unique<server::AnswerService>(
            server().sessions(), server().store(), clock_, std::move(engine), std::nullopt,
            [this](const QString &, const QString &, int, const QString &, const QString &answer,
                   const QJsonArray &) { published_.append(answer); });
        user_ = signIn(QStringLiteral("held@example.com"));
        sessionId_ = startSession(user_);
    }
    void TearDown() override {
        // The service was built on the server's sessions and store, so it goes before the base
        // fixture is torn down.
        answers_.reset();
        ServerTest::TearDown();
    }

    // Starts the answer without waiting for it, so a test can act while the engine holds the
    // question. The words are the same on each call; the turn id is what tells calls apart.
    testsupport::Running<server::AnsweredQuestion> ask(const QString &turnId) {
        server::AskedQuestion asked;
        asked.userId = user_.userId;
        asked.sessionId = sessionId_;
        asked.turnId = turnId;
        asked.text = QStringLiteral("Which languages do you use most?");
        asked.since.start();
        return testsupport::Running<server::AnsweredQuestion>(answers_->answer(asked));
    }

    HeldEngine *engine_ = nullptr;
    std::unique_ptr<server::AnswerService> answers_;
    QStringList published_;
    SignedIn user_;
    QString sessionId_;
};

TEST_F(AnswerServiceTest, ATurnBeingAnsweredIsADuplicateUntilItsAnswerIsKept) {
    auto first = ask(QStringLiteral("t1"));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return engine_->waiting() == 1; }));

    auto again = ask(QStringLiteral("t1"));
    // Nothing has been released yet, so this result can't have come from the engine. It has no
    // answer to give, since the first request is still waiting for one.
    const auto whileAnswering = again.get();
    EXPECT_TRUE(whileAnswering.duplicate);
    EXPECT_TRUE(whileAnswering.answer.isEmpty());
    EXPECT_EQ(engine_->waiting(), 1) << "the duplicate reached the engine";

    engine_->release(HeldEngine::Outcome::Answer);
    const auto answered = first.get();
    EXPECT_FALSE(answered.duplicate);
    EXPECT_EQ(answered.answer, QStringLiteral("Mostly C++ and Python."));
    EXPECT_TRUE(answered.firstTokenMs.has_value());
    // The exact list also proves that the duplicate published nothing of its own.
    EXPECT_EQ(published_, (QStringList{QStringLiteral("Mostly C++"),
                                       QStringLiteral("Mostly C++ and Python.")}));

    // No release follows, so the answer has to come from what was kept of the first request.
    const auto afterwards = ask(QStringLiteral("t1")).get();
    EXPECT_TRUE(afterwards.duplicate);
    EXPECT_EQ(afterwards.answer, answered.answer);
}

// However the engine ends, the turn is free again: asked once more, it is
// answered rather than reported as a duplicate for ever.
TEST_F(AnswerServiceTest, AFailedAnswerLeavesTheTurnFreeToAskAgain) {
    struct Case {
        const char *name;
        HeldEngine::Outcome outcome;
        std::optional<server::DomainError::Kind> refusal;  // none: another failure
    };
    int turn = 0;
    for (const auto &c : {Case{"engine throws", HeldEngine::Outcome::Fail, std::nullopt},
                          Case{"engine answers nothing", HeldEngine::Outcome::Nothing,
                               server::DomainError::Kind::AnswerFailed}}) {
        SCOPED_TRACE(c.name);
        // Each case gets its own turn, t1 then t2, because the retry at the end of a case leaves
        // an answer kept for that turn.
        const auto turnId = QStringLiteral("t%1").arg(++turn);
        auto failing = ask(turnId);
        ASSERT_TRUE(testsupport::pumpUntil([&] { return engine_->waiting() == 1; }));
        engine_->release(c.outcome);
        const auto error = failing.exception();
        // Rethrowing a null exception pointer is undefined behaviour, so the test stops here if
        // the question didn't fail.
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const server::DomainError &refusal) {
            // An empty answer must arrive here as AnswerFailed, while the engine's own
            // runtime_error falls to the handler below, where the case must name no refusal. The
            // check comes before the optional is read.
            ASSERT_TRUE(c.refusal);
            EXPECT_EQ(refusal.kind(), *c.refusal);
        } catch (const std::exception &) {
            EXPECT_FALSE(c.refusal);
        }
        EXPECT_FALSE(server().store().answerOfTurn(sessionId_, turnId));

        // The failed question has left the held list, so a count of 1 after this can only be the
        // retry reaching the engine.
        auto retry = ask(turnId);
        ASSERT_TRUE(testsupport::pumpUntil([&] { return engine_->waiting() == 1; }))
            << "the retry was taken for a duplicate";
        engine_->release(HeldEngine::Outcome::Answer);
        const auto answered = retry.get();
        EXPECT_FALSE(answered.duplicate);
        EXPECT_EQ(answered.answer, QStringLiteral("Mostly C++ and Python."));
        // Kept: the next case's question is the same words, too soon after.
        clock_.advance(std::chrono::milliseconds(server::AnswerService::kRepeatWindowMs));
    }
}

}  // namespace
}  // namespace servertest
