/*
 * Runs the interview engine against a scripted backend, a scripted capture host and a clock that
 * moves only when a test advances it, and checks its life cycle, its audio and speech connections
 * and what it does when they fail. A test starts the engine, feeds in audio, socket messages or
 * host events, then compares the collected statuses, errors, requests and sockets. Two kinds of
 * progress have to be kept apart: advancing the clock fires timers, while pumpUntil lets loopback
 * traffic arrive. A step that depends on a reply must be pumped before time moves on, or the next
 * timer may not be set yet.
 */
#include "engine_fixture.h"
#include "toolkit/lifetime_scope.h"
#include "toolkit/platform_exception.h"

#include <QtEndian>

#include <numeric>

#include <gtest/gtest.h>

using namespace enginetest;

// Walks one engine through idle, running, paused, running and idle again, trying in each state an
// operation that does not belong there. A refused operation throws and leaves the state as it was,
// which the next step relies on.
TEST_F(EngineTest, LifecycleAcceptsEachOperationOnlyInItsState) {
    // Idle.
    EXPECT_EQ(stateErrorOf([&] { await(engine->pause()); }),
              "Bad state: There is no active session to pause.");
    EXPECT_EQ(stateErrorOf([&] { await(engine->resume()); }),
              "Bad state: There is no paused session to resume.");
    await(engine->stop());
    EXPECT_EQ(backend.requestCount("/api/session/end"), 0) << "stop while idle tells nobody";

    // Running.
    startEngine("us.zoom.xos");
    EXPECT_TRUE(engine->isActive());
    EXPECT_EQ(statuses.last(), "Listening to interview audio and microphone");
    EXPECT_EQ(backend.lastRequest("/api/session/start").json(),
              (ValueMap{{"sessionId", "sess_1"}}));
    // Each speaker has a speech socket of their own, so the two can fail and reconnect separately.
    ASSERT_EQ(speechSockets("interviewer").size(), 1);
    ASSERT_EQ(speechSockets("candidate").size(), 1);
    EXPECT_EQ(speechSocket("interviewer")->query().queryItemValue("language"), "en-US");
    EXPECT_EQ(speechSocket("interviewer")->header("authorization"), "Bearer token-1");
    EXPECT_EQ(host.calls("start").last().arguments,
              (ValueMap{{"bundleIdentifier", "us.zoom.xos"}}));
    EXPECT_EQ(stateErrorOf([&] { await(engine->resume()); }),
              "Bad state: There is no paused session to resume.");

    // Paused.
    const ValueMap paused = await(engine->pause());
    // Pause hands the service's reply back to the caller, and the remaining balance is read from
    // it.
    EXPECT_EQ(paused.value("usage")["balanceSeconds"], Value(300));
    EXPECT_FALSE(engine->isActive());
    EXPECT_TRUE(engine->hasSession());
    // The close reaches the other end over the loopback connection, so it has to be waited for
    // although pause has returned.
    ASSERT_TRUE(pumpUntil([&] { return !speechSocket("interviewer")->isConnected(); }));
    EXPECT_EQ(stateErrorOf([&] { await(engine->pause()); }),
              "Bad state: There is no active session to pause.");

    // Running again.
    await(engine->resume());
    EXPECT_TRUE(engine->isActive());
    // Closed sockets stay in the list: the second entry is the one opened by resume. Resume also
    // goes through the session start request again, hence two of those below.
    EXPECT_EQ(speechSockets("interviewer").size(), 2);
    EXPECT_EQ(backend.requestCount("/api/session/start"), 2);

    // Idle, with the backend told.
    await(engine->stop());
    EXPECT_FALSE(engine->hasSession());
    EXPECT_EQ(backend.lastRequest("/api/session/end").json(), (ValueMap{{"sessionId", "sess_1"}}));
}

TEST_F(EngineTest, StartReadsStatusInsideUsageAndRefusesAnInactiveSession) {
    // This reply has no status at the top level, only inside usage; the start must accept that
    // form too.
    backend.enqueue("POST", "/api/session/start",
                    ScriptedReply::json(
                        200, ValueMap{{"ok", true}, {"usage", ValueMap{{"status", "active"}}}}));
    startEngine();
    EXPECT_TRUE(engine->isActive());

    backend.enqueue("POST", "/api/session/start",
                    ScriptedReply::json(200, ValueMap{{"ok", true}, {"status", "exhausted"}}));
    // This start is made while the first session is still running. The refusal leaves the engine
    // inactive rather than falling back to the earlier session.
    EXPECT_EQ(stateErrorOf([&] { startEngine(); }),
              "Bad state: Interview time is unavailable to start this session.");
    EXPECT_FALSE(engine->isActive());
    EXPECT_EQ(backend.requestCount("/api/session/end"), 0)
        << "the earlier session is abandoned, not ended";

    await(engine->stop(false));
    EXPECT_EQ(backend.requestCount("/api/session/end"), 0);
}

