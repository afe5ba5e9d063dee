#include "live_engine.h"
#include "server_fixture.h"
#include "speech_audio.h"
#include "src/services/app_error.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::await;
using testsupport::pumpFor;
using testsupport::pumpUntil;

namespace {

class LiveLoopTest : public servertest::ServerTest {};

}  // namespace

// A spoken interview question travels the whole loop: captured audio, the
// engine's framing and speech socket, the server's recognition, turn assembly,
// the question buffer, the question request and the server's grounded answer.
TEST_F(LiveLoopTest, SpokenQuestionBecomesAnAnswer) {
    const QByteArray speech = servertest::synthesizeSpeech(
        QStringLiteral("Tell me about a project you led and the biggest challenge you faced."));
    ASSERT_FALSE(speech.isEmpty()) << "flite and sox make the test speech";
    const servertest::SignedIn user = signIn(QStringLiteral("candidate@example.com"));
    const QString sessionId = createResumeDraft(user);

    livetest::LiveEngine live(origin());
    auto &engine = live.engine;
    QStringList statuses, errors, answers;
    engine.onStatus = [&](const QString &s) { statuses << s; };
    engine.onError = [&](const std::exception_ptr &e) { errors << AppError::describe(e); };
    engine.onAnswer = [&](const QString &q, const QString &a) { answers << q << a; };

    await(engine.start(QString(), sessionId, user.accessToken, QStringLiteral("en-US")));
    ASSERT_TRUE(engine.isActive()) << statuses.join(" | ").toStdString();

    // The host delivers the meeting audio in 100 ms chunks, then silence so
    // the speech service ends the utterance.
    const QByteArray audio = speech + servertest::silencePcm(2000);
    for (qsizetype at = 0; at < audio.size(); at += 3200) {
        live.host.emitAudio(QStringLiteral("interviewer"), audio.mid(at, 3200));
        pumpFor(2ms);
    }
    ASSERT_TRUE(pumpUntil([&] { return !answers.isEmpty(); }, 90s))
        << "statuses: " << statuses.join(" | ").toStdString()
        << "\nerrors: " << errors.join(" | ").toStdString();
    EXPECT_TRUE(answers[0].contains(QStringLiteral("project"), Qt::CaseInsensitive))
        << answers[0].toStdString();
    EXPECT_FALSE(answers[1].trimmed().isEmpty());
    EXPECT_TRUE(statuses.contains(QStringLiteral("Answer ready")));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(" | ").toStdString();

    await(engine.stop());
    EXPECT_FALSE(engine.hasSession());
}
