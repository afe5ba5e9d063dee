/*
 * Drives the desktop capture service against a fake host over a linked pair of messengers and
 * checks both directions: calls with their arguments and errors going out, and host events coming
 * back onto separate streams. The fixture writes what those streams deliver into one list of
 * tagged strings, so that order across streams can be compared. Delivery is asynchronous, so tests
 * await calls and drain the event queue before they read the list. Events are heard only while a
 * listen is open: start() opens one, and stop() closes it unless keepListening() was called first.
 */
#include "src/services/desktop_audio_capture_service.h"
#include "src/services/app_error.h"
#include "support/event_loop.h"
#include "support/fake_capture_host.h"
#include "toolkit/missing_plugin_exception.h"
#include "toolkit/platform_exception.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

using namespace toolkit;
using testsupport::await;
using testsupport::drainEvents;
using testsupport::FakeCaptureHost;

namespace {

class CaptureServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Audio is noted by its size alone: 3200 bytes from the interviewer become
        // "interviewer:3200".
        subscriptions.push_back(service.interviewerAudio().listen(
            [this](const QByteArray &b) { seen << "interviewer:" + QString::number(b.size()); }));
        subscriptions.push_back(service.candidateAudio().listen(
            [this](const QByteArray &b) { seen << "candidate:" + QString::number(b.size()); }));
        subscriptions.push_back(
            service.statuses().listen([this](const QString &s) { seen << "status:" + s; }));
        subscriptions.push_back(service.levels().listen(
            [this](const ValueMap &m) { seen << "level:" + Value(m).describe(); }));
        subscriptions.push_back(service.diagnostics().listen(
            [this](const ValueMap &m) { seen << "diagnostic:" + Value(m).describe(); }));
        subscriptions.push_back(
            service.overlayActions().listen([this](const QString &a) { seen << "action:" + a; }));
    }

    // The host and the service below get raw pointers to the two ends of this link, so it must be
    // declared before them and outlive them.
    std::pair<std::unique_ptr<BinaryMessenger>, std::unique_ptr<BinaryMessenger>> link =
        BinaryMessenger::createPair();
    FakeCaptureHost host{link.first.get()};
    DesktopAudioCaptureService service{link.second.get()};
    std::vector<Subscription> subscriptions;
    QStringList seen;
};

}  // namespace

TEST_F(CaptureServiceTest, StartStopsFirstThenListensAndSendsTheSource) {
    // A missing source and an empty one mean the same: the key is left out of the arguments, not
    // sent with an empty value.
    const std::vector<std::pair<std::optional<QString>, Value>> cases = {
        {std::nullopt, ValueMap{}},
        {QString(), ValueMap{}},
        {QStringLiteral("us.zoom.xos"), ValueMap{{"bundleIdentifier", "us.zoom.xos"}}},
    };
    for (const auto &[bundle, expected] : cases) {
        // Clearing the calls makes indexes 0 and 1 belong to this pass. The listen and cancel
        // counts are not cleared, since they are added up over the three passes below.
        host.clearCalls();
        await(service.start(bundle));
        ASSERT_EQ(host.calls().size(), 2);
        EXPECT_EQ(host.calls()[0].method, "stop");
        EXPECT_EQ(host.calls()[1].method, "start");
        EXPECT_EQ(host.calls()[1].arguments, expected);
        EXPECT_TRUE(host.isListening());
    }
    // Three starts open three listens. The second and the third each cancel the one before, which
    // makes two cancels and leaves the last open until stop().
    EXPECT_EQ(host.listenCount(), 3);
    EXPECT_EQ(host.cancelCount(), 2) << "each new start ends the previous listen";
    await(service.stop());
    EXPECT_FALSE(host.isListening());
    EXPECT_FALSE(service.isListening());
}