TEST_F(EngineTest, FailedPauseKeepsTheSessionRunning) {
    startEngine();
    // The scripted reply is used up by the next pause request; the reply's text ends up in the
    // error message.
    backend.enqueue("POST", "/api/session/pause", ScriptedReply::text(500, "database down"));
    EXPECT_EQ(stateErrorOf([&] { await(engine->pause()); }),
              "Exception: Session could not be paused: database down");
    EXPECT_TRUE(engine->isActive());
    // The sockets and the capture are already shut when the service refuses the pause. Staying
    // active therefore means opening them anew, which gives a second interviewer socket and a
    // second capture start.
    EXPECT_EQ(speechSockets("interviewer").size(), 2) << "pipelines were restarted";
    EXPECT_EQ(host.callCount("start"), 2);
}

TEST_F(EngineTest, FailedResumePausesTheSessionAgain) {
    startEngine();
    await(engine->pause());
    // Queued after the first start has succeeded, so the error meets the capture start made by
    // resume.
    host.replyError("start", "MICROPHONE_START_FAILED", "No microphone.");
    try {
        await(engine->resume());
        FAIL() << "resume must fail";
    } catch (const toolkit::PlatformException &e) {
        EXPECT_EQ(e.code(), "MICROPHONE_START_FAILED");
    }
    EXPECT_FALSE(engine->isActive());
    EXPECT_TRUE(engine->hasSession());
    // One request came from the test's own pause. The second is sent when resume fails after the
    // service has already started the session again, so that the service does not go on treating
    // it as running.
    EXPECT_EQ(backend.requestCount("/api/session/pause"), 2);

    backend.enqueue("POST", "/api/session/start",
                    ScriptedReply::json(200, ValueMap{{"ok", true}, {"status", "exhausted"}}));
    // Exhausted time has a message of its own on resume, different from the one a first start
    // gives.
    EXPECT_EQ(stateErrorOf([&] { await(engine->resume()); }),
              "Bad state: No interview time remains to resume this session.");
}

TEST_F(EngineTest, FailedEndIsReportedButStopSucceeds) {
    startEngine();
    backend.enqueue("POST", "/api/session/end", ScriptedReply::text(500, "gone"));
    await(engine->stop());
    EXPECT_FALSE(engine->hasSession());
    // Stop does not throw here: the session is gone locally whatever the service says, and the
    // failure goes to the error callback only.
    EXPECT_EQ(errors, QStringList{"Exception: Session could not be ended: gone"});
}

TEST_F(EngineTest, FramesFlowToTheSocketAndWaitBoundedWhileItIsDown) {
    startEngine();
    auto *first = speechSocket("interviewer");
    // Chunks of any size are recut into frames of 3200 bytes. The first chunk yields one frame and
    // leaves 1800 bytes, which the 1400 of the second complete to another: 6400 bytes, two frames.
    meetingAudio(pcm(5000, 1000));
    meetingAudio(pcm(1400, 1000));
    ASSERT_TRUE(pumpUntil([&] { return first->binaryMessages().size() == 2; }));
    for (const auto &frame : first->binaryMessages()) EXPECT_EQ(frame.size(), 3200);

    first->close();
    // Audio sent before the loss is noticed could still go to the old socket, so the queue is
    // filled only after this status.
    ASSERT_TRUE(
        pumpUntil([&] { return statuses.contains("interviewer speech connection closed"); }));
    // One frame more than the queue holds. Fifty frames of 3200 bytes make the 160000 bytes
    // checked below; frame 1 has to give way when frame 51 comes.
    for (int n = 1; n <= 51; ++n) meetingAudio(numberedFrame(n));
    EXPECT_EQ(DesktopInterviewServiceProbe::pendingFrames(*engine, "interviewer"), 50u);
    EXPECT_EQ(DesktopInterviewServiceProbe::pendingBytes(*engine, "interviewer"), 160000);

    advance(1s);
    ASSERT_TRUE(pumpUntil([&] { return statuses.contains("interviewer speech reconnected"); }));
    auto *second = speechSocket("interviewer");
    ASSERT_NE(second, first);
    ASSERT_TRUE(pumpUntil([&] { return second->binaryMessages().size() == 50; }));
    std::vector<int> numbers;
    for (const auto &frame : second->binaryMessages()) numbers.push_back(frameNumber(frame));
    std::vector<int> expected(50);
    // Fills in 2 to 51, so both the loss of frame 1 and the order of the rest are checked.
    std::iota(expected.begin(), expected.end(), 2);
    EXPECT_EQ(numbers, expected) << "the oldest frame is the one dropped";
    EXPECT_EQ(DesktopInterviewServiceProbe::pendingFrames(*engine, "interviewer"), 0u);

    // A second loss and reconnect must not send any earlier frame again.
    second->close();
    ASSERT_TRUE(pumpUntil([&] { return countOf("interviewer speech connection closed") == 2; }));
    meetingAudio(numberedFrame(52));
    advance(1s);
    ASSERT_TRUE(pumpUntil([&] { return countOf("interviewer speech reconnected") == 2; }));
    auto *third = speechSocket("interviewer");
    ASSERT_TRUE(pumpUntil([&] { return third->binaryMessages().size() == 1; }));
    // A frame sent twice might arrive just after the first, so the loop runs on before the count
    // is checked again.
    pumpFor(30ms);
    ASSERT_EQ(third->binaryMessages().size(), 1);
    EXPECT_EQ(frameNumber(third->binaryMessages()[0]), 52);

    const ValueMap d = engine->_diagnostics();
    // 2 frames before the loss, 51 during it and 1 in the second loss make 54 received. All but
    // the dropped one were sent: 2, then 50 from the queue, then 1.
    EXPECT_EQ(d.value("meetingFramesReceived"), Value(54));
    EXPECT_EQ(d.value("meetingFramesSent"), Value(2 + 50 + 1));
    EXPECT_EQ(d.value("meetingFramesDropped"), Value(1));
    EXPECT_EQ(d.value("speechReconnects"), Value(2));
}

