/*
 * Drives a DesktopAudioCapture from the application's end of a messenger pair and checks its
 * replies, its events and what it does to the platform objects beneath it. CaptureTest attaches
 * the plug-in to one end and listens on the other; tests send calls with call or callAndWait, feed
 * audio through the fakes, move the virtual clock, and read the events gathered in received. Work
 * is handed between threads and the event loop, so settle must run before results are read.
 * SilentSoundServerTest rebuilds the plug-in on the PulseAudio classes instead, and the
 * application matching test needs no plug-in at all.
 */
#include "fake_capture_platform.h"

#include "host/capture/desktop_audio_capture.h"
#include "host/platform/linux/pulse_microphone_engine.h"
#include "host/platform/linux/pulse_permission_provider.h"
#include "host/platform/linux/pulse_sound_server.h"

#include "support/event_loop.h"
#include "support/virtual_clock.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"
#include "toolkit/missing_plugin_exception.h"
#include "toolkit/platform_exception.h"

#include <QLocalServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace hosttest;
using host::DesktopAudioCapture;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

namespace {

constexpr auto kSecond = std::chrono::microseconds(1'000'000);

// Holds the outcome of one method call. The done flag is written last, so the other fields are
// meaningful only once it is true; a successful call leaves error empty and notImplemented false.
struct Reply {
    bool done = false;
    Value value;
    std::optional<toolkit::PlatformException> error;
    bool notImplemented = false;
};

// The plug-in is given raw pointers to the fakes below, so it must be gone before they are. The
// tests change the fakes directly to arrange a failure or a delay, and read their counters
// afterwards.
class CaptureTest : public ::testing::Test {
protected:
    CaptureTest() {
        // Built in the constructor body, when the fakes, the clock and the messengers already
        // exist.
        capture = std::make_unique<DesktopAudioCapture>(
            host::CapturePlatform{&sound, &microphone, &conversion, &permissions, &opener,
                                  &sleepWake},
            clock);
        capture->attach(messengers.first.get());
        subscription =
            events.listen({[this](const Value &event) { received.push_back(event); }, {}, {}});
        // Lets the subscription reach the plug-in before the test body begins, so that the first
        // events are not missed.
        settle();
    }
    // The subscription goes first because its handler writes to received, which is declared last
    // and would otherwise be destroyed before it. The final drain runs work still queued while the
    // fakes are alive.
    ~CaptureTest() override {
        subscription.reset();
        capture.reset();
        testsupport::drainEvents();
    }

    // Draining the capture state can post events to the main loop, and handling those can hand
    // over more work, so the two steps alternate. It makes three rounds and does not wait for
    // anything that is held at a gate or blocked on a server.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            capture->drainCaptureState();
            testsupport::drainEvents();
        }
    }

    // Starts a call and returns its reply slot; the reply fills in as the loop runs.
    std::shared_ptr<Reply> call(const QString &method, const Value &arguments = {}) {
        // The coroutine shares ownership of the slot, so a late answer still has somewhere to go
        // after a test has given up its own pointer.
        auto reply = std::make_shared<Reply>();
        // The channel and arguments are passed as parameters and not captured: parameters are
        // copied into the coroutine's frame, while captures live in the lambda object, which is
        // gone at the end of this statement, long before the reply comes.
        auto task = [](toolkit::MethodChannel channel, QString name, Value args,
                       std::shared_ptr<Reply> out) -> QCoro::Task<void> {
            try {
                out->value = co_await channel.invokeMethod(name, args);
            } catch (const toolkit::PlatformException &e) {
                out->error = e;
            } catch (const toolkit::MissingPluginException &) {
                // This exception is how a method without a handler appears to the caller.
                out->notImplemented = true;
            }
            // Reached after a value, a platform error or a missing handler. Another kind of
            // exception would skip it, and the waiting test would run into its time limit.
            out->done = true;
        }(methods, method, arguments, reply);
        // The task is dropped without being awaited; the coroutine goes on by itself as the loop
        // runs and reports through the reply slot.
        Q_UNUSED(task);
        return reply;
    }
    // Waits up to 5 seconds for the answer, then settles so that events sent along with it have
    // also arrived. After a timeout it still returns the slot, with done left false.
    std::shared_ptr<Reply> callAndWait(const QString &method, const Value &arguments = {}) {
        auto reply = call(method, arguments);
        EXPECT_TRUE(testsupport::pumpUntil([&] { return reply->done; }, std::chrono::seconds(5)))
            << method.toStdString() << " was not answered";
        settle();
        return reply;
    }

    // "type: message" for status and error events, "type" for the others.
    std::vector<QString> texts() const {
        // Only status and error events are kept. Audio, level and diagnostic events are left out,
        // so a test can compare the whole list without counting chunks.
        std::vector<QString> out;
        for (const Value &event : received) {
            const QString type = event["type"].toString();
            if (type == QLatin1String("status") || type == QLatin1String("error")) {
                out.push_back(type + QStringLiteral(": ") + event["message"].toString());
            }
        }
        return out;
    }
    std::vector<Value> ofType(const QString &type) const {
        std::vector<Value> out;
        for (const Value &event : received) {
            if (event["type"].toString() == type) out.push_back(event);
        }
        return out;
    }

    // Checks with EXPECT because the ASSERT macros can't be used in a function that returns a
    // value. The caller therefore goes on even when the start failed.
    std::shared_ptr<Reply> startRunning(const Value &arguments = ValueMap{}) {
        auto reply = callAndWait(QStringLiteral("start"), arguments);
        EXPECT_TRUE(reply->done && !reply->error)
            << "start failed: " << (reply->error ? reply->error->message().toStdString() : "");
        return reply;
    }

    // Time passes for the plug-in only when a test advances this clock, which makes watchdog and
    // throttle times exact.
    testsupport::VirtualClock clock;
    FakeSoundServer sound;
    FakeMicrophone microphone;
    CountingConversion conversion;
    FakePermissions permissions;
    FakeOpener opener;
    FakeSleepWake sleepWake;
    // Must be declared before the two channels, which take a pointer to the second end while they
    // are being initialised.
    std::pair<std::unique_ptr<toolkit::BinaryMessenger>, std::unique_ptr<toolkit::BinaryMessenger>>
        messengers = toolkit::BinaryMessenger::createPair();
    toolkit::MethodChannel methods{messengers.second.get(),
                                   QStringLiteral("velquor/desktop_audio")};
    toolkit::EventChannel events{messengers.second.get(),
                                 QStringLiteral("velquor/desktop_audio/events")};
    std::unique_ptr<DesktopAudioCapture> capture;
    std::unique_ptr<toolkit::EventSubscription> subscription;
    std::vector<Value> received;
};

