// Faults of the desktop during a live session, with the real capture host on a
// sound server of the test's own and a message bus standing in for the system
// bus: the engine runs against the loopback backend, whose speech sockets
// receive every audio frame the engine sends.
#include "host/capture/desktop_audio_capture.h"
#include "host/platform/linux/linux_capture_platform.h"
#include "host/private_sound_server.h"
#include "src/services/app_error.h"
#include "src/services/desktop_interview_service.h"
#include "support/event_loop.h"
#include "support/loopback_backend.h"
#include "support/virtual_clock.h"
#include "toolkit/real_clock.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSet>
#include <QtEndian>

#include <gtest/gtest.h>

#include <iostream>

using namespace std::chrono_literals;
using hosttest::runTool;
using testsupport::await;
using testsupport::pumpUntil;
using testsupport::ScriptedReply;
using toolkit::Value;
using toolkit::ValueMap;

namespace {

const QString kMeetingSink = QStringLiteral("velquor_meeting");
const QString kBuiltIn = QStringLiteral("velquor_builtin_mic");
const QString kHeadset = QStringLiteral("velquor_headset_mic");

// Zero crossings per second of 16 kHz PCM16: twice a pure tone's frequency.
double crossingsPerSecond(const QByteArray &pcm) {
    const qsizetype samples = pcm.size() / 2;
    // One sample has no neighbour to compare, and with no samples at all the read below would run
    // past the data and the division would be by zero.
    if (samples < 2) return 0;
    int crossings = 0;
    qint16 previous = qFromLittleEndian<qint16>(pcm.constData());
    for (qsizetype i = 1; i < samples; ++i) {
        const qint16 sample = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
        // Zero counts as positive, so a wave that passes through an exact zero is counted once: in
        // -5, 0, 5 just the first step is a crossing.
        if ((previous < 0) != (sample < 0)) ++crossings;
        previous = sample;
    }
    // Example: a 100 ms frame holds 1600 samples. A 300 Hz tone changes sign about 60 times in it,
    // and 60 * 16000 / 1600 gives 600, twice the frequency.
    return crossings * 16000.0 / double(samples);
}

// Uses the engine's own loudness measure and threshold, so the tests and the engine agree on what
// is audible. A level exactly at kAudibleRms still counts as silent.
bool silent(const QByteArray &frame) {
    return DesktopInterviewService::_pcmRms(frame) <= DesktopInterviewService::kAudibleRms;
}

// Holds the whole path of the audio: paplay plays into a sink of the private sound server, the
// capture host records it and passes it over link to the capture service, and the engine sends it
// to the loopback backend's speech sockets. The host runs on a real clock, because the sound
// arrives in real time. The engine and its backend client share a virtual clock that the tests
// move on themselves.
class CaptureFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sound.error.isEmpty()) << sound.error.toStdString();
        // Comes before the capture platform is built, because the host has to find the address of
        // this bus in the environment.
        startSystemBus();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(tool({"set-default-sink", kMeetingSink}));
        // PulseAudio offers each sink's output as a source named after the sink with .monitor
        // added.
        ASSERT_TRUE(tool({"set-default-source", kBuiltIn + QStringLiteral(".monitor")}));

        ASSERT_TRUE(backend.start());
        // Notes when each audible meeting frame arrives, for longestAudioGapSince. The candidate's
        // sockets are left out, since the microphone may go on while the meeting is mute.
        backend.onWebSocket = [this](testsupport::LoopbackWebSocket *socket) {
            if (socket->query().queryItemValue(QStringLiteral("speaker")) != "interviewer") return;
            QObject::connect(socket, &testsupport::LoopbackWebSocket::messageReceived, socket,
                             [this, socket] {
                                 // Looks at the newest message alone, so a text message or a
                                 // silent frame leaves no time stamp.
                                 const auto &messages = socket->messages();
                                 if (!messages.isEmpty() && messages.last().binary &&
                                     !silent(messages.last().data))
                                     audibleArrivals.push_back(std::chrono::steady_clock::now());
                             });
        };
        backend.acceptWebSockets("/api/companion/stt");
        backend.acceptWebSockets("/api/live/");
        for (const char *path : {"/api/session/start", "/api/session/pause"}) {
            backend.setDefault(
                "POST", QString::fromLatin1(path),
                ScriptedReply::json(200, ValueMap{{"ok", true}, {"status", "active"}}));
        }
        backend.setDefault("POST", "/api/session/end",
                           ScriptedReply::json(200, ValueMap{{"ok", true}}));

        // The microphone is whatever the sound server names its default input.
        platform = std::make_unique<host::LinuxCapturePlatform>();
        host = std::make_unique<host::DesktopAudioCapture>(platform->platform(), hostClock);
        // The host speaks at one end of the pair and the service at the other, as they would
        // across a real channel. Both get raw pointers, so link has to outlive them.
        host->attach(link.first.get());
        service = std::make_unique<DesktopAudioCaptureService>(link.second.get());
        // Counts the level reports of the meeting channel, so that a test can tell whether they
        // resume after a fault.
        levels = service->levels().listen([this](const ValueMap &level) {
            if (level.value(QStringLiteral("channel")) == Value("interviewer")) ++meetingLevels;
        });
        engine = std::make_unique<DesktopInterviewService>(
            service.get(), BackendClient(backend.apiBase(), &clock), &clock);
        engine->onStatus = [this](const QString &s) { statuses << s; };
        engine->onError = [this](const std::exception_ptr &e) { errors << AppError::describe(e); };
    }

    // Takes the path down from the engine towards the sound source, so that no part loses
    // something it still uses. The null checks matter when a failed assertion ended SetUp early.
    void TearDown() override {
        if (engine) {
            testsupport::Running<void> stopping(engine->stop(false));
            stopping.waitDone(20s);
        }
        engine.reset();
        // The subscription hangs on the service's level stream and ends before the service does.
        levels.cancel();
        service.reset();
        if (host) host->stopCapture();
        for (auto &player : players) {
            player->kill();
            player->waitForFinished(5000);
        }
        host.reset();
        // The host was built on what this object provides, so it goes after the host.
        platform.reset();
        // Events still queued run here, while the message bus is still up.
        testsupport::drainEvents();
        // Qt keeps a named connection open while a QDBusConnection object refers to it, so the
        // handle goes before the disconnect by name. If the name stayed in use, connectToBus in
        // the next test would return the old connection to a bus that has been killed.
        logind.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("velquor-test-logind"));
        if (bus.state() != QProcess::NotRunning) {
            bus.kill();
            bus.waitForFinished(5000);
        }
    }

    // A message bus that the host takes for the system bus, with a stand-in
    // logind on it.
    void startSystemBus() {
        // The session policy lets an ordinary user own the login1 name, which the usual system
        // policy would refuse. With --nofork the daemon stays the direct child of bus, so kill()
        // in TearDown reaches it.
        bus.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
             QStringLiteral("--print-address=1"),
             QStringLiteral("--address=unix:path=") + busDir.filePath(QStringLiteral("bus"))});
        ASSERT_TRUE(bus.waitForStarted(10000)) << "dbus-daemon did not start";
        // Waits for a whole line, so that the address is never read in part.
        ASSERT_TRUE(pumpUntil([&] { return bus.canReadLine(); }, 10s));
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
        logind = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("velquor-test-logind")));
        ASSERT_TRUE(logind->isConnected());
        // Owning the well-known name makes signals from this connection match a listener that asks
        // for logind as the sender. Being merely queued for the name fails here too.
        ASSERT_EQ(logind->interface()->registerService(QStringLiteral("org.freedesktop.login1")),
                  QDBusConnectionInterface::ServiceRegistered);
    }

    // As with the real logind, true announces the coming sleep and false the wake. The signal
    // travels through the bus and the event loop, so a caller has to pump until the engine reacts.
    void prepareForSleep(bool sleeping) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        ASSERT_TRUE(logind->send(signal));
    }

    // An empty text from runTool means success. The failure is recorded here, and the result lets
    // a caller end its test with ASSERT_TRUE.
    static bool tool(const QStringList &arguments) {
        const QString failure = runTool(QStringLiteral("pactl"), arguments);
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        return failure.isEmpty();
    }

    // A sound file made by sox from an effect chain (noise, a tone).
    QString sound_(const QString &name, const QStringList &synth) {
        // The name has to be new within a test, or sox would overwrite a file that a player may
        // still be reading.
        const QString file = dir.filePath(name + QStringLiteral(".wav"));
        // sox takes no input (-n) and generates 120 s of stereo sound. Nothing loops the file, so
        // a player falls silent after two minutes.
        const QString failure =
            runTool(QStringLiteral("sox"),
                    QStringList{QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                                QStringLiteral("-c"), QStringLiteral("2"), file,
                                QStringLiteral("synth"), QStringLiteral("120")} +
                        synth);
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        return file;
    }

    // Plays a file as an application of its own binary name into sink.
    QProcess *play(const QString &file, const QString &binary, const QString &sink) {
        auto player = std::make_unique<QProcess>();
        // The property replaces the binary name that the stream would otherwise report, so the
        // tests decide which application it seems to belong to.
        player->start(QStringLiteral("paplay"),
                      {QStringLiteral("--latency-msec=200"), QStringLiteral("--device=") + sink,
                       QStringLiteral("--property=application.name=Meeting"),
                       QStringLiteral("--property=application.process.binary=") + binary, file});
        EXPECT_TRUE(player->waitForStarted(10000)) << "paplay did not start";
        // The fixture owns the process. The returned pointer stays good when the vector grows,
        // since just the unique_ptr moves, but not after players is cleared.
        players.push_back(std::move(player));
        return players.back().get();
    }

    // The tests give this name both to play() and to startSession(), so that the captured
    // application is the one playing. The process id keeps two test programs running at once
    // apart.
    static QString meetingBinary() {
        return QStringLiteral("velquor-test-meeting-%1").arg(QCoreApplication::applicationPid());
    }

    void startSession(const QString &bundle) {
        await(engine->start(bundle, QStringLiteral("sess_1"), QStringLiteral("token-1"),
                            QStringLiteral("en-US")),
              30s);
        ASSERT_TRUE(engine->isActive()) << trace();
    }

    // Every frame a speaker's speech sockets received, oldest first.
    QList<QByteArray> framesAt(const QString &speaker) const {
        QList<QByteArray> frames;
        // A reconnect opens a further socket. Joining the frames of all of them lets
        // expectNoFrameTwice notice a frame sent again on a new connection.
        for (testsupport::LoopbackWebSocket *socket : backend.webSockets("/api/companion/stt")) {
            if (socket->query().queryItemValue(QStringLiteral("speaker")) == speaker)
                frames += socket->binaryMessages();
        }
        return frames;
    }

    int audibleFramesAt(const QString &speaker) const {
        const QList<QByteArray> frames = framesAt(speaker);
        return int(std::count_if(frames.begin(), frames.end(),
                                 [](const QByteArray &f) { return !silent(f); }));
    }

    bool waitForMoreAudibleFrames(const QString &speaker, int more,
                                  std::chrono::milliseconds deadline = 30s) {
        // Counts from the moment of the call: with 12 audible frames already there and more at 10,
        // it waits for the 22nd.
        const int wanted = audibleFramesAt(speaker) + more;
        return pumpUntil([&] { return audibleFramesAt(speaker) >= wanted; }, deadline);
    }

    // Noise never repeats: an audible frame that arrives twice was sent twice.
    void expectNoFrameTwice() const {
        QSet<QByteArray> seen;
        for (const QByteArray &frame : framesAt(QStringLiteral("interviewer"))) {
            // Silent frames may well be equal byte for byte, so they prove nothing. The same goes
            // for a steady tone: 300 Hz fits 30 whole periods into a 100 ms frame, so this check
            // suits noise alone.
            if (silent(frame)) continue;
            EXPECT_FALSE(seen.contains(frame)) << "an audible frame reached the backend twice";
            seen.insert(frame);
        }
    }

    // Moves the engine's clock on until its status list holds text.
    bool advanceUntilStatus(const QString &text, std::chrono::milliseconds deadline = 30s) {
        // Each poll moves the engine's clock on by 100 ms, while deadline is real time. The check
        // before the advance keeps the clock still once the text is there, and the one after it
        // catches a status that the advance itself brought about. A text shown earlier in the test
        // counts at once.
        return pumpUntil(
            [&] {
                if (statuses.contains(text)) return true;
                clock.advance(100ms);
                return statuses.contains(text);
            },
            deadline);
    }

    // The longest wait, in real time, between two audible meeting frames at
    // the speech service since from: how long the overlay's transcript would
    // stand still.
    std::chrono::milliseconds longestAudioGapSince(
        std::chrono::steady_clock::time_point from) const {
        std::chrono::milliseconds longest{0};
        for (size_t i = 1; i < audibleArrivals.size(); ++i) {
            // Judges a gap by its end, so one that began before from still counts. With arrivals
            // at 0, 100 and 2600 ms and from at 150 ms, the result is 2500 ms. A gap that no later
            // frame has closed is not seen.
            if (audibleArrivals[i] < from) continue;
            longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            audibleArrivals[i] - audibleArrivals[i - 1]));
        }
        return longest;
    }

    // Prints the measured gap for the reader of the log; no limit is checked here.
    void report(const char *fault, std::chrono::steady_clock::time_point from) const {
        std::cout << "[fault] " << fault << ": longest gap in meeting audio at the speech service "
                  << longestAudioGapSince(from).count()
                  << " ms (real time); statuses: " << statuses.join(" | ").toStdString() << "\n";
    }

    std::string trace() const {
        return ("statuses: " + statuses.join(" | ") + "\nerrors: " + errors.join(" | "))
            .toStdString();
    }

    // Declared first and so destroyed last: the sound server outlives the players and the capture
    // host that use it.
    hosttest::PrivateSoundServer sound{{kMeetingSink, kBuiltIn, kHeadset}};
    QTemporaryDir dir;
    QTemporaryDir busDir;
    QProcess bus;
    std::unique_ptr<QDBusConnection> logind;
    testsupport::LoopbackBackend backend;
    // Both clocks and link are declared before the objects that keep pointers to them, so they
    // also outlast those when a test ends early.
    toolkit::RealClock hostClock;
    testsupport::VirtualClock clock;
    std::pair<std::unique_ptr<toolkit::BinaryMessenger>, std::unique_ptr<toolkit::BinaryMessenger>>
        link = toolkit::BinaryMessenger::createPair();
    std::unique_ptr<host::LinuxCapturePlatform> platform;
    std::unique_ptr<host::DesktopAudioCapture> host;
    std::unique_ptr<DesktopAudioCaptureService> service;
    toolkit::Subscription levels;
    std::unique_ptr<DesktopInterviewService> engine;
    std::vector<std::unique_ptr<QProcess>> players;
    // Neither list is cleared during a test, so contains() asks whether a text was ever shown, not
    // whether it is the current one.
    QStringList statuses, errors;
    int meetingLevels = 0;
    std::vector<std::chrono::steady_clock::time_point> audibleArrivals;
};

}  // namespace