TEST_F(CaptureServiceTest, StartErrorReachesTheCallerAndTheListenerStays) {
    host.replyError("start", "SYSTEM_AUDIO_START_FAILED",
                    "No display is available for system audio capture.");
    // The code of the exception is inspected as well as its type, hence a try block and not
    // EXPECT_THROW. FAIL() returns from the test, so a start that succeeds cannot slip through.
    try {
        await(service.start());
        FAIL() << "the host's error must reach the caller";
    } catch (const PlatformException &e) {
        EXPECT_EQ(e.code(), "SYSTEM_AUDIO_START_FAILED");
        EXPECT_TRUE(e.toString().contains("SYSTEM_AUDIO_START_FAILED"));
    }
    // A failed start does not undo the listen, so a status the host sends afterwards still reaches
    // the streams.
    EXPECT_TRUE(service.isListening());
    host.emitStatus("Audio capture stopped");
    drainEvents();
    EXPECT_EQ(seen, QStringList{"status:Audio capture stopped"});
}

TEST_F(CaptureServiceTest, StopWhileIdleCallsTheHostButNobodyHearsItsStatus) {
    // The stop goes to the host even when nothing runs, but no listen is open, so no event can
    // come back.
    await(service.stop());
    drainEvents();
    EXPECT_EQ(host.callCount("stop"), 1);
    EXPECT_TRUE(seen.isEmpty());
}

TEST_F(CaptureServiceTest, RouterSendsEachEventToItsStream) {
    await(service.start());
    drainEvents();
    // Drops whatever the start itself delivered, so the cases begin with an empty list.
    seen.clear();
    const QByteArray four("\x01\x02\x03\x04", 4);
    struct Case {
        const char *name;
        Value event;
        QStringList expected;
    };
    // The cases pin the routing rule. A known type picks its stream; an unknown or missing type is
    // treated as audio, where the channel picks the stream and the data must be bytes. Errors
    // share the status stream, a missing message gets a default text, a missing action becomes an
    // empty string, and an event that is not a map is ignored.
    const std::vector<Case> cases = {
        {"interviewer audio",
         ValueMap{{"type", "audio"}, {"channel", "interviewer"}, {"data", QByteArray(3200, 1)}},
         {"interviewer:3200"}},
        {"candidate audio",
         ValueMap{{"type", "audio"}, {"channel", "candidate"}, {"data", four}},
         {"candidate:4"}},
        {"unknown kind still routes audio",
         ValueMap{{"type", "mystery"}, {"channel", "candidate"}, {"data", four}},
         {"candidate:4"}},
        {"no type routes audio",
         ValueMap{{"channel", "interviewer"}, {"data", four}},
         {"interviewer:4"}},
        {"data as list of integers",
         ValueMap{{"type", "mystery"}, {"channel", "candidate"}, {"data", ValueList{1, 2, 3, 4}}},
         {}},
        {"audio of unknown channel",
         ValueMap{{"type", "audio"}, {"channel", "other"}, {"data", four}},
         {}},
        {"status",
         ValueMap{{"type", "status"}, {"message", "Microphone audio detected"}},
         {"status:Microphone audio detected"}},
        {"error",
         ValueMap{{"type", "error"}, {"message", "System-audio capture stopped: gone"}},
         {"status:System-audio capture stopped: gone"}},
        {"status without message", ValueMap{{"type", "status"}}, {"status:Audio capture update"}},
        {"error with numeric message", ValueMap{{"type", "error"}, {"message", 42}}, {"status:42"}},
        {"level",
         ValueMap{{"type", "level"}, {"channel", "candidate"}, {"value", 0.5}},
         {"level:{type: level, channel: candidate, value: 0.5}"}},
        {"overlay action",
         ValueMap{{"type", "overlayAction"}, {"action", "endSession"}},
         {"action:endSession"}},
        {"overlay action without action", ValueMap{{"type", "overlayAction"}}, {"action:"}},
        {"diagnostic",
         ValueMap{{"type", "diagnostic"}, {"captureRunning", true}},
         {"diagnostic:{type: diagnostic, captureRunning: true}"}},
        {"not a map", ValueList{QStringLiteral("audio")}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        host.emitEvent(c.event);
        drainEvents();
        // The whole list is compared, so an event that also lands on a second stream fails the
        // case, as does a delivery where none is expected.
        EXPECT_EQ(seen, c.expected);
    }
}

TEST_F(CaptureServiceTest, EventsKeepTheirOrderAcrossStreams) {
    await(service.start());
    drainEvents();
    seen.clear();
    // Three events are sent without draining in between, so they are waiting together when
    // delivery begins. Two go to the status stream and one to audio, and the order of sending must
    // survive that split.
    host.emitStatus("one");
    host.emitAudio("interviewer", QByteArray(10, 0));
    host.emitError("two");
    drainEvents();
    EXPECT_EQ(seen, (QStringList{"status:one", "interviewer:10", "status:two"}));
}

TEST(CaptureServiceLog, DiagnosticLineListsEntriesInMapOrder) {
    // The type entry is left out wherever it stands: first in this map, last in the next one. An
    // empty string leaves nothing after its equals sign.
    const ValueMap event{
        {"type", "diagnostic"}, {"captureRunning", true}, {"lastCaptureError", ""}};
    EXPECT_EQ(DesktopAudioCaptureService::diagnosticLogLine(event),
              "captureRunning=true lastCaptureError=");
    // A double keeps its decimal even when whole, so -1.0 is not shortened to -1, while the
    // integer 2048 gets none.
    const ValueMap numbers{
        {"systemAudioSecondsSinceFrame", -1.0}, {"frameCount", 2048}, {"type", "diagnostic"}};
    EXPECT_EQ(DesktopAudioCaptureService::diagnosticLogLine(numbers),
              "systemAudioSecondsSinceFrame=-1.0 frameCount=2048");
}

TEST_F(CaptureServiceTest, DiagnosticIsWrittenToTheAudioLog) {
    // A Qt message handler is a plain function pointer, so the lambda can capture nothing and
    // needs a static list. The list outlives the test and is cleared for repeated runs.
    static QStringList logged;
    logged.clear();
    QLoggingCategory::setFilterRules("velquor.audio.debug=true");
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &context, const QString &message) {
            // The handler sees messages of the whole process; those of other categories are left
            // out so they cannot disturb the comparison.
            if (QLatin1String(context.category) == QLatin1String("velquor.audio"))
                logged << message;
        });
    await(service.start());
    host.emitDiagnostic({{"captureRunning", true}, {"lastCaptureError", ""}});
    drainEvents();
    // The events are drained before the old handler returns, otherwise the line could be logged
    // after this list stopped collecting.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules({});
    EXPECT_EQ(logged, QStringList{"captureRunning=true lastCaptureError="});
}