TEST_F(EngineTest, SpeechReconnectBacksOffAndResetsAfterSuccess) {
    startEngine();
    // Six refusals and seven waits below: the first six attempts fail and the seventh gets
    // through.
    backend.refuseNextWebSockets(6);
    speechSocket("interviewer")->close();
    ASSERT_TRUE(
        pumpUntil([&] { return statuses.contains("interviewer speech connection closed"); }));
    int refusals = 0;
    // The wait doubles from 1 s and stops growing at 32 s, which is why 32 stands here twice.
    for (int wait : {1, 2, 4, 8, 16, 32, 32}) {
        const int before = speechAttempts("interviewer");
        // Stopping one second short proves that the attempt is not early; the last second then
        // proves that it is not late. For the first wait this step is zero seconds.
        advance(std::chrono::seconds(wait - 1));
        EXPECT_EQ(speechAttempts("interviewer"), before) << "attempt came before " << wait << " s";
        advance(1s);
        EXPECT_TRUE(pumpUntil([&] { return speechAttempts("interviewer") > before; }))
            << "no attempt after " << wait << " s";
        // The refusal is reported and the next attempt scheduled before time moves on.
        if (refusals < 6) {
            ++refusals;
            ASSERT_TRUE(pumpUntil([&] { return errors.size() == refusals; }));
        }
    }
    ASSERT_TRUE(pumpUntil([&] { return statuses.contains("interviewer speech reconnected"); }));
    EXPECT_EQ(errors.size(), 6) << "each refused reconnect is reported";

    // The last wait was 32 s. An attempt after a single second shows that the successful
    // connection set the back-off back to its start.
    speechSocket("interviewer")->close();
    ASSERT_TRUE(pumpUntil([&] { return countOf("interviewer speech connection closed") == 2; }));
    const int before = speechAttempts("interviewer");
    advance(1s);
    EXPECT_TRUE(pumpUntil([&] { return speechAttempts("interviewer") > before; }));
}

// An aborted connection gives two signals, an error and then the end of the stream. Either alone
// calls for a reconnect, but together they must schedule just one.
TEST_F(EngineTest, ErrorThenEndOfStreamSchedulesOneReconnect) {
    startEngine();
    const int sockets = static_cast<int>(speechSockets("candidate").size());
    speechSocket("candidate")->abort();
    ASSERT_TRUE(pumpUntil([&] { return statuses.contains("candidate speech connection closed"); }));
    EXPECT_EQ(errors.size(), 1) << "the reset is reported as an error before the end";
    advance(1s);
    ASSERT_TRUE(pumpUntil([&] { return statuses.contains("candidate speech reconnected"); }));
    // Time enough for a second reconnect, had one been scheduled, to fire and show up in the
    // socket count.
    advance(5s);
    pumpFor(20ms);
    EXPECT_EQ(speechSockets("candidate").size(), sockets + 1);
    EXPECT_EQ(countOf("candidate speech reconnected"), 1);
}

TEST_F(EngineTest, StalledSpeechStreamIsRestartedButSilenceIsNotAStall) {
    startEngine();
    // Twenty seconds of silence: no stall, however long no transcript arrives.
    for (int s = 0; s < 20; ++s) {
        // Frames do keep coming, but all their samples are zero. Only audible audio makes the
        // engine expect something back from the speech service.
        meetingAudio(pcm(3200, 0));
        advance(1s);
    }
    EXPECT_FALSE(statuses.contains("Speech service stalled — reconnecting transcription…"));

    // Audible audio without any recognition message: a stall after 12 s, at a 5 s tick.
    for (int s = 0;
         s < 16 && !statuses.contains("Speech service stalled — reconnecting transcription…");
         ++s) {
        // With ticks counted from the start, the audible audio begins at 20 s and is unanswered
        // for 12 s at 32 s. The tick at 30 s is too early, so the one at 35 s finds the stall,
        // after 15 rounds; the limit of 16 leaves one spare.
        meetingAudio(pcm(3200, 1000));
        advance(1s);
    }
    EXPECT_EQ(countOf("Speech service stalled — reconnecting transcription…"), 1);
    EXPECT_FALSE(statuses.contains("interviewer speech connection closed"))
        << "a deliberate restart is not reported as a loss";
    // A deliberate restart goes through the same first wait of one second as a lost connection.
    advance(1s);
    ASSERT_TRUE(pumpUntil([&] { return statuses.contains("interviewer speech reconnected"); }));

    // Answers from the service keep the watchdog quiet.
    auto *socket = speechSocket("interviewer");
    for (int s = 0; s < 30; ++s) {
        meetingAudio(pcm(3200, 1000));
        // The transcript is empty on purpose: any recognition message proves that the service is
        // alive, even one without words.
        socket->sendText(R"({"channel":{"alternatives":[{"transcript":""}]}})");
        // The message must have been handled before the clock moves, or the engine would still be
        // waiting for it at the next tick.
        ASSERT_TRUE(
            pumpUntil([&] { return !DesktopInterviewServiceProbe::speechAwaited(*engine); }));
        advance(1s);
    }
    EXPECT_EQ(countOf("Speech service stalled — reconnecting transcription…"), 1);
}