// The sound server dies mid-capture and comes back a moment later (a crash
// restarted by the session manager): the engine's recovery restarts capture
// within its four attempts, the meeting's audio and levels come back, and no
// frame reaches the speech service twice.
TEST_F(CaptureFaultsTest, SoundServerRestartedMidCapture) {
    const QString noise = sound_(QStringLiteral("noise"), {QStringLiteral("whitenoise")});
    play(noise, meetingBinary(), kMeetingSink);
    startSession(meetingBinary());
    ASSERT_TRUE(waitForMoreAudibleFrames(QStringLiteral("interviewer"), 10)) << trace();

    const auto faultAt = std::chrono::steady_clock::now();
    sound.kill();
    // Destroying a QProcess ends its program. The old streams had lost their server, and the
    // meeting is played afresh below.
    players.clear();
    // The first attempt comes while the sound server is still down.
    ASSERT_TRUE(advanceUntilStatus(QStringLiteral("Recovering meeting audio (attempt 2)…")))
        << trace();
    sound.start();
    ASSERT_TRUE(sound.error.isEmpty()) << sound.error.toStdString();
    // Sets the defaults again rather than counting on them to survive the restart.
    ASSERT_TRUE(tool({"set-default-sink", kMeetingSink}));
    ASSERT_TRUE(tool({"set-default-source", kBuiltIn + QStringLiteral(".monitor")}));
    // A different kind of noise, because playing the first file again could yield frames equal to
    // earlier ones, which expectNoFrameTwice would take for resent.
    play(sound_(QStringLiteral("noise2"), {QStringLiteral("pinknoise")}), meetingBinary(),
         kMeetingSink);
    ASSERT_TRUE(advanceUntilStatus(QStringLiteral("Meeting audio capture recovered"), 60s))
        << trace();
    EXPECT_FALSE(
        statuses.contains(QStringLiteral("Meeting audio could not recover. Recheck permissions "
                                         "and source.")));
    // Taken after the recovery, so levels from before the fault cannot satisfy the check below.
    const int levelsBefore = meetingLevels;
    ASSERT_TRUE(waitForMoreAudibleFrames(QStringLiteral("interviewer"), 10)) << trace();
    EXPECT_TRUE(pumpUntil([&] { return meetingLevels > levelsBefore; }, 10s)) << "levels resume";
    // The loss itself must have been shown too, even though the session recovered from it.
    EXPECT_TRUE(
        statuses.contains(QStringLiteral("Audio capture ended. Please start the session "
                                         "again after confirming permissions.")))
        << trace();
    expectNoFrameTwice();
    report("sound server restarted", faultAt);
}