const QString kStopped = QStringLiteral("status: Audio capture stopped");
const QString kCancelled = QStringLiteral("Audio capture was stopped before startup completed.");

// The plug-in on the real sound-server client, pointed at a server that
// accepts connections and never answers, like a hung PulseAudio.
class SilentSoundServerTest : public CaptureTest {
protected:
    // The base constructor has already built a plug-in on the fakes. This one puts the silent
    // server in place, takes that plug-in down and builds another on the PulseAudio objects, still
    // with the fake conversion, opener and sleep observer.
    SilentSoundServerTest() {
        EXPECT_TRUE(directory.isValid());
        EXPECT_TRUE(silent.listen(directory.filePath(QStringLiteral("native"))));
        // Remembered apart from the value, since qgetenv returns an empty array both for an unset
        // variable and for an empty one.
        hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
        previousServer = qgetenv("PULSE_SERVER");
        // PulseAudio clients take the server address from this variable. It is set before the new
        // plug-in exists, so its first query already goes to the silent socket.
        qputenv("PULSE_SERVER", "unix:" + silent.fullServerName().toUtf8());

        subscription.reset();
        capture.reset();
        // Finishes the old plug-in's queued work before a new one is attached to the same
        // messenger end.
        testsupport::drainEvents();
        capture = std::make_unique<DesktopAudioCapture>(
            host::CapturePlatform{&pulseSound, &pulseMicrophone, &conversion, &pulsePermissions,
                                  &opener, &sleepWake},
            clock);
        capture->attach(messengers.first.get());
        subscription =
            events.listen({[this](const Value &event) { received.push_back(event); }, {}, {}});
        settle();
    }
    // Members of this class are destroyed before the base destructor runs, so the reset there
    // would come too late for pulseSound and its neighbours. The base then finds both pointers
    // empty, which does no harm.
    ~SilentSoundServerTest() override {
        // The plug-in goes before the platform objects it uses.
        subscription.reset();
        capture.reset();
        testsupport::drainEvents();
        if (hadServer) {
            qputenv("PULSE_SERVER", previousServer);
        } else {
            qunsetenv("PULSE_SERVER");
        }
    }

    QTemporaryDir directory;
    // Listening is enough for a client to connect. The test code does not read or write on the
    // connection, so the client's handshake gets no answer.
    QLocalServer silent;
    bool hadServer = false;
    QByteArray previousServer;
    // Declared before the three objects that are built on it, so it outlives them.
    host::PulseClient client{QStringLiteral("Velquor test")};
    host::PulseSoundServer pulseSound{client};
    host::PulseMicrophoneEngine pulseMicrophone{client};
    host::PulsePermissionProvider pulsePermissions{client};
};

}  // namespace

// ---- The main thread never waits for the sound server ----

TEST_F(SilentSoundServerTest, CallsReplyAfterTheDeadlineWhileTheMainLoopTurns) {
    // Three queries are started without waiting, so that all are open at the same time.
    auto check = call(QStringLiteral("checkPermissions"));
    auto sources = call(QStringLiteral("listAudioSources"));
    auto start = call(QStringLiteral("start"));
    // Every call has reached the plug-in, and the plug-in is back in the loop.
    testsupport::drainEvents();
    bool turned = false;
    // A zero timer fires only when the event loop turns. Together with the next check it shows
    // that the loop turns while all three calls are still open, which a blocking query on the main
    // thread would prevent.
    QTimer::singleShot(0, [&] { turned = true; });
    ASSERT_TRUE(testsupport::pumpUntil([&] { return turned; }));
    EXPECT_FALSE(check->done || sources->done || start->done)
        << "a call was answered while the sound server stayed silent";

    // Each query gives up at the sound server's deadline.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return check->done && sources->done && start->done; },
                                       std::chrono::seconds(60)));
    // A server that does not answer is not an error for the two queries: permissions read as
    // denied and the source list is empty. Only start fails.
    const ValueMap report = check->value.toMap();
    EXPECT_EQ(report.value("microphone"), Value(false));
    EXPECT_EQ(report.value("screenAudio"), Value(false));
    EXPECT_EQ(report.value("microphoneAuthorization"), Value("denied"));
    EXPECT_EQ(report.value("screenCapturePreflight"), Value(false));
    EXPECT_FALSE(sources->error);
    EXPECT_EQ(sources->value, Value(ValueList{}));
    ASSERT_TRUE(start->error);
    // The microphone is started before the meeting audio, so the start fails there and the error
    // carries the microphone's code.
    EXPECT_EQ(start->error->code(), "MICROPHONE_START_FAILED");
    EXPECT_EQ(start->error->message(),
              "The sound server did not expose an active microphone input. Check Sound > Input "
              "and try again.");
    EXPECT_FALSE(capture->captureIsActive());
}