// Each case starts a fresh run, feeds at most one frame and looks for the check text just before
// and exactly at eight seconds. The text depends on whether frames came at all, whether they were
// audible and whether a source was selected.
TEST_F(EngineTest, MeetingAudioCheckAfterEightSeconds) {
    struct Case {
        const char *name;
        QString bundle;
        // Keeps no frames apart from frames full of zeros, which lead to different texts.
        std::optional<qint16> sample;  // none: no audio at all
        QString expected;              // empty: no check text
    };
    const QString silent =
        "Meeting audio is silent. Make sure the meeting is not muted and audio is playing through "
        "this computer.";
    const std::vector<Case> cases = {
        {"no audio", "", std::nullopt,
         "No meeting-audio frames received. Check that the sound server offers monitor sources."},
        {"silent selected source", "us.zoom.xos", 0,
         "Selected meeting source is silent. If Zoom is open in a browser, end the session and "
         "choose that "
         "browser as the audio source."},
        {"silent system audio", "", 0, silent},
        {"audible", "", 1000, ""},
        // 0.002 of full scale is about 65.5: 65 is not audible.
        {"at the threshold", "", 65, silent},
    };
    // These are the three different texts; the two remaining cases expect one of them or none.
    // Looking for all three each time also catches a wrong text shown along with the right one.
    const QStringList checkTexts = {cases[0].expected, cases[1].expected, cases[2].expected};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        startEngine(c.bundle);
        // Drops what the start reported, and with it anything left from the case before.
        statuses.clear();
        if (c.sample) meetingAudio(pcm(3200, *c.sample));
        // 7.9 s and then 0.1 s: nothing may be said at the first stop, and the check must have run
        // at the second.
        advance(7900ms);
        for (const auto &text : checkTexts) EXPECT_FALSE(statuses.contains(text));
        advance(100ms);
        QStringList found;
        for (const auto &text : checkTexts) {
            if (statuses.contains(text)) found << text;
        }
        EXPECT_EQ(found, c.expected.isEmpty() ? QStringList() : QStringList{c.expected});
        await(engine->stop(false));
    }
}

// No frame arrives after the resume, so a check that looked only at the new run would complain.
// What was heard before the pause has to count as well.
TEST_F(EngineTest, ResumeCheckRemembersAudibleAudioFromBeforeThePause) {
    startEngine();
    meetingAudio(pcm(3200, 1000));
    await(engine->pause());
    await(engine->resume());
    statuses.clear();
    // Past the eight seconds at which the check runs.
    advance(9s);
    EXPECT_FALSE(statuses.contains(
        "No meeting-audio frames received. Check that the sound server offers monitor sources."));
    EXPECT_FALSE(statuses.filter("silent").size() > 0) << statuses.join(" | ").toStdString();
}

TEST_F(EngineTest, HealthCheckRepeatsUntilTheFirstTranscript) {
    const QString silent =
        "Meeting audio is silent. Check the selected app, Zoom output, and mute state.";
    startEngine();
    meetingAudio(pcm(3200, 1000));
    EXPECT_EQ(countOf("System audio detected — transcribing…"), 1);
    meetingAudio(pcm(3200, 1000));
    EXPECT_EQ(countOf("System audio detected — transcribing…"), 1) << "announced once";
    advance(12s);
    // The check comes round every 3 s and asks for more than 12 s since the last audible frame. At
    // 12 s the gap is exactly 12 and does not count; the rounds at 15 s and 18 s each report it.
    EXPECT_EQ(countOf(silent), 0) << "12 s exactly is not yet silence";
    advance(3s);
    EXPECT_EQ(countOf(silent), 1);
    advance(3s);
    EXPECT_EQ(countOf(silent), 2);

    // The first transcript with words proves that the chain works from capture to recognition, so
    // the check ends for good.
    speechSocket("interviewer")
        ->sendText(R"({"channel":{"alternatives":[{"transcript":"hello there"}]}})");
    ASSERT_TRUE(
        pumpUntil([&] { return !engine->_diagnostics().value("lastTranscriptAt").isNull(); }));
    // Ten more rounds of 3 s would fit in here, and none of them may report.
    advance(30s);
    EXPECT_EQ(countOf(silent), 2);
    // The transcript became a question meanwhile; its request (unanswered
    // here) ends before the test does.
    ASSERT_TRUE(
        pumpUntil([&] { return statuses.contains("Listening — answer generation failed"); }));
}