// The user leaves the call and joins again: the meeting application's stream
// ends and a new one starts, and capture follows it without a restart.
TEST_F(CaptureFaultsTest, MeetingStreamEndsAndANewOneStarts) {
    QProcess *first = play(sound_(QStringLiteral("noise"), {QStringLiteral("whitenoise")}),
                           meetingBinary(), kMeetingSink);
    startSession(meetingBinary());
    ASSERT_TRUE(waitForMoreAudibleFrames(QStringLiteral("interviewer"), 10)) << trace();

    const auto faultAt = std::chrono::steady_clock::now();
    first->kill();
    // The old stream has to be gone before the pause, so that there is a real stretch without any
    // meeting stream.
    first->waitForFinished(5000);
    testsupport::pumpFor(500ms);
    play(sound_(QStringLiteral("noise2"), {QStringLiteral("pinknoise")}), meetingBinary(),
         kMeetingSink);
    ASSERT_TRUE(waitForMoreAudibleFrames(QStringLiteral("interviewer"), 20)) << trace();
    // Attempt 1 is the first step of a recovery, so its absence shows that capture went on without
    // one.
    EXPECT_FALSE(statuses.contains(QStringLiteral("Recovering meeting audio (attempt 1)…")))
        << trace();
    expectNoFrameTwice();
    report("meeting stream ended and a new one started", faultAt);
}