// ---- The capture state machine ----

TEST_F(CaptureTest, StartCapturesEverythingWhenNothingIsRequestedAndStopEndsTheRun) {
    auto reply = startRunning();
    EXPECT_TRUE(reply->value.isNull());
    ASSERT_EQ(sound.streams.size(), 1u);
    // An empty list in the filter means that no application was singled out, so everything is
    // captured.
    EXPECT_TRUE(sound.lastStream().filter.includedApplications.empty());
    EXPECT_EQ(microphone.installCount, 1);
    EXPECT_EQ(texts(),
              std::vector<QString>{"status: Capturing audio from all applications and microphone"});

    // Forgets the start's events, so the check below sees only what stop causes. Many tests here
    // do the same before the step they examine.
    received.clear();
    callAndWait(QStringLiteral("stop"));
    EXPECT_EQ(sound.lastStream().stopCount, 1);
    EXPECT_EQ(microphone.removeCount, 1);
    EXPECT_EQ(texts(), std::vector<QString>{kStopped});
    EXPECT_FALSE(capture->captureIsActive());
}

// The second start names an application the run was not started for. It still succeeds with a null
// reply, and the request is ignored: no new stream, no new tap and no event.
TEST_F(CaptureTest, StartWhileRunningRepliesAtOnceWithoutTouchingTheRun) {
    startRunning();
    received.clear();
    auto second =
        callAndWait(QStringLiteral("start"), ValueMap{{"bundleIdentifier", "us.zoom.xos"}});
    EXPECT_TRUE(second->value.isNull());
    EXPECT_FALSE(second->error);
    EXPECT_EQ(sound.streams.size(), 1u);
    EXPECT_EQ(microphone.installCount, 1);
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(capture->captureIsActive());
}

// Start-up waits for the sound server at two points, and a stop may land at either. The gates park
// the start at one of them, so the order does not depend on timing.
TEST_F(CaptureTest, StopDuringStartUpAnswersCaptureCancelledAndLeavesNothingRunning) {
    struct Case {
        const char *name;
        bool holdContent;
    };
    for (const Case &c :
         {Case{"while listing applications", true}, Case{"while the stream starts", false}}) {
        SCOPED_TRACE(c.name);
        sound.contentGate.hold = c.holdContent;
        // The hook holds the stream's gate before the stream is started; by the time a test could
        // reach the new stream itself, it would be too late.
        sound.prepareStream = [&](FakeStream &stream) { stream.startGate.hold = !c.holdContent; };
        received.clear();
        auto start = call(QStringLiteral("start"));
        ASSERT_TRUE(testsupport::pumpUntil([&] {
            return sound.contentGate.isPending() ||
                   (!sound.streams.empty() && sound.lastStream().startGate.isPending());
        }));
        // The stop comes while the start is parked and the gate opens only afterwards. The start
        // then resumes into a run that has ended and has to notice that.
        callAndWait(QStringLiteral("stop"));
        if (c.holdContent) {
            sound.contentGate.release();
        } else {
            sound.lastStream().startGate.release();
        }
        ASSERT_TRUE(testsupport::pumpUntil([&] { return start->done; }));
        settle();
        ASSERT_TRUE(start->error);
        EXPECT_EQ(start->error->code(), "CAPTURE_CANCELLED");
        EXPECT_EQ(start->error->message(), kCancelled);
        EXPECT_FALSE(capture->captureIsActive());
        if (!c.holdContent) {
            // In this case the stream already existed when the stop came, so it has to be stopped,
            // and only once. In the other case start-up is cut off before a stream is made.
            EXPECT_EQ(sound.lastStream().stopCount, 1) << "the new stream is stopped";
        }
        EXPECT_EQ(texts(), std::vector<QString>{kStopped}) << "only the stop's own status";
        sound.contentGate.hold = false;
        // The wait above looks at the last stream's gate, so no stream may be left over from an
        // earlier pass.
        sound.streams.clear();
    }
}

// The taps field tells how far each start got. A missing device or converter is found before a tap
// is installed, so 0; an engine that refuses to start has its tap already, so 1, and that tap must
// be removed.
TEST_F(CaptureTest, MicrophoneFailuresAnswerMicrophoneStartFailedAndLeaveNothingRunning) {
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString message;
        int taps;
    };
    const std::vector<Case> cases{
        {"no input device", [&] { microphone.format.channelCount = 0; },
         QStringLiteral("The sound server did not expose an active microphone input. Check Sound > "
                        "Input and try again."),
         0},
        {"no converter", [&] { conversion.refuse = true; },
         QStringLiteral("The selected microphone format is not supported."), 0},
        {"engine refuses", [&] { microphone.startError = QStringLiteral("device busy"); },
         QStringLiteral("device busy"), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning a fresh fake clears its counters and settings but keeps the object at its
        // address, so the plug-in's pointer stays valid.
        microphone = FakeMicrophone{};
        conversion.refuse = false;
        c.arrange();
        received.clear();
        auto reply = callAndWait(QStringLiteral("start"));
        ASSERT_TRUE(reply->error);
        EXPECT_EQ(reply->error->code(), "MICROPHONE_START_FAILED");
        EXPECT_EQ(reply->error->message(), c.message);
        EXPECT_EQ(microphone.installCount, c.taps);
        EXPECT_EQ(microphone.removeCount, c.taps) << "a tap that was installed is removed again";
        EXPECT_FALSE(capture->captureIsActive());
        // The microphone comes first, so its failure ends the start before a stream is created.
        EXPECT_TRUE(sound.streams.empty());
        EXPECT_TRUE(received.empty()) << "no 'Audio capture stopped' after a microphone failure";
        // Ten seconds would cover three watchdog firings, at 3, 6 and 9 s.
        clock.advance(10 * kSecond);
        settle();
        EXPECT_TRUE(ofType("diagnostic").empty()) << "no watchdog";
    }
}