// A stop caused by sleep is remembered until capture starts again. While it is remembered, the
// silence checks stay quiet, no recovery is tried and each wake status is followed by the reason
// once more. Resuming clears it.
TEST_F(EngineTest, CaptureStoppedForSleepIsNamedAndNotReportedAsSilence) {
    const QString silent =
        "Meeting audio is silent. Check the selected app, Zoom output, and mute state.";
    // The host's wording on each platform.
    const struct {
        const char *name;
        QString stopped;
        QString woke;
    } cases[] = {
        {"linux",
         "Audio capture stopped because the computer went to sleep. Start a new session after "
         "waking.",
         "Computer woke from sleep — verify audio before continuing"},
        {"macos",
         "Audio capture stopped because the Mac went to sleep. Start a new session after waking.",
         "Mac woke from sleep — verify audio before continuing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        startEngine();
        meetingAudio(pcm(3200, 1000));
        host.emitError(c.stopped);
        host.emitStatus("Audio capture stopped");
        host.emitStatus(c.woke);
        // Host events are delivered through the event loop. Without this the clear on the next
        // line would come first, and the events would land in the list that is checked.
        testsupport::drainEvents();
        statuses.clear();
        advance(30s);
        EXPECT_EQ(countOf(silent), 0) << "capture is stopped on purpose, not silent";
        EXPECT_TRUE(statuses.filter("No meeting-audio frames").isEmpty());
        EXPECT_EQ(engine->_diagnostics().value("captureReconnects"), Value(0))
            << "nothing restarts capture behind the user's back";

        // The wake alone would leave "verify audio" under a session that hears
        // nothing; the line names the stop again.
        host.emitStatus(c.woke);
        testsupport::drainEvents();
        // Order matters: the last line stays on show, so the reason for the stop has to come after
        // the wake.
        EXPECT_EQ(statuses.mid(statuses.size() - 2), (QStringList{c.woke, c.stopped}));

        // A resumed run captures again, and its silence is reported again.
        await(engine->pause());
        await(engine->resume());
        meetingAudio(pcm(3200, 1000));
        statuses.clear();
        // As audible audio came at the start of this run, 15 s is the first round with a gap of
        // more than 12 s, which gives one report.
        advance(15s);
        EXPECT_EQ(countOf(silent), 1);
        host.emitStatus(c.woke);
        testsupport::drainEvents();
        EXPECT_EQ(statuses.last(), c.woke) << "a wake without a stop is passed on alone";
        await(engine->stop(false));
    }
}

TEST_F(EngineTest, LiveAnswerLossAndReturnReachTheStatusLine) {
    const QString lost = "Live answers disconnected; final answers remain active";
    const QString back = "Live answers connected";
    startEngine();
    EXPECT_FALSE(statuses.contains(back)) << "the first connection is no news";
    statuses.clear();
    // Taken before the loss, because sockets closed later remain in the list.
    const int opened = static_cast<int>(backend.webSockets("/api/live/").size());
    backend.webSockets("/api/live/").last()->close();
    ASSERT_TRUE(pumpUntil([&] { return statuses.contains(lost); }));
    EXPECT_EQ(engine->_diagnostics().value("liveAnswerConnected"), Value(false));

    // One refused attempt, then the stream comes back after the next back-off.
    backend.refuseNextWebSockets(1, 503, "/api/live/");
    advance(1s);
    // The refusal has to be seen before more time passes: the next wait, now 2 s, is set only once
    // the attempt has failed.
    ASSERT_TRUE(pumpUntil([&] { return backend.refusedWebSocketCount() == 1; }));
    testsupport::drainEvents();
    EXPECT_EQ(statuses, QStringList{lost}) << "attempts themselves are not shown";
    advance(2s);
    ASSERT_TRUE(pumpUntil([&] { return statuses.contains(back); }));
    EXPECT_EQ(statuses, (QStringList{lost, back}));
    // A refused attempt never becomes a socket, so only the successful one adds to the list.
    EXPECT_EQ(static_cast<int>(backend.webSockets("/api/live/").size()), opened + 1);
    EXPECT_EQ(engine->_diagnostics().value("liveAnswerConnected"), Value(true));

    // A pause closes the stream on purpose: that is not a loss.
    statuses.clear();
    await(engine->pause());
    EXPECT_FALSE(statuses.contains(lost));
}

// A stream the server ended because the session stopped is no loss to wait
// out: the line says why, and nothing reconnects.
TEST_F(EngineTest, ALiveStreamTheServerStoppedSaysWhyOnTheStatusLine) {
    startEngine();
    statuses.clear();
    const auto sockets = backend.webSockets("/api/live/");
    ASSERT_FALSE(sockets.isEmpty());
    // The reason travels in a message of its own just before the close. The engine has to keep it,
    // since the close alone looks like any other loss.
    sockets.last()->sendText(QStringLiteral(
        R"({"type":"session_stopped","status":"ended","reason":"The session has ended."})"));
    sockets.last()->close();
    ASSERT_TRUE(pumpUntil([&] {
        return statuses.contains(QStringLiteral("Live answers stopped: The session has ended."));
    }));
    EXPECT_FALSE(
        statuses.contains(QStringLiteral("Live answers disconnected; final answers "
                                         "remain active")));
}

TEST_F(EngineTest, CaptureRecoveryWaitsOneTwoFourEightSecondsThenGivesUp) {
    startEngine();
    // One failure for each attempt of the recovery. Once they are used up, the host starts capture
    // normally again, which the end of the test relies on.
    for (int i = 0; i < 4; ++i)
        host.replyError("start", "SYSTEM_AUDIO_START_FAILED", "stream refused");
    // The host may report one loss twice. Both statuses are passed on, but the second finds a
    // recovery already under way and must not begin another.
    host.emitStatus("System-audio capture stopped: display changed");
    host.emitStatus("System-audio capture stopped: display changed");
    testsupport::drainEvents();
    EXPECT_EQ(countOf("System-audio capture stopped: display changed"), 2);
    EXPECT_EQ(countOf("Recovering meeting audio (attempt 1)…"), 1)
        << "one recovery for two stop statuses";

    const int startsBefore = host.callCount("start");
    int expectedStarts = startsBefore;
    for (int n = 1; n <= 4; ++n) {
        // Gives 1, 2, 4 and 8 s: for the third attempt, 1 shifted by 2 is 4. The wait counts from
        // the failure before it, not from the loss.
        const int wait = std::min(1 << (n - 1), 8);
        // Stops 100 ms short, so that an early attempt would show as an extra capture start.
        advance(std::chrono::milliseconds(wait * 1000 - 100));
        EXPECT_EQ(host.callCount("start"), expectedStarts) << "attempt " << n << " came early";
        advance(100ms);
        ASSERT_TRUE(pumpUntil([&] { return host.callCount("start") == expectedStarts + 1; }));
        ++expectedStarts;
        // Each failed attempt reports one error. Waiting for it makes sure that the next wait has
        // been set before the clock moves.
        ASSERT_TRUE(pumpUntil([&] { return errors.size() == n; }));
    }
    ASSERT_TRUE(pumpUntil([&] {
        return statuses.contains(
            "Meeting audio could not recover. Recheck permissions and source.");
    }));
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(countOf(QStringLiteral("Recovering meeting audio (attempt %1)…").arg(n)), 1);

    // A later loss recovers on the first try.
    host.emitStatus("Audio capture ended unexpectedly");
    testsupport::drainEvents();
    advance(1s);
    ASSERT_TRUE(pumpUntil([&] { return statuses.contains("Meeting audio capture recovered"); }));
    // Counts captures that came back, not attempts: five attempts were made and one succeeded.
    EXPECT_EQ(engine->_diagnostics().value("captureReconnects"), Value(1));
}

TEST_F(EngineTest, DiagnosticsPublishThirteenKeysOnlyWhileRunning) {
    startEngine();
    advance(2s);
    ASSERT_EQ(diagnostics.size(), 1u);
    QStringList keys;
    // The keys are collected in the order published, and the comparison below depends on that
    // order as well as on the names.
    for (const auto &entry : diagnostics[0]) keys << entry.first;
    EXPECT_EQ(keys,
              (QStringList{"meetingFramesReceived", "meetingFramesSent", "meetingFramesDropped",
                           "speechReconnects", "captureReconnects", "liveAnswerConnected",
                           "liveAnswerReconnects", "lastTranscriptAt", "lastTranscriptAgeSeconds",
                           "lastTimeToFirstTokenMs", "lastAnswerLatencyMs", "interviewerConnected",
                           "candidateConnected"}));
    // Values not yet known are present as null rather than left out, so the set of keys is the
    // same from the first publication on.
    EXPECT_TRUE(diagnostics[0].value("lastTranscriptAt").isNull());
    EXPECT_TRUE(diagnostics[0].value("lastTranscriptAgeSeconds").isNull());
    EXPECT_EQ(diagnostics[0].value("liveAnswerConnected"), Value(true));
    EXPECT_EQ(diagnostics[0].value("interviewerConnected"), Value(true));

    speechSocket("interviewer")
        ->sendText(R"({"channel":{"alternatives":[{"transcript":"why us"}]}})");
    ASSERT_TRUE(
        pumpUntil([&] { return !engine->_diagnostics().value("lastTranscriptAt").isNull(); }));
    // Diagnostics come every 2 s. The transcript arrives at 2 s and the two steps lead to 4 s,
    // when the second set reports an age of 2.0.
    advance(1500ms);
    advance(500ms);
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_TRUE(diagnostics[1].value("lastTranscriptAt").isString());
    EXPECT_EQ(diagnostics[1].value("lastTranscriptAgeSeconds"), Value(2.0));

    await(engine->pause());
    // Five publications would be due in this time if the timer ran on through the pause.
    advance(10s);
    EXPECT_EQ(diagnostics.size(), 2u) << "nothing while paused";
}

TEST_F(EngineTest, FailingLiveAnswerConnectionStillStartsListening) {
    backend.refuseNextWebSockets(1);  // the live answer socket is opened first
    startEngine();
    // The whole list is compared, so the order is fixed too: the fallback is announced before
    // listening begins, and no error stops the start.
    EXPECT_EQ(statuses, (QStringList{"Live answer stream unavailable — using reliable fallback",
                                     "Listening to interview audio and microphone"}));
    EXPECT_TRUE(engine->isActive());
}

TEST_F(EngineTest, SpeechErrorsAreReportedAndTheSocketStaysOpen) {
    startEngine();
    auto *socket = speechSocket("interviewer");
    // A recognition error sent by the service and a message that cannot be read are both reported,
    // but neither is a reason to drop a connection that still works.
    socket->sendText(R"({"type":"Error","description":"Unsupported language"})");
    socket->sendText("not json");
    ASSERT_TRUE(pumpUntil([&] { return errors.size() == 2; }));
    EXPECT_EQ(errors[0], "Bad state: Unsupported language");
    EXPECT_TRUE(socket->isConnected());
    EXPECT_EQ(engine->_diagnostics().value("interviewerConnected"), Value(true));
}

TEST_F(EngineTest, FirstSpeechConnectionFailureFailsTheStart) {
    // The live stream takes the first refusal, which does not stop a start. Only the second
    // reaches a speech socket, and that one does.
    backend.refuseNextWebSockets(2);  // live answers, then the interviewer socket
    EXPECT_THROW(startEngine(), AppError);
    EXPECT_EQ(host.callCount("start"), 0) << "capture starts only after both sockets are open";
}

// A start can fail late, after the service has opened the session and sockets are up. Each case
// fails at a different depth and must still end with the session closed at the service, the
// sockets shut and no timer left.
TEST_F(EngineTest, FailedStartLeavesNothingRunning) {
    const struct {
        const char *name;
        std::function<void()> arrange;
    } cases[] = {
        // The live answer socket opens, then the interviewer socket is refused.
        {"speech socket refused",
         [&] { backend.refuseNextWebSockets(1, 503, "/api/companion/stt"); }},
        {"capture start fails",
         [&] { host.replyError("start", "SYSTEM_AUDIO_START_FAILED", "stream refused"); }},
    };
    int ends = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // The type is left open because the cases fail in different layers: a refused socket and a
        // refused capture do not raise the same exception.
        EXPECT_ANY_THROW(startEngine());
        EXPECT_FALSE(engine->isActive());
        EXPECT_FALSE(engine->hasSession());
        // The backend counts through both cases, so the expected number grows with them: 1 after
        // the first, 2 after the second.
        ++ends;
        EXPECT_EQ(backend.requestCount("/api/session/end"), ends) << "the billed session ended";
        EXPECT_EQ(backend.lastRequest("/api/session/end").json(),
                  (ValueMap{{"sessionId", "sess_1"}}));
        for (auto *socket : backend.webSockets()) {
            EXPECT_TRUE(pumpUntil([&] { return !socket->isConnected(); }))
                << socket->path().toStdString();
        }
        // Nothing reconnects afterwards: not the live answers, not speech.
        const auto opened = backend.webSockets().size();
        const int refused = backend.refusedWebSocketCount();
        // Well beyond the longest back-off of 32 s, so a forgotten reconnect would have fired by
        // now. The timer count below also catches one set even further ahead.
        clock.advance(2min);
        testsupport::drainEvents();
        EXPECT_EQ(clock.pendingTimers(), 0);
        EXPECT_EQ(backend.webSockets().size(), opened);
        EXPECT_EQ(backend.refusedWebSocketCount(), refused);
    }
    // The engine starts cleanly afterwards.
    startEngine();
    EXPECT_TRUE(engine->isActive());
}