// A headset is plugged in mid-session and becomes the default input: the
// microphone follows it.
TEST_F(CaptureFaultsTest, MicrophoneFollowsTheNewDefaultInput) {
    // Each input carries a tone of its own and both play throughout, so the pitch of a frame tells
    // which input it came from.
    play(sound_(QStringLiteral("low"), {QStringLiteral("sine"), QStringLiteral("300")}),
         QStringLiteral("builtin-voice"), kBuiltIn);
    play(sound_(QStringLiteral("high"), {QStringLiteral("sine"), QStringLiteral("1500")}),
         QStringLiteral("headset-voice"), kHeadset);
    startSession(QString());
    const QString candidate = QStringLiteral("candidate");
    // Whether the newest frame the speech service has is a steady tone of hz.
    const auto hearing = [&](double hz) {
        const QList<QByteArray> frames = framesAt(candidate);
        // Allows 10 % either way: 540 to 660 crossings for 300 Hz and 2700 to 3300 for 1500 Hz.
        // The ranges lie far apart, so one input cannot pass for the other.
        return !frames.isEmpty() && !silent(frames.last()) &&
               std::abs(crossingsPerSecond(frames.last()) - 2 * hz) < 0.1 * 2 * hz;
    };
    ASSERT_TRUE(pumpUntil([&] { return hearing(300); }, 30s)) << "the built-in input; " << trace();

    const auto switchedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(tool({"set-default-source", kHeadset + QStringLiteral(".monitor")}));
    // The result is kept rather than asserted at once, so that the failure message can say what
    // the last frame sounded like.
    const bool followed = pumpUntil([&] { return hearing(1500); }, 20s);
    const QList<QByteArray> frames = framesAt(candidate);
    EXPECT_TRUE(followed) << "the microphone stayed on the old input; last frame crosses "
                          << (frames.isEmpty() ? 0.0 : crossingsPerSecond(frames.last()))
                          << " times a second";
    std::cout << "[fault] default microphone changed: the new input reached the speech service "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - switchedAt)
                     .count()
              << " ms after the switch (real time)\n";
}