TEST_F(CaptureTest, StopWhileTheMicrophoneStartsAnswersCaptureCancelled) {
    // The first start runs until its microphone is starting, then a stop lands.
    // The microphone starts off the main thread; the stop comes from the main
    // thread, as every channel call does.
    microphone.duringStart = [&] {
        microphone.duringStart = nullptr;
        std::mutex mutex;
        std::condition_variable stoppedSignal;
        bool stopped = false;
        // Through the hand-over that ThreadSanitizer can follow across Qt.
        host::postTo(QCoreApplication::instance(), [&] {
            capture->stopCapture();
            // The lock is held during the notification, so the waiting thread can't return and
            // destroy the condition variable while notify_one is still using it.
            std::lock_guard lock(mutex);
            stopped = true;
            stoppedSignal.notify_one();
        });
        std::unique_lock lock(mutex);
        // Holds the microphone's thread until the main thread has carried out the stop, which also
        // keeps these local variables alive for the posted function. The predicate covers a stop
        // that finished before the wait began. If the microphone were started on the main thread,
        // this would wait for ever.
        stoppedSignal.wait(lock, [&] { return stopped; });
    };
    auto reply = callAndWait(QStringLiteral("start"));
    // The microphone prepared its tap before the stop, so the engine was started;
    // the meeting start-up then finds the run gone.
    ASSERT_TRUE(reply->error);
    EXPECT_EQ(reply->error->code(), "CAPTURE_CANCELLED");
    EXPECT_FALSE(capture->captureIsActive());
}

// The cases fail one step later each time: listing the content, choosing a display, adding the
// output, starting the stream. The microphone is already running by then, so each failure has to
// undo it.
TEST_F(CaptureTest, MeetingStartFailuresStopCaptureBeforeTheErrorReply) {
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString message;
    };
    const std::vector<Case> cases{
        {"content unavailable", [&] { sound.contentGate.error = QStringLiteral("server gone"); },
         QStringLiteral("server gone")},
        {"no display", [&] { sound.content.displays.clear(); },
         QStringLiteral("No display is available for system audio capture.")},
        {"output refused",
         [&] { sound.prepareStream = [](FakeStream &s) { s.failAddOutput = true; }; },
         QStringLiteral("output refused")},
        {"capture refused",
         [&] {
             sound.prepareStream = [](FakeStream &s) {
                 s.startGate.error = QStringLiteral("denied");
             };
         },
         QStringLiteral("denied")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back what an earlier case changed, since the fakes are shared by the whole loop.
        sound.contentGate.error.reset();
        sound.content.displays = {host::ShareableDisplay{QStringLiteral("default")}};
        sound.prepareStream = nullptr;
        c.arrange();
        received.clear();
        // The reply arrives before the status emitted by the same failure.
        std::vector<QString> order;
        // Uses call and not callAndWait, because the arrival order has to be watched while the
        // loop turns.
        auto reply = call(QStringLiteral("start"));
        auto *raw = reply.get();
        // The condition is tested again as events are handled and notes what it sees first. An
        // event seen without a reply would take the first place in order and fail the comparison
        // below. The size limit keeps repeated checks from adding more entries.
        ASSERT_TRUE(testsupport::pumpUntil([&] {
            if (raw->done && order.empty()) order.push_back(QStringLiteral("reply"));
            if (!received.empty() && order.size() < 2) order.push_back(QStringLiteral("event"));
            return raw->done && !received.empty();
        }));
        settle();
        ASSERT_TRUE(reply->error);
        EXPECT_EQ(reply->error->code(), "SYSTEM_AUDIO_START_FAILED");
        EXPECT_EQ(reply->error->message(), c.message);
        EXPECT_EQ(order, (std::vector<QString>{"reply", "event"}));
        EXPECT_EQ(texts(), std::vector<QString>{kStopped});
        EXPECT_FALSE(capture->captureIsActive());
        // The counters run on over all cases, so they are compared with each other and not with a
        // fixed number.
        EXPECT_EQ(microphone.removeCount, microphone.installCount)
            << "the microphone is stopped too";
    }
}

TEST_F(CaptureTest, StreamFailureStopsCaptureAndTellsTheApplicationInOrder) {
    startRunning();
    received.clear();
    // The failure comes from the stream itself, with no call from the application to answer, so
    // events are the only way to report it. The cause comes first, then the stopped status, then
    // the advice to start again.
    sound.lastStream().fail(QStringLiteral("device unplugged"));
    settle();
    EXPECT_EQ(texts(), (std::vector<QString>{
                           "error: System-audio capture stopped: device unplugged", kStopped,
                           "error: Audio capture ended. Please start the session again after "
                           "confirming permissions."}));
    EXPECT_FALSE(capture->captureIsActive());

    // A failure of a stream that was already stopped says nothing.
    received.clear();
    sound.lastStream().fail(QStringLiteral("late"));
    settle();
    EXPECT_TRUE(received.empty());
}

// Stop does not depend on a running capture: the engine is stopped and the status sent all the
// same. No tap was installed, so none is removed.
TEST_F(CaptureTest, StopWhileIdleStillStopsTheEngineAndReports) {
    callAndWait(QStringLiteral("stop"));
    EXPECT_EQ(microphone.stopCount, 1);
    EXPECT_EQ(microphone.removeCount, 0);
    EXPECT_EQ(texts(), std::vector<QString>{kStopped});
}

// ---- Application matching ----

