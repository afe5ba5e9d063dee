#include "server_fixture.h"
#include "speech_audio.h"
#include "src/services/app_error.h"
#include "src/services/desktop_interview_service.h"
#include "support/event_loop.h"
#include "support/fake_capture_host.h"
#include "support/tcp_relay.h"
#include "support/virtual_clock.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>

#include <gtest/gtest.h>

#include <deque>
#include <iostream>
#include <set>

using namespace std::chrono_literals;
using testsupport::pumpFor;
using testsupport::pumpUntil;
using toolkit::Milliseconds;
using toolkit::WallTime;

namespace {

const QString kInterviewer = QStringLiteral("interviewer");

// The engine's world during faults of its backend: the real velquor-server as
// a program of its own (so that it can be killed), reached through a relay
// whose route can be cut, and a meeting that speaks into the engine through
// the capture channel. The engine runs on a virtual clock: its own waits
// (back-offs, watchdogs, time-outs) pass as fast as the test drives them,
// while the server recognises speech in real time.
class LiveFaultsTest : public servertest::ServerTest {
protected:
    void SetUp() override {
        // The tokens signed in here must still be valid for the program,
        // which runs on the real clock.
        clock_.setNow(WallTime(std::chrono::duration_cast<toolkit::Microseconds>(
            std::chrono::system_clock::now().time_since_epoch())));
        ServerTest::SetUp();
        user_ = signIn(QStringLiteral("candidate@example.com"));
        sessionId_ = createResumeDraft(user_);
        // The program takes over the data folder.
        server_.reset();
        testsupport::drainEvents();
        ASSERT_NE(relay_.listen(), 0);
        startServerProgram();

        link_ = toolkit::BinaryMessenger::createPair();
        host_ = std::make_unique<testsupport::FakeCaptureHost>(link_.first.get());
        capture_ = std::make_unique<DesktopAudioCaptureService>(link_.second.get());
        const QString base = QStringLiteral("http://127.0.0.1:%1/api").arg(relay_.port());
        engine_ = std::make_unique<DesktopInterviewService>(
            capture_.get(), BackendClient(base, &engineClock_), &engineClock_);
        engine_->onStatus = [this](const QString &s) { statuses_ << s; };
        engine_->onError = [this](const std::exception_ptr &e) {
            errors_ << AppError::describe(e);
        };
        engine_->onAnswer = [this](const QString &q, const QString &) { answered_ << q; };
        engine_->onInterviewerText = [this](const QString &text) {
            if (!text.isEmpty()) textTimes_.push_back(engineClock_.now());
        };
    }

    void TearDown() override {
        if (engine_) {
            testsupport::Running<void> stopping(engine_->stop(false));
            drive([&] { return stopping.done(); }, 30s);
        }
        engine_.reset();
        capture_.reset();
        host_.reset();
        stopServerProgram();
        ServerTest::TearDown();
    }

    void startServerProgram() {
        program_ = std::make_unique<QProcess>();
        program_->setProcessChannelMode(QProcess::MergedChannels);
        program_->start(
            QStringLiteral(VELQUOR_SERVER_BIN),
            {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"),
             dataDir_->path(), QStringLiteral("--dev-stand-ins")});
        ASSERT_TRUE(program_->waitForStarted(10000));
        QByteArray output;
        static const QRegularExpression listening(QStringLiteral("listening on port (\\d+)"));
        QRegularExpressionMatch match;
        ASSERT_TRUE(pumpUntil(
            [&] {
                program_->waitForReadyRead(20);
                output += program_->readAll();
                match = listening.match(QString::fromUtf8(output));
                return match.hasMatch();
            },
            60s))
            << output.constData();
        relay_.setUpstreamPort(match.captured(1).toUShort());
    }

    void killServerProgram() {
        program_->kill();
        ASSERT_TRUE(program_->waitForFinished(10000));
        program_.reset();
    }

    void stopServerProgram() {
        if (!program_) return;
        program_->terminate();
        if (!program_->waitForFinished(15000)) program_->kill();
        program_->waitForFinished(5000);
        program_.reset();
    }

    // One step of the world: the meeting plays its next 100 ms block if it has
    // one, the event loop runs for realPump, and the engine's clock moves on by
    // virtualStep. While the server recognises speech the engine's clock must
    // not outrun real time, or its utterance timers would end turns before the
    // server's results arrive; while it waits on its own, it may.
    void step(Milliseconds virtualStep, std::chrono::milliseconds realPump) {
        if (!meeting_.empty()) {
            QByteArray block = meeting_.front();
            meeting_.pop_front();
            // Numbered so that the far end can tell every frame apart.
            qToLittleEndian<qint32>(nextFrame_++, block.data());
            host_->emitAudio(kInterviewer, block);
        }
        pumpFor(realPump);
        engineClock_.advance(virtualStep);
    }