// The computer sleeps and wakes mid-session: capture stops before the sleep
// and says why, the wake is reported, nothing restarts capture behind the
// user's back, and resuming the session captures again.
TEST_F(CaptureFaultsTest, SleepStopsCaptureAndWakeIsReported) {
    play(sound_(QStringLiteral("noise"), {QStringLiteral("whitenoise")}), meetingBinary(),
         kMeetingSink);
    startSession(meetingBinary());
    ASSERT_TRUE(waitForMoreAudibleFrames(QStringLiteral("interviewer"), 10)) << trace();

    prepareForSleep(true);
    const QString stopped = QStringLiteral(
        "Audio capture stopped because the computer went to sleep. Start a new session after "
        "waking.");
    ASSERT_TRUE(
        pumpUntil([&] { return statuses.contains(QStringLiteral("Audio capture stopped")); }, 10s))
        << trace();
    EXPECT_TRUE(statuses.contains(stopped)) << trace();
    prepareForSleep(false);
    ASSERT_TRUE(pumpUntil(
        [&] {
            return statuses.contains(
                QStringLiteral("Computer woke from sleep — verify audio before continuing"));
        },
        10s))
        << trace();
    const int framesAfterSleep = audibleFramesAt(QStringLiteral("interviewer"));
    clock.advance(20s);
    testsupport::pumpFor(1s);
    EXPECT_EQ(audibleFramesAt(QStringLiteral("interviewer")), framesAfterSleep)
        << "capture restarted by itself";
    // Stopped on purpose: the line names the sleep, never a silent meeting.
    EXPECT_EQ(statuses.last(), stopped) << trace();
    EXPECT_TRUE(statuses.filter(QStringLiteral("Meeting audio is silent")).isEmpty()) << trace();

    const auto resumedAt = std::chrono::steady_clock::now();
    await(engine->pause());
    await(engine->resume(), 30s);
    EXPECT_TRUE(waitForMoreAudibleFrames(QStringLiteral("interviewer"), 10)) << trace();
    expectNoFrameTwice();
    EXPECT_EQ(statuses.count(QStringLiteral("System audio detected — transcribing…")), 1)
        << "announced once a session, by one of host and engine; " << trace();
    report("sleep and wake, then pause and resume", resumedAt);
}