TEST(ApplicationMatching, AdmitsExactPrefixedAndWebKitApplications) {
    using host::ShareableApplication;
    // The order matters: matches come out in the order of this list, and the WebKit entry stands
    // before Safari on purpose for the status check below.
    const std::vector<ShareableApplication> apps{
        {"com.apple.WebKit.GPU", "Safari Graphics"},
        {"com.apple.Safari", "Safari"},
        {"com.apple.SafariBookmarks", "Not related"},
        {"com.apple.Safari.helper", "Safari Helper"},
        {"us.zoom.xos", "zoom.us"},
        {"us.zoom.xos.audio", "Zoom Audio"},
        {"org.mozilla.firefox", "Firefox"},
    };
    struct Case {
        std::optional<QString> requested;
        std::vector<QString> admitted;
        QString status;
    };
    // A request matches an identifier that is equal to it or continues it after a dot. So us.zoom
    // admits us.zoom.xos but us.zo does not, and com.apple.SafariBookmarks is no match for
    // com.apple.Safari. The WebKit process lacks the prefix and is still admitted for Safari.
    const std::vector<Case> cases{
        {QStringLiteral("com.apple.Safari"),
         {"com.apple.WebKit.GPU", "com.apple.Safari", "com.apple.Safari.helper"},
         "Capturing audio from Safari (3 related audio processes) and microphone"},
        {QStringLiteral("us.zoom"),
         {"us.zoom.xos", "us.zoom.xos.audio"},
         "Capturing audio from zoom.us (2 related audio processes) and microphone"},
        {QStringLiteral("us.zo"), {}, "Capturing audio from all applications and microphone"},
        {QStringLiteral("us.zoom.xos"),
         {"us.zoom.xos", "us.zoom.xos.audio"},
         "Capturing audio from zoom.us (2 related audio processes) and microphone"},
        {QStringLiteral("org.mozilla"),
         {"org.mozilla.firefox"},
         "Capturing audio from Firefox and microphone"},
        {QStringLiteral("com.example.absent"),
         {},
         "Capturing audio from all applications and microphone"},
        {std::nullopt, {}, "Capturing audio from all applications and microphone"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested.value_or("none").toStdString());
        const auto matching = host::AudioSourceCatalogue::matchApplications(apps, c.requested);
        std::vector<QString> ids;
        for (const auto &app : matching) ids.push_back(app.bundleIdentifier);
        EXPECT_EQ(ids, c.admitted);
        // The status names the primary application and not simply the first match: for Safari the
        // first match is Safari Graphics. The process count is shown only above one, and no match
        // falls back to all applications.
        EXPECT_EQ(host::CaptureRunner::startStatus(
                      host::AudioSourceCatalogue::primaryApplication(matching, c.requested),
                      matching.size()),
                  c.status);
    }
}

TEST_F(CaptureTest, StartWithAnApplicationCapturesOnlyItsStreams) {
    // Set before the start, because start-up reads the application list to build the stream's
    // filter.
    sound.content.applications = {{"org.mozilla.firefox", "Firefox"}, {"us.zoom.xos", "zoom.us"}};
    startRunning(ValueMap{{"bundleIdentifier", "us.zoom.xos"}});
    ASSERT_EQ(sound.lastStream().filter.includedApplications.size(), 1u);
    EXPECT_EQ(sound.lastStream().filter.includedApplications[0].bundleIdentifier, "us.zoom.xos");
    EXPECT_EQ(texts(), std::vector<QString>{"status: Capturing audio from zoom.us and microphone"});
}

// ---- Meeting audio: conversion, detection, format diagnostic, watchdog ----

TEST_F(CaptureTest, MeetingAudioIsConvertedDetectedAndDiagnosedOncePerRun) {
    const AudioFormat stereo48k{CommonFormat::Float32, 48000.0, 2, true};
    // The second pass shows that the once-only marks belong to a run: a new run sends its own
    // diagnostic and builds its own converters.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        startRunning();
        received.clear();
        auto &stream = sound.lastStream();
        stream.deliver(sampleBuffer(stereo48k, 0, 0.0f));  // empty: diagnostic, no audio
        stream.deliver(sampleBuffer(stereo48k, 960, 0.0f));
        stream.deliver(sampleBuffer(stereo48k, 960, 0.5f));
        stream.deliver(sampleBuffer(stereo48k, 960, 0.5f));
        settle();
        const auto diagnostics = ofType("diagnostic");
        // Four buffers give one diagnostic. It describes the first of them, which is why
        // frameCount is 0.
        ASSERT_EQ(diagnostics.size(), 1u);
        EXPECT_EQ(diagnostics[0]["channel"].toString(), "interviewer");
        EXPECT_EQ(diagnostics[0]["sampleRate"].toDouble(), 48000.0);
        EXPECT_EQ(diagnostics[0]["channels"].toInt(), 2);
        EXPECT_EQ(diagnostics[0]["commonFormat"].toInt(), 1);
        EXPECT_TRUE(diagnostics[0]["interleaved"].toBool());
        EXPECT_EQ(diagnostics[0]["frameCount"].toInt(), 0);

        // The resampler's delay may hold back all of the first buffer's output,
        // and an empty result is not sent.
        const auto audio = ofType("audio");
        ASSERT_GE(audio.size(), 2u);
        for (const Value &chunk : audio) {
            EXPECT_EQ(chunk["channel"].toString(), "interviewer");
            EXPECT_FALSE(chunk["data"].toBytes().isEmpty());
            EXPECT_EQ(chunk["data"].toBytes().size() % 2, 0);
            // 322 frames is the output capacity for 960 frames at 48 kHz, at 2 bytes a sample.
            EXPECT_LE(chunk["data"].toBytes().size(), 322 * 2);
        }
        EXPECT_EQ(texts(), std::vector<QString>{})
            << "detected meeting audio is the application's to announce";
        EXPECT_EQ(conversion.made, 2) << "the microphone's and one for the meeting format";
        callAndWait(QStringLiteral("stop"));
        // Cleared so that the next run is also expected to count to 2.
        conversion.made = 0;
    }
}