    // Steps in real time until done; with a virtualStep above 10 ms the
    // engine's own waits pass faster.
    bool drive(const std::function<bool()> &done, std::chrono::milliseconds realDeadline,
               Milliseconds virtualStep = 10ms) {
        const auto until = std::chrono::steady_clock::now() + realDeadline;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            step(virtualStep, virtualStep > 10ms ? 5ms : 10ms);
        }
        return true;
    }

    // Plays everything queued in the meeting's own time (100 ms of audio per
    // 100 ms of the engine's clock), for waits that are the engine's alone.
    void playOut() {
        while (!meeting_.empty()) step(100ms, 3ms);
    }

    void say(const QByteArray &pcm) {
        for (qsizetype at = 0; at + DesktopInterviewService::kFrameBytes <= pcm.size();
             at += DesktopInterviewService::kFrameBytes) {
            meeting_.push_back(pcm.mid(at, DesktopInterviewService::kFrameBytes));
        }
    }

    QByteArray speech(const QString &text) {
        const QByteArray pcm = servertest::synthesizeSpeech(text);
        EXPECT_FALSE(pcm.isEmpty()) << "flite and sox make the test speech";
        return pcm;
    }

    void startSession() {
        testsupport::Running<void> starting(
            engine_->start(QString(), sessionId_, user_.accessToken, QStringLiteral("en-US")));
        ASSERT_TRUE(drive([&] { return starting.done(); }, 60s));
        starting.get();
        ASSERT_TRUE(engine_->isActive()) << trace();
    }

    // Speaks a question with the silence that ends it and waits for its answer.
    void askAndAwaitAnswer(const QString &question) {
        const qsizetype before = answered_.size();
        say(speech(question) + servertest::silencePcm(2000));
        ASSERT_TRUE(drive([&] { return answered_.size() > before; }, 120s)) << trace();
    }

    bool answeredLike(const QString &word) const {
        return std::any_of(answered_.begin(), answered_.end(),
                           [&](const QString &q) { return q.contains(word, Qt::CaseInsensitive); });
    }

    // Sequence numbers of the interviewer frames that reached the server, over
    // every speech connection of the session.
    QList<qint32> framesAtServer() const {
        QList<qint32> numbers;
        for (const auto &connection : relay_.connections()) {
            const QByteArray line = testsupport::requestLine(connection->sent);
            if (!line.contains("/companion/stt") || !line.contains("speaker=interviewer")) continue;
            for (const QByteArray &frame : testsupport::clientBinaryFrames(connection->sent)) {
                numbers << qFromLittleEndian<qint32>(frame.constData());
            }
        }
        return numbers;
    }

    void expectNoFrameTwice() const {
        const QList<qint32> numbers = framesAtServer();
        std::set<qint32> seen;
        for (qint32 n : numbers) EXPECT_TRUE(seen.insert(n).second) << "frame " << n << " twice";
        EXPECT_FALSE(numbers.isEmpty());
    }

    // The longest wait between two transcript texts on the overlay, on the
    // engine's clock, from the last text before at.
    Milliseconds longestTranscriptGapAfter(WallTime at) const {
        Milliseconds longest{0};
        for (size_t i = 1; i < textTimes_.size(); ++i) {
            if (textTimes_[i] < at) continue;
            longest = std::max(longest, std::chrono::duration_cast<Milliseconds>(
                                            textTimes_[i] - textTimes_[i - 1]));
        }
        return longest;
    }

    qint64 diagnostic(const char *key) const {
        return engine_->_diagnostics().value(QString::fromLatin1(key)).toInt();
    }
    bool flag(const char *key) const {
        return engine_->_diagnostics().value(QString::fromLatin1(key)) == toolkit::Value(true);
    }

    std::string trace() const {
        return ("statuses: " + statuses_.join(" | ") + "\nerrors: " + errors_.join(" | ") +
                "\nanswered: " + answered_.join(" | "))
            .toStdString();
    }

    void report(const char *fault, WallTime faultAt, int asked) const {
        std::cout << "[fault] " << fault << ": longest transcript gap "
                  << longestTranscriptGapAfter(faultAt).count() << " ms on the engine's clock, "
                  << answered_.size() << " answers shown for " << asked
                  << " questions asked (a question heard in two parts is answered twice); "
                  << "statuses: " << statuses_.join(" | ").toStdString() << "\n";
    }

    testsupport::VirtualClock engineClock_;
    testsupport::TcpRelay relay_;
    std::unique_ptr<QProcess> program_;
    servertest::SignedIn user_;
    QString sessionId_;
    std::pair<std::unique_ptr<toolkit::BinaryMessenger>, std::unique_ptr<toolkit::BinaryMessenger>>
        link_;
    std::unique_ptr<testsupport::FakeCaptureHost> host_;
    std::unique_ptr<DesktopAudioCaptureService> capture_;
    std::unique_ptr<DesktopInterviewService> engine_;
    std::deque<QByteArray> meeting_;
    qint32 nextFrame_ = 1;
    QStringList statuses_, errors_, answered_;
    std::vector<WallTime> textTimes_;
};

}  // namespace