TEST_F(CaptureServiceTest, PermissionReportsAreCopiedOrEmpty) {
    EXPECT_EQ(await(service.checkPermissions()), FakeCaptureHost::grantedPermissions());
    // A null reply counts as an empty report, while a reply of the wrong type, such as the string
    // below, is raised as an error.
    host.replyValue("requestPermissions", Value());
    EXPECT_TRUE(await(service.requestPermissions()).isEmpty());
    host.replyValue("checkPermissions", "granted");
    try {
        await(service.checkPermissions());
        FAIL() << "a report that is not a map is an error";
    } catch (const AppError &e) {
        EXPECT_EQ(e.kind(), AppError::Kind::Type);
    }
}

TEST_F(CaptureServiceTest, AudioSourcesKeepMapsOnlyAsStrings) {
    // The string in the middle is dropped, so the third entry ends up at index 1. Values that are
    // not strings are converted: 7 becomes "7" and true becomes "true".
    host.replyValue("listAudioSources",
                    ValueList{ValueMap{{"name", "Zoom"}, {"bundleIdentifier", "us.zoom.xos"}},
                              "junk", ValueMap{{"name", 7}, {"bundleIdentifier", true}}});
    const auto sources = await(service.listAudioSources());
    ASSERT_EQ(sources.size(), 2);
    EXPECT_EQ(sources[0].value("name"), "Zoom");
    EXPECT_EQ(sources[1].value("name"), "7");
    EXPECT_EQ(sources[1].value("bundleIdentifier"), "true");

    // A reply that is not a list gives no sources and no error, unlike a permission report of the
    // wrong type.
    host.replyValue("listAudioSources", ValueMap{{"name", "Zoom"}});
    EXPECT_TRUE(await(service.listAudioSources()).isEmpty());
}