TEST_F(CaptureTest, PassThroughFormatsNeedNoConverter) {
    startRunning();
    const int madeAtStart = conversion.made;
    received.clear();
    auto &stream = sound.lastStream();
    // 16000.4 Hz counts as 16 kHz, so the samples are taken over one for one: 320 frames become
    // 640 bytes, and 0.25 * 32767 = 8191.75 is cut to 8191.
    stream.deliver(sampleBuffer({CommonFormat::Float32, 16000.4, 1, true}, 320, 0.25f));
    settle();
    EXPECT_EQ(conversion.made, madeAtStart);
    auto audio = ofType("audio");
    ASSERT_EQ(audio.size(), 1u);
    const QByteArray bytes = audio[0]["data"].toBytes();
    ASSERT_EQ(bytes.size(), 640);
    EXPECT_EQ(static_cast<std::int16_t>((static_cast<unsigned char>(bytes[1]) << 8) |
                                        static_cast<unsigned char>(bytes[0])),
              8191);

    // The same format twice must reuse the converter. A new one for each buffer would lose the
    // resampler's state and break the stream at every edge.
    stream.deliver(sampleBuffer({CommonFormat::Float32, 16001.0, 1, true}, 320, 0.25f));
    stream.deliver(sampleBuffer({CommonFormat::Float32, 16001.0, 1, true}, 320, 0.25f));
    settle();
    EXPECT_EQ(conversion.made, madeAtStart + 1)
        << "16001 Hz is converted, with one cached converter";
    stream.deliver(sampleBuffer({CommonFormat::Float32, 44100.0, 1, true}, 441, 0.25f));
    settle();
    EXPECT_EQ(conversion.made, madeAtStart + 2) << "a new format builds a new converter";
}

TEST_F(CaptureTest, WatchdogReportsHealthAndRepeatsTheSilenceError) {
    startRunning();
    received.clear();
    // The first watchdog firing comes 3 s after the start.
    clock.advance(3 * kSecond);
    settle();
    auto diagnostics = ofType("diagnostic");
    ASSERT_EQ(diagnostics.size(), 1u);
    // -1 stands for a channel on which no frame has arrived yet, which keeps it apart from a real
    // age of 0.
    EXPECT_EQ(diagnostics[0].toMap(), (ValueMap{{"type", "diagnostic"},
                                                {"captureRunning", true},
                                                {"systemAudioSecondsSinceFrame", -1.0},
                                                {"microphoneSecondsSinceFrame", -1.0},
                                                {"systemAudioDetected", false},
                                                {"microphoneDetected", false},
                                                {"lastCaptureError", ""}}));

    // Audio arrives once, then stops; silence while no audio ever came is not an error.
    sound.lastStream().deliver(sampleBuffer({CommonFormat::Float32, 16000.0, 1, true}, 160, 0.0f));
    settle();
    received.clear();
    clock.advance(12 * kSecond);  // firings at 6, 9, 12 and 15 s: 3 to 12 s since the frame
    settle();
    diagnostics = ofType("diagnostic");
    ASSERT_EQ(diagnostics.size(), 4u);
    EXPECT_DOUBLE_EQ(diagnostics.back()["systemAudioSecondsSinceFrame"].toDouble(), 12.0);
    // The frame was silent. It counts as arrived, which sets the age, but not as detected.
    EXPECT_TRUE(diagnostics.back()["systemAudioDetected"].toBool() == false);
    EXPECT_TRUE(texts().empty()) << "12 s is not yet more than 12 s";
    const QString silence = QStringLiteral(
        "error: Meeting audio stopped arriving. Verify the selected meeting source and restart "
        "capture.");
    received.clear();
    // The firing at 18 s finds the frame 15 s old, past the limit of 12 s.
    clock.advance(3 * kSecond);
    settle();
    EXPECT_EQ(texts(), std::vector<QString>{silence});
    received.clear();
    // Two more firings, at 21 s and 24 s, each with its own error.
    clock.advance(6 * kSecond);
    settle();
    EXPECT_EQ(texts(), (std::vector<QString>{silence, silence})) << "every 3 s while it lasts";

    callAndWait(QStringLiteral("stop"));
    received.clear();
    // Long enough for three firings, had the watchdog lived on.
    clock.advance(9 * kSecond);
    settle();
    EXPECT_TRUE(received.empty()) << "the watchdog ends with the run";
}

// ---- Microphone ----

TEST_F(CaptureTest, MicrophoneChunksAreConvertedDetectedOnceAndThrottled) {
    startRunning();
    received.clear();
    const AudioFormat mono48k{CommonFormat::Float32, 48000.0, 1, true};
    // The silent chunk is sent as audio like the others but must not set off the detection.
    microphone.deliver(floatBuffer(mono48k, 2048, 0.0f));
    microphone.deliver(floatBuffer(mono48k, 2048, 0.3f));
    microphone.deliver(floatBuffer(mono48k, 2048, 0.3f));
    settle();
    const auto audio = ofType("audio");
    ASSERT_EQ(audio.size(), 3u);
    for (const Value &chunk : audio) {
        EXPECT_EQ(chunk["channel"].toString(), "candidate");
        EXPECT_LE(chunk["data"].toBytes().size(), 684 * 2);
    }
    // Two chunks are loud but the status comes once. Unlike meeting audio, the microphone's
    // detection is announced by the plug-in.
    EXPECT_EQ(texts(), std::vector<QString>{"status: Microphone audio detected"});
    // All three arrived within the same instant: only the first level is sent.
    const auto levels = ofType("level");
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0]["channel"].toString(), "candidate");
}