// The backend dies mid-session and comes back: the speech sockets reconnect
// with their back-off, the live answer socket comes back, and the next
// question, spoken while the server was down, waits in the bounded buffer,
// reaches the new server and is answered.
TEST_F(LiveFaultsTest, ServerKilledAndRestartedMidSession) {
    startSession();
    askAndAwaitAnswer(QStringLiteral("Tell me about a project you led."));
    const WallTime faultAt = engineClock_.now();

    killServerProgram();
    ASSERT_TRUE(drive(
        [&] {
            return statuses_.contains(QStringLiteral("interviewer speech connection closed")) &&
                   !flag("liveAnswerConnected");
        },
        30s))
        << trace();
    // Shorter than the buffer's bound, so none of it may be lost.
    const QByteArray whileDown = speech(QStringLiteral("What is your greatest strength?"));
    ASSERT_LT(whileDown.size(), DesktopInterviewService::kMaxPendingAudioBytes);
    const qint32 firstWhileDown = nextFrame_;
    say(whileDown);
    playOut();
    const qint32 endWhileDown = nextFrame_;

    startServerProgram();
    // Back-off waits are the engine's own: let its clock run ahead.
    ASSERT_TRUE(drive(
        [&] {
            return statuses_.contains(QStringLiteral("interviewer speech reconnected")) &&
                   statuses_.contains(QStringLiteral("candidate speech reconnected")) &&
                   flag("liveAnswerConnected");
        },
        60s, 25ms))
        << trace();
    say(servertest::silencePcm(2000));
    // The next question, heard only from the buffered audio, is answered.
    ASSERT_TRUE(drive([&] { return answeredLike(QStringLiteral("strength")); }, 120s)) << trace();

    EXPECT_EQ(diagnostic("speechReconnects"), 1);
    EXPECT_EQ(diagnostic("meetingFramesDropped"), 0);
    const QList<qint32> atServer = framesAtServer();
    for (qint32 n = firstWhileDown; n < endWhileDown; ++n) {
        EXPECT_TRUE(atServer.contains(n)) << "buffered frame " << n << " never reached the server";
    }
    expectNoFrameTwice();
    report("server killed and restarted", faultAt, 2);
}

// The route to the backend goes dead for 20 s while the interviewer talks:
// the user is told that transcription stalled, nothing fails for good, and
// once the route is back the session carries on and answers the question
// asked at the end of the outage.
TEST_F(LiveFaultsTest, BackendUnreachableForTwentySeconds) {
    startSession();
    askAndAwaitAnswer(QStringLiteral("Tell me about a project you led."));
    const WallTime faultAt = engineClock_.now();

    // The interviewer talks for 14 s, pauses, and asks a question just before
    // the route comes back at 20 s.
    relay_.setBlackholed(true);
    const QByteArray talk = speech(QStringLiteral(
        "Thanks for joining today. Our team builds payment software for small shops, and we "
        "ship every week. Everyone takes a turn on call, and we review every change together. "
        "The role you applied for works on our mobile checkout, with three other engineers."));
    const QByteArray question =
        speech(QStringLiteral("How do you handle a disagreement with a teammate?"));
    ASSERT_GE(talk.size(), 14 * 32000);
    ASSERT_LE(question.size(), 3 * 32000);
    say(talk.left(14 * 32000) + servertest::silencePcm(3000) + question +
        servertest::silencePcm(3000 - int(question.size() / 32)));
    playOut();
    // Audible speech without any recognition for 12 s is the stall the user sees.
    EXPECT_TRUE(
        statuses_.contains(QStringLiteral("Speech service stalled — reconnecting transcription…")))
        << trace();
    relay_.setBlackholed(false);

    ASSERT_TRUE(drive(
        [&] {
            return statuses_.contains(QStringLiteral("interviewer speech reconnected")) &&
                   flag("liveAnswerConnected");
        },
        60s, 25ms))
        << trace();
    // The question waited in the bounded buffer while the new socket could
    // not connect (with whatever of the talk before it still fitted), and the
    // session answers it once the route is back.
    say(servertest::silencePcm(2000));
    EXPECT_TRUE(drive([&] { return answeredLike(QStringLiteral("disagreement")); }, 120s))
        << trace();
    EXPECT_TRUE(engine_->isActive());
    std::cout << "[fault] backend unreachable: " << diagnostic("meetingFramesDropped")
              << " meeting frames dropped from the bounded buffer\n";
    expectNoFrameTwice();
    report("backend unreachable for 20 s", faultAt, 2);
}