// A recovery sleeps between attempts, and the run it belongs to may end meanwhile. When it wakes
// it must notice that and stop, even though the engine is active again in a new run.
TEST_F(EngineTest, CaptureRecoveryStaysInTheRunItStartedIn) {
    const struct {
        const char *name;
        std::function<void()> restart;
    } cases[] = {
        {"stop and a new start",
         [&] {
             await(engine->stop(false));
             startEngine();
         }},
        {"pause and resume",
         [&] {
             await(engine->pause());
             await(engine->resume());
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        startEngine();
        statuses.clear();
        host.emitStatus("System-audio capture stopped: display changed");
        ASSERT_TRUE(
            pumpUntil([&] { return statuses.contains("Recovering meeting audio (attempt 1)…"); }));
        c.restart();  // during the recovery's first one-second wait
        // Taken after the restart, so it includes the new run's own capture start; only its single
        // recovery may add to it.
        const int starts = host.callCount("start");
        statuses.clear();

        // The new run loses capture too and recovers on its own, once.
        host.emitStatus("Audio capture ended unexpectedly");
        ASSERT_TRUE(
            pumpUntil([&] { return statuses.contains("Recovering meeting audio (attempt 1)…"); }));
        clock.advance(1s);
        ASSERT_TRUE(
            pumpUntil([&] { return statuses.contains("Meeting audio capture recovered"); }));
        // Longer than all the waits of a recovery together, 1 + 2 + 4 + 8 = 15 s, so a leftover
        // one would have come back by now.
        clock.advance(20s);
        testsupport::drainEvents();
        EXPECT_EQ(host.callCount("start"), starts + 1) << "the stale recovery restarted capture";
        EXPECT_EQ(countOf("Meeting audio capture recovered"), 1);
        EXPECT_EQ(engine->_diagnostics().value("captureReconnects"), Value(1));
        await(engine->stop(false));
    }
}

// A peer that goes quiet without closing gives no socket event. The loss can be found only by the
// missing answer to a ping.
TEST_F(EngineTest, UnansweredKeepAlivePingEndsTheSpeechConnection) {
    startEngine();
    auto *stalled = speechSocket("interviewer");
    // The socket stays open but no longer answers, so no end of stream arrives to give the loss
    // away.
    stalled->stall();
    advance(20s);  // the first ping goes out
    pumpFor(50ms);
    EXPECT_FALSE(statuses.contains("interviewer speech connection closed"));
    // The ping is checked when the next one is due. A lost connection is therefore noticed 40 s
    // after the start here: sent at 20 s, found unanswered at 40 s.
    advance(20s);  // still no pong: the connection counts as lost
    ASSERT_TRUE(
        pumpUntil([&] { return statuses.contains("interviewer speech connection closed"); }));
    EXPECT_EQ(errors.size(), 1);
    // From here on it is treated like any other loss, with the first reconnect after one second.
    advance(1s);
    ASSERT_TRUE(pumpUntil([&] { return statuses.contains("interviewer speech reconnected"); }));
    EXPECT_NE(speechSocket("interviewer"), stalled);
}

// The engine destroyed while a request of its own is held by the backend: the
// waiting coroutine ends with OwnerGone once the answer comes, without
// resuming into the engine (the address sanitizer sees any touch of it), and
// no callback reports anything after the end.
namespace {

// Declared ahead because the case holds a function taking the fixture, while the fixture is itself
// parameterised on the case.
class EngineGoneTest;
using Waiting = std::optional<testsupport::Running<void>>;

// One way of having a request under way when the engine goes. The path names the request to hold,
// and the answer is what the backend sends once the engine no longer exists.
struct EngineGoneCase {
    const char *name;
    const char *heldPath;
    bool startFirst;
    ScriptedReply answer;
    // Starts the work that reaches the held request; the task when a caller awaits it.
    std::function<Waiting(EngineGoneTest &)> begin;
};

// The two helpers are public because the case functions are written outside the fixture and reach
// the engine only through them.
class EngineGoneTest : public EngineTest, public ::testing::WithParamInterface<EngineGoneCase> {
public:
    DesktopInterviewService &theEngine() { return *engine; }
    void sayQuestion() {
        say("interviewer", "Tell me about a project you led");
        // Long enough for the question buffer to let the finished turn go, which sends the request
        // that is held.
        advance(1400ms);
    }
};

// Drops the result of pause, so that this case gives a task without a value like the others. The
// engine pointer is used only to begin the call and not after the wait, when the engine is gone.
QCoro::Task<void> pauseOf(DesktopInterviewService *engine) {
    co_await engine->pause();
}

}  // namespace

TEST_P(EngineGoneTest, EndsTheWaitingCoroutineWithoutTouchingTheEngine) {
    const EngineGoneCase &c = GetParam();
    if (c.startFirst) startEngine();
    // Queued after the engine has started, so the requests of that start get their normal replies.
    // The case whose own start is held does not start the engine beforehand.
    backend.enqueue("POST", c.heldPath, ScriptedReply::hold());
    Waiting waiting = c.begin(*this);
    // The engine may be destroyed only when the request has reached the backend; any sooner, and
    // the coroutine might not be waiting for a reply yet.
    ASSERT_TRUE(pumpUntil([&] { return backend.heldCount() == 1; }));
    // Copies, because the lists would go on growing if a callback still fired. Whatever the start
    // reported is in them already.
    const QStringList statusesBefore = statuses;
    const QStringList errorsBefore = errors;

    // Destroyed first, answered second: the reply then finds a coroutine that is still waiting but
    // whose owner is gone.
    engine.reset();
    ASSERT_TRUE(backend.releaseHeld(c.answer));
    if (waiting) {
        // The exception reaches the caller only when the reply arrives, which is why it is
        // collected after the release.
        EXPECT_THROW(waiting->get(), toolkit::OwnerGone);
    } else {
        // Nobody awaits the question, so there is no exception to look for. The loop is given time
        // to deliver the reply, and the unchanged lists below are the proof.
        ASSERT_TRUE(backend.waitForRequests(1, 10s, c.heldPath));
        pumpFor(100ms);
    }
    EXPECT_EQ(statuses, statusesBefore);
    EXPECT_EQ(errors, errorsBefore);
}

// The last argument turns each case's name into the test's suffix, such as
// Cases/EngineGoneTest...../Pause. The names must be unique and made of letters, digits or
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineGoneTest,
    ::testing::Values(
        EngineGoneCase{"Start", "/api/session/start", false,
                       ScriptedReply::json(200, ValueMap{{"ok", true}, {"status", "active"}}),
                       [](EngineGoneTest &test) -> Waiting {
                           // Holding the task here keeps the coroutine alive after the function
                           // returns, until the test collects its outcome.
                           return testsupport::Running<void>(
                               test.theEngine().start({}, "sess_1", "token-1", "en-US"));
                       }},
        EngineGoneCase{"Pause", "/api/session/pause", true,
                       ScriptedReply::json(200, ValueMap{{"ok", true}}),
                       [](EngineGoneTest &test) -> Waiting {
                           return testsupport::Running<void>(pauseOf(&test.theEngine()));
                       }},
        EngineGoneCase{"Question", "/api/question", true,
                       ScriptedReply::json(200, ValueMap{{"ok", true},
                                                         {"shouldAnswer", true},
                                                         {"isQuestion", true},
                                                         {"answer", "An answer"}}),
                       [](EngineGoneTest &test) -> Waiting {
                           // The engine sends this request on its own after hearing a turn, so
                           // there is no task to hand back and the empty value tells the test so.
                           test.sayQuestion();
                           return std::nullopt;
                       }}),
    [](const auto &info) { return std::string(info.param.name); });