TEST_F(CaptureServiceTest, OverlayAndSettingsCallsSendTheirArguments) {
    // The whole number -3 must reach the host as the double -3.0, so that both offsets have the
    // same type.
    await(service.resizeOverlay(12.5, -3));
    await(service.openPermissionSettings(false));
    await(service.openPermissionSettings(true));
    await(service.openExternalUrl("https://velquor.app/download"));
    await(service.showOverlay());
    await(service.hideOverlay());
    const Value delta = host.calls("resizeOverlay").at(0).arguments;
    EXPECT_EQ(delta, (ValueMap{{"dx", 12.5}, {"dy", -3.0}}));
    EXPECT_TRUE(delta["dy"].isDouble());
    EXPECT_EQ(host.calls("openPermissionSettings").at(0).arguments, Value("screenAudio"));
    EXPECT_EQ(host.calls("openPermissionSettings").at(1).arguments, Value("microphone"));
    EXPECT_EQ(host.calls("openExternalUrl").at(0).arguments, Value("https://velquor.app/download"));
    EXPECT_EQ(host.callCount("showOverlay"), 1);
    EXPECT_EQ(host.callCount("hideOverlay"), 1);

    // A refusal by the host and a method it does not implement come back as different exceptions,
    // so a caller can tell them apart.
    host.replyError("openExternalUrl", "INVALID_EXTERNAL_URL",
                    "Only secure HTTPS links can be opened.");
    EXPECT_THROW(await(service.openExternalUrl("http://example.com")), PlatformException);
    host.replyNotImplemented("showOverlay");
    EXPECT_THROW(await(service.showOverlay()), MissingPluginException);
}

TEST_F(CaptureServiceTest, KeptListenOutlivesStopUntilDispose) {
    // Called before start(), this opens the listen early. The later start must then reuse it,
    // which is why the counts below stay at one listen and no cancel.
    service.keepListening();
    drainEvents();
    EXPECT_TRUE(host.isListening()) << "heard before any capture runs";
    // A capture run and its stop (as a pause does) keep the one listen.
    await(service.start());
    await(service.stop());
    EXPECT_TRUE(service.isListening());
    EXPECT_EQ(host.listenCount(), 1);
    EXPECT_EQ(host.cancelCount(), 0);
    // Overlay actions still have to arrive while capture is stopped, or a paused session could not
    // be ended from the overlay.
    host.emitOverlayAction("endSession");
    drainEvents();
    EXPECT_TRUE(seen.contains("action:endSession")) << seen.join(", ").toStdString();

    // Dispose closes even a kept listen; it is the first cancel in this test.
    await(service.dispose());
    EXPECT_FALSE(host.isListening());
    EXPECT_FALSE(service.isListening());
    EXPECT_EQ(host.cancelCount(), 1);
}

TEST_F(CaptureServiceTest, DisposeStopsThenClosesEveryStream) {
    await(service.start());
    await(service.dispose());
    EXPECT_EQ(host.calls().last().method, "stop");
    EXPECT_FALSE(host.isListening());
    EXPECT_TRUE(service.statuses().isClosed());
    EXPECT_TRUE(service.interviewerAudio().isClosed());
    EXPECT_TRUE(service.overlayActions().isClosed());
    // The host may still send after dispose; with the listen cancelled and the streams closed, the
    // event goes nowhere.
    host.emitStatus("late");
    drainEvents();
    EXPECT_FALSE(seen.contains("status:late"));
}