TEST_F(CaptureTest, LevelThrottleIsPerChannelAndResetByStop) {
    startRunning();
    received.clear();
    const AudioFormat mono16k{CommonFormat::Float32, 16000.0, 1, true};
    const AudioFormat mono48k{CommonFormat::Float32, 48000.0, 1, true};
    microphone.deliver(floatBuffer(mono48k, 480, 0.2f));
    settle();
    clock.advance(std::chrono::microseconds(100'000));
    // 0.1 s after the first microphone level this one is held back. The meeting buffer at the same
    // instant passes, because its channel has sent no level yet.
    microphone.deliver(floatBuffer(mono48k, 480, 0.2f));
    sound.lastStream().deliver(sampleBuffer(mono16k, 160, 0.2f));
    settle();
    auto channels = [&] {
        std::vector<QString> out;
        for (const Value &level : ofType("level")) out.push_back(level["channel"].toString());
        return out;
    };
    EXPECT_EQ(channels(), (std::vector<QString>{"candidate", "interviewer"}));
    // Brings the clock to exactly 0.25 s after the first level. The interval is therefore
    // inclusive, and the level held back at 0.1 s did not restart it.
    clock.advance(std::chrono::microseconds(150'000));
    microphone.deliver(floatBuffer(mono48k, 480, 0.2f));
    settle();
    EXPECT_EQ(channels(), (std::vector<QString>{"candidate", "interviewer", "candidate"}))
        << "0.25 s after the first candidate level";

    callAndWait(QStringLiteral("stop"));
    startRunning();
    received.clear();
    // The clock has not moved since the last level was sent, so this one can pass only because the
    // throttle was reset.
    microphone.deliver(floatBuffer(mono48k, 480, 0.2f));
    settle();
    EXPECT_EQ(channels(), std::vector<QString>{"candidate"}) << "a new run's first level is sent";
}

TEST_F(CaptureTest, LateMicrophoneBuffersOfAnEndedRunAreDropped) {
    startRunning();
    // Keeps the first run's callback, as a buffer still on its way would.
    auto tap = microphone.tap;
    callAndWait(QStringLiteral("stop"));
    startRunning();
    received.clear();
    // A second run is active when the old callback fires. Checking only whether capture is running
    // would let the buffer through, so the callback has to know which run it belongs to.
    tap(floatBuffer({CommonFormat::Float32, 48000.0, 1, true}, 2048, 0.5f));
    settle();
    EXPECT_TRUE(ofType("audio").empty());
}

// ---- Permissions, settings, links, sources, sleep ----

TEST_F(CaptureTest, PermissionReportsAndRequests) {
    permissions.identifier.reset();
    auto check = callAndWait(QStringLiteral("checkPermissions"));
    // The whole map is compared, so an added or missing key fails too. A missing identifier is
    // reported as an empty string, not as null.
    EXPECT_EQ(check->value.toMap(), (ValueMap{{"microphone", false},
                                              {"screenAudio", false},
                                              {"microphoneAuthorization", "notDetermined"},
                                              {"screenCapturePreflight", false},
                                              {"bundleIdentifier", ""},
                                              {"bundlePath", "/opt/velquor"}}));

    // With the status undecided, the request asks for both permissions, and the report that comes
    // back already shows the microphone's new state.
    auto request = callAndWait(QStringLiteral("requestPermissions"));
    EXPECT_EQ(permissions.microphoneRequests, 1);
    EXPECT_EQ(permissions.screenRequests, 1);
    EXPECT_TRUE(request->value["microphone"].toBool());
    EXPECT_EQ(request->value["microphoneAuthorization"].toString(), "authorized");

    permissions.status = 2;  // denied: no prompt, still asks for screen audio
    permissions.grantScreenOnRequest = true;
    request = callAndWait(QStringLiteral("requestPermissions"));
    // Still 1 from the first request: a denied microphone is not asked for again, while the screen
    // count has gone up.
    EXPECT_EQ(permissions.microphoneRequests, 1);
    EXPECT_EQ(permissions.screenRequests, 2);
    EXPECT_FALSE(request->value["microphone"].toBool());
    EXPECT_EQ(request->value["microphoneAuthorization"].toString(), "denied");
    EXPECT_TRUE(request->value["screenAudio"].toBool());
    EXPECT_TRUE(request->value["screenCapturePreflight"].toBool());
}

TEST_F(CaptureTest, PermissionSettingsOpenTheMatchingPane) {
    struct Case {
        Value argument;
        QString anchor;
    };
    // Only the text "microphone" selects the microphone pane. Another text, a value of another
    // type or no argument at all selects the screen audio pane.
    for (const Case &c :
         {Case{"microphone", "Privacy_Microphone"}, Case{"screenAudio", "Privacy_ScreenCapture"},
          Case{42, "Privacy_ScreenCapture"}, Case{{}, "Privacy_ScreenCapture"}}) {
        opener.settings.clear();
        auto reply = callAndWait(QStringLiteral("openPermissionSettings"), c.argument);
        EXPECT_FALSE(reply->error);
        ASSERT_EQ(opener.settings.size(), 1u);
        EXPECT_EQ(opener.settings[0].query(), c.anchor);
    }
    opener.settingsOpen = false;
    auto failed = callAndWait(QStringLiteral("openPermissionSettings"), "microphone");
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(failed->error->code(), "SETTINGS_OPEN_FAILED");
    EXPECT_EQ(failed->error->message(), "Could not open the requested sound settings.");
    // The details repeat the argument, so the caller can tell which pane failed.
    EXPECT_EQ(failed->error->details(), Value("microphone"));
    // settingsOpen is still false here, so the different code shows that a missing address is
    // found before opening is tried.
    opener.urlFails = true;
    failed = callAndWait(QStringLiteral("openPermissionSettings"));
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(failed->error->code(), "SETTINGS_URL_FAILED");
    EXPECT_EQ(failed->error->message(), "Could not open the sound settings.");
}

TEST_F(CaptureTest, OnlySecureLinksAreOpened) {
    opener.urlOpens = false;  // the reply does not depend on a browser opening
    for (const Value &good :
         {Value("https://velquor.app/download"), Value("http://127.0.0.1:8787/checkout"),
          Value("http://localhost/x"), Value("http://[::1]:8080/")}) {
        auto reply = callAndWait(QStringLiteral("openExternalUrl"), good);
        EXPECT_FALSE(reply->error) << good.describe().toStdString();
    }
    EXPECT_EQ(opener.urls.size(), 4u);
    // The upper-case HTTPS is refused, so the scheme is compared as written. 127.example.com only
    // starts like a loopback address and is refused as an ordinary host.
    for (const Value &bad : {Value("http://velquor.app"), Value("mailto:help@velquor.app"),
                             Value("not a url"), Value(42), Value(), Value("HTTPS://velquor.app"),
                             Value("http://127.example.com/"), Value("javascript:alert(1)")}) {
        auto reply = callAndWait(QStringLiteral("openExternalUrl"), bad);
        ASSERT_TRUE(reply->error) << bad.describe().toStdString();
        EXPECT_EQ(reply->error->code(), "INVALID_EXTERNAL_URL");
        EXPECT_EQ(reply->error->message(), "Only secure HTTPS links can be opened.");
    }
    // Still the four accepted links, so a refused one does not reach the opener.
    EXPECT_EQ(opener.urls.size(), 4u);
}

TEST_F(CaptureTest, AudioSourcesAreRegularApplicationsSortedByName) {
    using host::ActivationPolicy;
    // One entry for each rule: an application needs the regular policy and an identifier that is
    // not empty, and one without a name is listed under its identifier.
    sound.running = {
        {ActivationPolicy::Regular, QStringLiteral("org.alpha"), QStringLiteral("alpha")},
        {ActivationPolicy::Accessory, QStringLiteral("org.menubar"), QStringLiteral("Menu")},
        {ActivationPolicy::Regular, QStringLiteral("org.beta"), QStringLiteral("Beta")},
        {ActivationPolicy::Regular, std::nullopt, QStringLiteral("No identifier")},
        {ActivationPolicy::Regular, QStringLiteral(""), QStringLiteral("Empty identifier")},
        {ActivationPolicy::Regular, QStringLiteral("org.unnamed"), std::nullopt},
        {ActivationPolicy::Regular, QStringLiteral("org.beta2"), QStringLiteral("Beta")},
    };
    auto reply = callAndWait(QStringLiteral("listAudioSources"));
    std::vector<QString> listed;
    for (const Value &entry : reply->value.toList()) {
        EXPECT_EQ(entry.toMap().size(), 2);
        listed.push_back(entry["name"].toString() + "=" + entry["bundleIdentifier"].toString());
    }
    // The sort distinguishes case: capital B comes before small a, so Beta precedes alpha. The two
    // entries named Beta stay in the order org.beta, org.beta2.
    EXPECT_EQ(listed, (std::vector<QString>{"Beta=org.beta", "Beta=org.beta2", "alpha=org.alpha",
                                            "org.unnamed=org.unnamed"}));
}

TEST_F(CaptureTest, SleepStopsARunningCaptureAndWakeIsAlwaysReported) {
    // The plug-in registers with the sleep observer once, during set-up, and not again for each
    // run.
    ASSERT_EQ(sleepWake.observeCount, 1);
    sleepWake.willSleep();
    settle();
    EXPECT_TRUE(received.empty()) << "sleep while idle says nothing";

    startRunning();
    received.clear();
    sleepWake.willSleep();
    settle();
    // The reason is sent before the stopped status, so the application knows why when the status
    // arrives.
    EXPECT_EQ(texts(),
              (std::vector<QString>{
                  "error: Audio capture stopped because the computer went to sleep. Start a "
                  "new session after waking.",
                  kStopped}));
    EXPECT_FALSE(capture->captureIsActive());
    received.clear();
    // No capture is running at this point, yet waking is still reported.
    sleepWake.didWake();
    settle();
    EXPECT_EQ(texts(), std::vector<QString>{
                           "status: Computer woke from sleep — verify audio before continuing"});
}

TEST_F(CaptureTest, UnknownAndWindowMethodsAreNotImplementedYet) {
    for (const char *method :
         {"pause", "showOverlay", "hideOverlay", "resizeOverlay", "setClickThrough"}) {
        auto reply = callAndWait(QString::fromLatin1(method));
        EXPECT_TRUE(reply->notImplemented) << method;
    }
}

TEST_F(CaptureTest, AMethodIsAnsweredByItsHandlerOnlyWhileItIsInTheTable) {
    // Adds a handler to the plug-in's own table, which is not the same as the methods channel that
    // the test calls through. The handler answers with its arguments, so the reply shows what it
    // was given.
    capture->methods().handle("pause", [](const Value &arguments, toolkit::MethodResult result) {
        result.success(arguments);
    });
    auto reply = callAndWait(QStringLiteral("pause"), Value("now"));
    EXPECT_FALSE(reply->notImplemented || reply->error);
    EXPECT_EQ(reply->value, Value("now")) << "the handler is given the call's arguments";

    // After the removal the call finds no handler again, as it did before one was added.
    capture->methods().remove("pause");
    EXPECT_TRUE(callAndWait(QStringLiteral("pause"))->notImplemented);
    EXPECT_FALSE(callAndWait(QStringLiteral("stop"))->notImplemented)
        << "removing one method leaves the others";
}
