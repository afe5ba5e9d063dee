/*
 * Checks the desktop update flow: comparing versions, reading the release manifest and deciding
 * whether an update is required, optional or not needed. The manifest tests alter one valid map
 * and look at what the parser accepts. The controller tests run a DesktopUpdateController on
 * FakeUpdateOperations, whose switches hold or fail single steps, while a virtual clock lets hours
 * pass at once. initialize() reads the installed version and the stored dismissal and makes the
 * first check; later checks come from the timer or from checkNow(). The last test tries the
 * application's own operations against a loopback backend.
 */
#include "accounts_test_support.h"

#include "src/platform/package_info.h"
#include "src/services/backend_client.h"
#include "src/update/desktop_update.h"

#include "support/event_loop.h"
#include "support/fake_capture_host.h"
#include "support/loopback_backend.h"
#include "support/virtual_clock.h"

#include "toolkit/binary_messenger.h"
#include "toolkit/callback_awaiter.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

namespace {

using namespace accounts_test;
using std::chrono::hours;
using std::chrono::seconds;
using testsupport::VirtualClock;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

// A download address must be on this host or on a subdomain of it.
const QString kOrigin = QStringLiteral("https://velquor.app");

// A complete, valid manifest in which only the versions vary. Its interval of 3600 seconds is what
// makes the controller tests expect the next check after one hour.
ValueMap manifest(const QString &latest, const QString &minimum) {
    return ValueMap{{"ok", true},
                    {"manifestVersion", 1},
                    {"platform", "linux"},
                    {"latestVersion", latest},
                    {"minimumVersion", minimum},
                    {"downloadUrl", "https://downloads.velquor.app/linux/velquor.deb"},
                    {"releaseNotes", ValueList{"Faster answers"}},
                    {"checkIntervalSeconds", 3600},
                    {"publishedAt", "2026-01-01T00:00:00Z"}};
}

// The map is taken by value, so the caller's manifest stays as it was and can serve many cases.
ValueMap with(ValueMap map, const QString &key, const Value &value) {
    map.insert(key, value);
    return map;
}

ValueMap without(ValueMap map, const QString &key) {
    map.remove(key);
    return map;
}

// Turns both outcomes into text, so one comparison covers acceptance and the exact refusal. Only
// AppError is caught; another exception type would fail the test.
QString parseFailure(const ValueMap &map, const QString &origin = kOrigin) {
    try {
        DesktopRelease::fromJson(map, origin);
        return QStringLiteral("<accepted>");
    } catch (const AppError &error) {
        return error.message();
    }
}

// --- Version rules ---

TEST(VersionRulesTest, CleaningAndValidity) {
    // The text is trimmed and everything from the pre-release or build mark onwards is cut.
    EXPECT_EQ(_cleanVersion(QStringLiteral(" 2.0.1-beta.3+77 ")), QStringLiteral("2.0.1"));
    EXPECT_EQ(_cleanVersion(QStringLiteral("1.3.0+12")), QStringLiteral("1.3.0"));
    // A missing version becomes an empty text, which the validity rule below refuses.
    EXPECT_EQ(_cleanVersion(std::nullopt), QString());

    // One to four parts made of the digits 0 to 9 are valid. The check does not trim, so "1.2 " is
    // refused and a version has to be cleaned before it is judged.
    const std::pair<const char *, bool> cases[] = {
        {"1", true},          {"1.2.3.4", true},
        {"1.2.3.4.5", false}, {"v1.2", false},
        {"1..2", false},      {"", false},
        {"1.2.", false},      {"1.2 ", false},
        {"1.-2", false},      {"\u0661.\u0662", false},  // digits of another script
    };
    for (const auto &[text, valid] : cases)
        EXPECT_EQ(_isValidVersion(QString::fromUtf8(text)), valid) << text;
}

TEST(VersionRulesTest, ComparisonUsesFourNumericParts) {
    // Missing parts count as zero, and parts are compared as numbers, so 1.10 is above 1.9.
    EXPECT_EQ(compareVersions("1.2", "1.2.0.0"), 0);
    EXPECT_GT(compareVersions("1.10", "1.9"), 0);
    EXPECT_LT(compareVersions("1.9", "1.10"), 0);
    // A part that is not a number counts as zero, and a fifth part is ignored. Comparison
    // therefore does not refuse bad input; that is left to the validity check.
    EXPECT_EQ(compareVersions("1.x", "1.0"), 0);
    EXPECT_EQ(compareVersions("1.2.3.4.5", "1.2.3.4"), 0);
    EXPECT_EQ(compareVersions("2.0.0-beta", "2.0.0"), 0);
    // Where a version library would answer differently.
    EXPECT_EQ(compareVersions("1.x.3", "1.0.3"), 0);
    // The part is 2 to the power of 32, which does not fit in 32 bits. Wrapped round it would be 0
    // and compare as lower, hence the long long parts.
    EXPECT_GT(compareVersions("1.4294967296", "1.4294967295"), 0);
    EXPECT_EQ(_versionParts("7.8"), (std::vector<long long>{7, 8, 0, 0}));
}

TEST(VersionRulesTest, RequirementFromInstalledVersion) {
    const DesktopRelease release = DesktopRelease::fromJson(manifest("1.3.0", "1.2.0"), kOrigin);
    // 1.1.9 is below the minimum of 1.2.0, so it must update; 1.2.5 lies between minimum and
    // latest, so it may.
    EXPECT_EQ(updateRequirement("1.1.9", release), UpdateRequirement::required);
    EXPECT_EQ(updateRequirement("1.2.5", release), UpdateRequirement::optional);
    EXPECT_EQ(updateRequirement(_cleanVersion(QStringLiteral("1.3.0+12")), release),
              UpdateRequirement::none);
    // The minimum itself is still allowed: only versions below it are forced to update.
    EXPECT_EQ(updateRequirement("1.2.0", release), UpdateRequirement::optional);
}

// --- Manifest ---

TEST(ManifestTest, RejectsWhatItMust) {
    const QString invalid = QStringLiteral("Invalid desktop release manifest.");
    const ValueMap good = manifest("1.3.0", "1.2.0");
    // The host rows guard the match against the origin. "velquor.app.example.com" merely begins
    // with the right name, "notvelquor.app" ends with it but without a dot before it, and "app" is
    // a suffix of the origin's host, which is the match turned round.
    const std::pair<const char *, ValueMap> cases[] = {
        {"manifest version 2", with(good, "manifestVersion", 2)},
        {"windows", with(good, "platform", "windows")},
        {"macos", with(good, "platform", "macos")},
        {"http", with(good, "downloadUrl", "http://downloads.velquor.app/x")},
        {"user info", with(good, "downloadUrl", "https://user@downloads.velquor.app/x")},
        {"other host", with(good, "downloadUrl", "https://velquor.app.example.com/x")},
        {"suffix without dot", with(good, "downloadUrl", "https://notvelquor.app/x")},
        {"short host", with(good, "downloadUrl", "https://app/x")},
        {"no url", without(good, "downloadUrl")},
        {"relative url", with(good, "downloadUrl", "/downloads/x")},
        {"latest below minimum", with(with(good, "latestVersion", "1.2"), "minimumVersion", "1.3")},
        {"letter first", with(good, "latestVersion", "v1.3.0")},
        {"five parts", with(good, "latestVersion", "1.3.0.0.1")},
        {"no minimum", without(good, "minimumVersion")},
    };
    for (const auto &[name, map] : cases) EXPECT_EQ(parseFailure(map), invalid) << name;

    // A present "ok" must be the boolean true. The text "true" does not count, and both cases get
    // their own message instead of the general one.
    EXPECT_EQ(parseFailure(with(good, "ok", false)),
              QStringLiteral("Release service returned an error."));
    EXPECT_EQ(parseFailure(with(good, "ok", "true")),
              QStringLiteral("Release service returned an error."));
    // The number as text is refused as well. Only the exception type is checked here, not its
    // message.
    EXPECT_THROW(DesktopRelease::fromJson(with(good, "manifestVersion", "1"), kOrigin), AppError);
}

TEST(ManifestTest, AcceptsAndNormalises) {
    const ValueMap good = manifest("1.3.0", "1.2.0");
    // Absent fields are treated more gently than wrong ones: "ok", "platform" and
    // "manifestVersion" may be missing, while a wrong value in them leads to refusal.
    EXPECT_EQ(parseFailure(without(good, "ok")), QStringLiteral("<accepted>"));
    EXPECT_EQ(parseFailure(without(without(good, "platform"), "manifestVersion")),
              QStringLiteral("<accepted>"));
    EXPECT_EQ(parseFailure(with(good, "downloadUrl", "https://velquor.app/download")),
              QStringLiteral("<accepted>"));
    EXPECT_EQ(parseFailure(with(good, "platform", "  linux ")), QStringLiteral("<accepted>"));
    // Loopback http counts as secure, for a local service.
    EXPECT_EQ(parseFailure(with(good, "downloadUrl", "http://127.0.0.1:8787/download"),
                           "http://127.0.0.1:8787"),
              QStringLiteral("<accepted>"));

    // The minimum arrives as the number 1.2 and is read as the text "1.2", while the latest
    // version is trimmed and loses its "-rc.1+5".
    const DesktopRelease release = DesktopRelease::fromJson(
        with(with(good, "latestVersion", " 1.4.0-rc.1+5 "), "minimumVersion", 1.2), kOrigin);
    EXPECT_EQ(release.latestVersion, QStringLiteral("1.4.0"));
    EXPECT_EQ(release.minimumVersion, QStringLiteral("1.2"));
    EXPECT_EQ(release.downloadUrl, QUrl("https://downloads.velquor.app/linux/velquor.deb"));
    // This manifest has no message of its own, so the default appears. A message of blanks is
    // treated the same way further down.
    EXPECT_EQ(release.forceUpdateMessage, QStringLiteral("Update required to continue."));
    EXPECT_EQ(
        DesktopRelease::fromJson(with(good, "forceUpdateMessage", "  Please update now. "), kOrigin)
            .forceUpdateMessage,
        QStringLiteral("Please update now."));
    EXPECT_EQ(DesktopRelease::fromJson(with(good, "forceUpdateMessage", "   "), kOrigin)
                  .forceUpdateMessage,
              QStringLiteral("Update required to continue."));
}

TEST(ManifestTest, NotesAndIntervalLimits) {
    const ValueMap good = manifest("1.3.0", "1.2.0");
    // Eleven entries, two of them blank, leave nine usable notes. The first eight are kept and
    // "nine" is dropped, so blanks do not use up places in the limit.
    const ValueList notes{"one",  " two ", "",      "three", "four", "   ",
                          "five", "six",   "seven", "eight", "nine"};
    EXPECT_EQ(DesktopRelease::fromJson(with(good, "releaseNotes", notes), kOrigin).releaseNotes,
              (QStringList{"one", "two", "three", "four", "five", "six", "seven", "eight"}));
    // Notes of the wrong type are left out without refusing the whole manifest.
    EXPECT_TRUE(DesktopRelease::fromJson(with(good, "releaseNotes", "text"), kOrigin)
                    .releaseNotes.isEmpty());

    // Intervals are held between 900 and 86400 seconds, a quarter of an hour to a day. A missing
    // value gives 21600, six hours, and a fraction is cut off, so 7200.9 becomes 7200.
    const std::pair<Value, long long> intervals[] = {
        {60, 900},
        {10'000'000, 86400},
        {Value(), 21600},
        {3600, 3600},
        {7200.9, 7200},
        // Beyond any integer: saturated, then clamped like any large interval.
        {1e30, 86400},
        {-1e30, 900},
        {std::numeric_limits<double>::infinity(), 86400},
        {-std::numeric_limits<double>::infinity(), 900}};
    for (const auto &[value, expected] : intervals) {
        // A null value in the table stands for a manifest without the key.
        const ValueMap map = value.isNull() ? without(good, "checkIntervalSeconds")
                                            : with(good, "checkIntervalSeconds", value);
        EXPECT_EQ(DesktopRelease::fromJson(map, kOrigin).checkInterval.count(), expected)
            << value.describe().toStdString();
    }
}

TEST(DismissalDateTest, LocalDateTimeRoundTrip) {
    static const QRegularExpression shape(QStringLiteral(
        "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}([0-9]{3})?$"));
    const toolkit::WallTime whole = VirtualClock::defaultStart();
    // The fraction gets three digits when whole milliseconds are enough and six when microseconds
    // remain, so .123456 must survive the round trip.
    const toolkit::WallTime fine = whole + std::chrono::microseconds(123'456);
    EXPECT_TRUE(shape.match(formatLocalDateTime(whole)).hasMatch());
    EXPECT_TRUE(formatLocalDateTime(whole).endsWith(".000"));
    EXPECT_TRUE(formatLocalDateTime(fine).endsWith(".123456"));
    EXPECT_TRUE(formatLocalDateTime(whole + std::chrono::milliseconds(5)).endsWith(".005"));
    EXPECT_EQ(parseDateTime(formatLocalDateTime(fine)), fine);
    // The trailing Z marks UTC. Text from formatLocalDateTime has no zone and is read as local
    // time, which is why the round trip above returns the same instant.
    EXPECT_EQ(parseDateTime("2026-01-01T09:00:00Z"), whole);
    EXPECT_FALSE(parseDateTime("yesterday").has_value());
}

// --- Controller ---

// The six operations, scripted.
class FakeUpdateOperations {
public:
    // The controller's timers and its now() both use this clock, so moving it moves the two
    // together.
    VirtualClock clock;
    // By default the latest version equals the installed 1.1.9, so a test that changes nothing
    // sees no update.
    std::function<ValueMap()> answer = [] { return manifest("1.1.9", "1.0.0"); };
    bool holdFetches = false;
    // Counted when a fetch begins, before it may be held, so a test can tell that a held fetch is
    // under way.
    int fetches = 0;
    QString installed = QStringLiteral("1.1.9");
    bool versionFails = false;
    std::optional<QString> dismissal;
    bool dismissalReadFails = false;
    bool dismissalWriteFails = false;
    QStringList written;
    QStringList opened;
    bool openFails = false;
    bool holdOpen = false;

    void releaseFetches() {
        // The queue is emptied before anything is resumed. A resumed coroutine may start another
        // fetch and add to the member, which would upset a loop running over it.
        auto waiting = std::move(heldFetches_);
        // A moved-from vector holds an unspecified value, so it is cleared before it is used
        // again.
        heldFetches_.clear();
        for (auto &resume : waiting) resume(true);
    }
    void releaseOpen() {
        auto waiting = std::move(heldOpens_);
        heldOpens_.clear();
        for (auto &resume : waiting) resume(true);
    }

    DesktopUpdateController::Operations operations() {
        DesktopUpdateController::Operations ops;
        // The lambda only calls a static coroutine and passes the object as an argument. Arguments
        // are kept in the coroutine's frame, whereas the captures of a lambda that is itself a
        // coroutine would vanish with the lambda.
        ops.fetchManifest = [this] { return fetch(this); };
        ops.readInstalledVersion = [this] { return version(this); };
        ops.openUrl = [this](QString url) { return open(this, url); };
        ops.readDismissal = [this] { return readDismissal(this); };
        ops.writeDismissal = [this](QString value) { return writeDismissal(this, value); };
        ops.now = [this] { return clock.now(); };
        return ops;
    }

private:
    // Suspends the caller until a release function runs the stored callback. The value passed to
    // the callback is ignored.
    static QCoro::Task<void> hold(std::vector<std::function<void(bool)>> &queue) {
        co_await toolkit::CallbackAwaiter<bool>(
            [&queue](std::function<void(bool)> resume) { queue.push_back(std::move(resume)); });
    }
    static QCoro::Task<ValueMap> fetch(FakeUpdateOperations *self) {
        ++self->fetches;
        if (self->holdFetches) co_await hold(self->heldFetches_);
        // The answer is produced after the hold, so a test can still change it while the fetch is
        // under way. An answer that throws makes the fetch fail.
        co_return self->answer();
    }
    static QCoro::Task<QString> version(FakeUpdateOperations *self) {
        if (self->versionFails) throw std::runtime_error("no package information");
        co_return self->installed;
    }
    static QCoro::Task<void> open(FakeUpdateOperations *self, QString url) {
        // The hold comes before the failure, and an address is recorded only when the opening
        // succeeds.
        if (self->holdOpen) co_await hold(self->heldOpens_);
        if (self->openFails) throw std::runtime_error("no browser");
        self->opened.append(url);
    }
    static QCoro::Task<std::optional<QString>> readDismissal(FakeUpdateOperations *self) {
        if (self->dismissalReadFails) throw SecureStorageError("keychain unavailable");
        co_return self->dismissal;
    }
    static QCoro::Task<void> writeDismissal(FakeUpdateOperations *self, QString value) {
        // A refused write leaves no entry in the list, so the list shows just what was stored.
        if (self->dismissalWriteFails) throw SecureStorageError("keychain refused");
        self->written.append(value);
        co_return;
    }

    std::vector<std::function<void(bool)>> heldFetches_;
    std::vector<std::function<void(bool)>> heldOpens_;
};

class UpdateControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller.addListener([this] { ++notifications; });
    }

    void initialize() {
        Running<void> running(controller.initialize());
        ASSERT_TRUE(running.waitDone());
        running.get();
    }
    bool check() { return Running<bool>(controller.checkNow()).get(); }
    void advance(std::chrono::seconds duration) { fake.clock.advance(duration); }

    FakeUpdateOperations fake;
    // The operations point into the fake, so the fake must be declared first: it is then built
    // before the controller and destroyed after it.
    DesktopUpdateController controller{fake.operations(), fake.clock, kOrigin};
    int notifications = 0;
};

TEST_F(UpdateControllerTest, RequiredUpdateFoundByTheFirstCheckBlocksAndStaysBlocking) {
    // The installed 1.1.9 is below the minimum of 1.2.0.
    fake.answer = [] { return manifest("1.3.0", "1.2.0"); };
    EXPECT_EQ(controller.status(), UpdateCheckStatus::notStarted);
    initialize();
    EXPECT_EQ(controller.status(), UpdateCheckStatus::ready);
    EXPECT_EQ(controller.requirement(), UpdateRequirement::required);
    // The block applies now, so there is nothing to put off until the next launch.
    EXPECT_FALSE(controller.requiredOnNextLaunch());
    EXPECT_TRUE(controller.hasCompletedCheck());
    EXPECT_FALSE(controller.showOptional());
    EXPECT_EQ(notifications, 2);  // checking, then ready

    // The hourly check finds the same manifest. It must not soften the block into an offer,
    // although a required update first found by a later check is treated that way.
    advance(seconds(3600));
    EXPECT_EQ(fake.fetches, 2);
    EXPECT_EQ(controller.requirement(), UpdateRequirement::required);
    EXPECT_FALSE(controller.requiredOnNextLaunch());
}

TEST_F(UpdateControllerTest, RequiredUpdateFoundLaterIsOfferedForTheNextLaunch) {
    initialize();
    EXPECT_EQ(controller.requirement(), UpdateRequirement::none);
    fake.answer = [] { return manifest("1.3.0", "1.2.0"); };
    // The manifest is the one that blocks in the test above, but it arrives after a first check
    // that found nothing. The running session is not interrupted: the update is offered and the
    // flag holds the block for the next launch.
    advance(seconds(3600));
    EXPECT_EQ(fake.fetches, 2);
    EXPECT_EQ(controller.requirement(), UpdateRequirement::optional);
    EXPECT_TRUE(controller.requiredOnNextLaunch());
    EXPECT_TRUE(controller.showOptional());

    // Once the minimum no longer excludes this build the flag clears.
    fake.answer = [] { return manifest("1.3.0", "1.0.0"); };
    EXPECT_TRUE(check());
    EXPECT_EQ(controller.requirement(), UpdateRequirement::optional);
    EXPECT_FALSE(controller.requiredOnNextLaunch());
}

TEST_F(UpdateControllerTest, FailedChecksRetryAfterThirtyMinutesAndKeepTheLastRelease) {
    fake.answer = []() -> ValueMap {
        throw AppError::service("Update information is unavailable.");
    };
    initialize();
    EXPECT_EQ(controller.status(), UpdateCheckStatus::unavailable);
    EXPECT_EQ(controller.errorMessage(),
              QStringLiteral("Unable to check for updates. Check your internet connection."));
    EXPECT_TRUE(controller.hasCompletedCheck());
    // With no release known nothing can be required, so a failed first check does not lock the
    // user out.
    EXPECT_EQ(controller.requirement(), UpdateRequirement::none);

    fake.answer = [] { return manifest("1.3.0", "1.2.0"); };
    // One second short of the 1800-second retry, so still only the first fetch has been made; the
    // next second triggers it.
    advance(seconds(1799));
    EXPECT_EQ(fake.fetches, 1);
    advance(seconds(1));
    EXPECT_EQ(fake.fetches, 2);
    EXPECT_EQ(controller.status(), UpdateCheckStatus::ready);
    EXPECT_FALSE(controller.errorMessage().has_value());
    // The failed attempt counts as the first check, so a requirement found on the retry is an
    // offer with the flag and not a block.
    EXPECT_EQ(controller.requirement(), UpdateRequirement::optional);
    EXPECT_TRUE(controller.requiredOnNextLaunch());

    // A rejected manifest is a failure like any other; the release stays.
    fake.answer = [] { return with(manifest("1.4.0", "1.0.0"), "platform", "windows"); };
    EXPECT_FALSE(check());
    EXPECT_EQ(controller.status(), UpdateCheckStatus::unavailable);
    ASSERT_TRUE(controller.release().has_value());
    // The refused manifest named 1.4.0, and none of it may replace the release already held.
    EXPECT_EQ(controller.release()->latestVersion, QStringLiteral("1.3.0"));
    EXPECT_EQ(controller.requirement(), UpdateRequirement::optional);
}

TEST_F(UpdateControllerTest, ChecksFollowTheManifestIntervalAndAManualCheckReplacesTheTimer) {
    initialize();
    advance(seconds(1800));
    // The manual check at 1800 seconds moves the next one to 5400. The clock then goes to 5399,
    // past the original 3600, without a fetch.
    EXPECT_TRUE(check());  // manual, at 30 minutes
    EXPECT_EQ(fake.fetches, 2);
    advance(seconds(3599));
    EXPECT_EQ(fake.fetches, 2);  // the original timer (due at 60 minutes) is gone
    advance(seconds(1));
    EXPECT_EQ(fake.fetches, 3);
    // The fetch at 5400 seconds starts a whole new interval of one hour.
    EXPECT_EQ(fake.clock.untilNextTimer(), std::chrono::milliseconds(3600 * 1000));
}

TEST_F(UpdateControllerTest, StartupCheckGivesUpAfterFourSeconds) {
    fake.holdFetches = true;
    Running<void> running(controller.initialize());
    // The clock must not move until the fetch has begun, otherwise the four seconds might run out
    // before there is a request to give up on.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return fake.fetches == 1; }));
    advance(seconds(3));
    EXPECT_FALSE(running.done());
    advance(seconds(1));
    ASSERT_TRUE(running.waitDone());
    EXPECT_EQ(controller.status(), UpdateCheckStatus::unavailable);
    EXPECT_TRUE(controller.hasCompletedCheck());

    // The late answer changes nothing.
    fake.answer = [] { return manifest("1.3.0", "1.2.0"); };
    fake.releaseFetches();
    // A late result would arrive through the event loop, so the loop is drained before its absence
    // is checked.
    testsupport::drainEvents();
    EXPECT_FALSE(controller.release().has_value());
    EXPECT_EQ(controller.requirement(), UpdateRequirement::none);
}

TEST_F(UpdateControllerTest, InstalledVersionIsCleanedOrFallsBack) {
    fake.installed = QStringLiteral("1.3.0+12");
    fake.answer = [] { return manifest("1.3.0", "1.2.0"); };
    initialize();
    EXPECT_EQ(controller.installedVersion(), QStringLiteral("1.3.0"));
    EXPECT_EQ(controller.requirement(), UpdateRequirement::none);

    for (const bool fails : {true, false}) {
        FakeUpdateOperations other;
        other.versionFails = fails;
        // The fallback is 1.1.9, which is also what the fake reports by default. Another text is
        // set in both rounds so that the expected value cannot come from the fake; it is not a
        // valid version either, which is what the second round needs.
        other.installed = QStringLiteral("nightly");
        DesktopUpdateController fallback(other.operations(), other.clock, kOrigin);
        Running<void>(fallback.initialize()).get();
        EXPECT_EQ(fallback.installedVersion(), QStringLiteral("1.1.9"));
    }
}

TEST_F(UpdateControllerTest, ConcurrentChecksFetchOnceAndShareTheResult) {
    initialize();
    fake.holdFetches = true;
    Running<bool> first(controller.checkNow());
    Running<bool> second(controller.checkNow());
    // One fetch belongs to initialize() and one is shared by both checks. The drain that follows
    // gives the second check the chance to start a third if it were going to.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return fake.fetches == 2; }));
    testsupport::drainEvents();
    EXPECT_EQ(fake.fetches, 2);
    fake.releaseFetches();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());

    // Initialisation is memoised too.
    Running<void> again(controller.initialize());
    again.get();
    EXPECT_EQ(fake.fetches, 2);

    // A check after the shared one has ended fetches anew.
    fake.holdFetches = false;
    EXPECT_TRUE(check());
    EXPECT_EQ(fake.fetches, 3);
}

TEST_F(UpdateControllerTest, DismissalHidesTheOfferFor24HoursUnlessANewerVersionAppears) {
    fake.answer = [] { return manifest("1.3.0", "1.0.0"); };
    initialize();
    ASSERT_TRUE(controller.showOptional());
    // The virtual clock moves only when the test moves it, so this is exactly the time the
    // dismissal should record.
    const auto dismissedAt = fake.clock.now();
    Running<void>(controller.dismissOptional()).get();
    EXPECT_FALSE(controller.showOptional());

    ASSERT_EQ(fake.written.size(), 1);
    // The stored text is matched as a whole, including key order and the lack of spaces. Three
    // digits of fraction are enough because the clock stands on a whole millisecond.
    static const QRegularExpression shape(QStringLiteral(
        R"re(^\{"version":"1\.3\.0","at":"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\.[0-9]{3})"\}$)re"));
    const auto match = shape.match(fake.written[0]);
    ASSERT_TRUE(match.hasMatch()) << fake.written[0].toStdString();
    EXPECT_EQ(parseDateTime(match.captured(1)), dismissedAt);

    // After 86399 seconds the offer is still hidden, and at 86400 it returns. The hourly checks in
    // between bring the same version and must not end the dismissal early.
    advance(hours(24) - seconds(1));
    EXPECT_FALSE(controller.showOptional());
    advance(seconds(1));
    EXPECT_TRUE(controller.showOptional());

    Running<void>(controller.dismissOptional()).get();
    EXPECT_FALSE(controller.showOptional());
    // A dismissal belongs to one version, so 1.3.1 is offered at once although 1.3.0 was dismissed
    // a moment ago.
    fake.answer = [] { return manifest("1.3.1", "1.0.0"); };
    EXPECT_TRUE(check());
    EXPECT_TRUE(controller.showOptional());

    // A dismissal dated in the future (the clock was set back) does not hide it.
    Running<void>(controller.dismissOptional()).get();
    // The dismissal now lies one hour ahead. Testing only for "less than 24 hours old" would
    // accept this negative age and hide the offer for longer than a day.
    fake.clock.setNow(fake.clock.now() - hours(1));
    EXPECT_TRUE(controller.showOptional());
}

TEST_F(UpdateControllerTest, StoredDismissalIsRestoredAndBadRecordsAreForgotten) {
    // One hour old, and so well inside the 24-hour window after a restart.
    const auto anHourAgo = fake.clock.now() - hours(1);
    fake.dismissal =
        QStringLiteral(R"({"version":"1.3.0","at":"%1"})").arg(formatLocalDateTime(anHourAgo));
    fake.answer = [] { return manifest("1.3.0", "1.0.0"); };
    initialize();
    EXPECT_EQ(controller.dismissedVersion(), QStringLiteral("1.3.0"));
    EXPECT_EQ(controller.dismissedAt(), anHourAgo);
    EXPECT_FALSE(controller.showOptional());

    const std::pair<const char *, std::function<void(FakeUpdateOperations &)>> bad[] = {
        {"not json", [](FakeUpdateOperations &f) { f.dismissal = "not json"; }},
        {"no date", [](FakeUpdateOperations &f) { f.dismissal = R"({"version":"1.3.0"})"; }},
        {"bad date",
         [](FakeUpdateOperations &f) { f.dismissal = R"({"version":"1.3.0","at":"soon"})"; }},
        {"read fails", [](FakeUpdateOperations &f) { f.dismissalReadFails = true; }},
    };
    // Each record gets its own fake and controller, because a stored dismissal is read during
    // initialize(). A record that cannot be used counts as no dismissal, and a failing read does
    // not make initialize() fail.
    for (const auto &[name, arrange] : bad) {
        FakeUpdateOperations other;
        other.answer = fake.answer;
        arrange(other);
        DesktopUpdateController fresh(other.operations(), other.clock, kOrigin);
        Running<void>(fresh.initialize()).get();
        EXPECT_TRUE(fresh.showOptional()) << name;
    }
}

TEST_F(UpdateControllerTest, FailedDismissalWriteStillHoldsForThisRun) {
    fake.answer = [] { return manifest("1.3.0", "1.0.0"); };
    fake.dismissalWriteFails = true;
    initialize();
    Running<void> dismiss(controller.dismissOptional());
    // The storage error does not reach the caller. The dismissal is also kept in memory, which is
    // what hides the offer below.
    EXPECT_EQ(dismiss.failure(), QStringLiteral("<succeeded>"));
    EXPECT_FALSE(controller.showOptional());
}

TEST_F(UpdateControllerTest, DownloadOpensTheUrlOrReportsWhereToGo) {
    // Before any check there is no release and so no address: the call returns false and asks the
    // host for nothing.
    Running<bool> noRelease(controller.openDownload());
    EXPECT_FALSE(noRelease.get());
    EXPECT_TRUE(fake.opened.isEmpty());

    fake.answer = [] { return manifest("1.3.0", "1.0.0"); };
    initialize();
    fake.holdOpen = true;
    Running<bool> opening(controller.openDownload());
    // Lets the first call reach the held opening, so that the second one really overlaps it.
    testsupport::drainEvents();
    EXPECT_TRUE(controller.openingDownload());
    Running<bool> overlapping(controller.openDownload());
    // The second call is turned away at once and does not queue, so the address is opened a single
    // time.
    EXPECT_FALSE(overlapping.get());
    fake.releaseOpen();
    EXPECT_TRUE(opening.get());
    EXPECT_FALSE(controller.openingDownload());
    EXPECT_EQ(fake.opened, QStringList{"https://downloads.velquor.app/linux/velquor.deb"});
    EXPECT_FALSE(controller.errorMessage().has_value());

    fake.holdOpen = false;
    fake.openFails = true;
    EXPECT_FALSE(Running<bool>(controller.openDownload()).get());
    EXPECT_EQ(controller.errorMessage(),
              QStringLiteral("The download page could not be opened. Please visit velquor.app."));
    // The flag must clear after a failure too, or each later attempt would be turned away as
    // overlapping.
    EXPECT_FALSE(controller.openingDownload());
}

TEST_F(UpdateControllerTest, DisposeStopsSchedulingAndNotification) {
    initialize();
    fake.holdFetches = true;
    Running<bool> running(controller.checkNow());
    // Taken once the check has started, so its "checking" notification is already counted and a
    // change afterwards would come from the disposed controller.
    const int before = notifications;
    controller.dispose();
    EXPECT_FALSE(controller.hasScheduledCheck());
    fake.releaseFetches();
    // The check under way still finishes with its result, but it tells no listener and sets no new
    // timer.
    EXPECT_TRUE(running.get());
    EXPECT_EQ(notifications, before);
    EXPECT_FALSE(controller.hasScheduledCheck());
    advance(hours(48));
    // The two fetches are the one from initialize() and the held one; two more days add none.
    EXPECT_EQ(fake.fetches, 2);
}

TEST(UpdateControllerLifetimeTest, DestroyingTheControllerDuringACheckIsHarmless) {
    FakeUpdateOperations fake;
    fake.holdFetches = true;
    auto controller =
        std::make_unique<DesktopUpdateController>(fake.operations(), fake.clock, kOrigin);
    Running<bool> running(controller->checkNow());
    // The fetch is still suspended here. When released, it has to find that its controller is gone
    // and end with false instead of touching it. The fake outlives both, since the suspended fetch
    // still reads its answer from it.
    controller.reset();
    fake.releaseFetches();
    EXPECT_FALSE(running.get());
}

// The application's operations: manifest from the backend, URL through the
// host channel, dismissal in secure storage.
TEST(UpdateDefaultOperationsTest, ReachTheBackendTheHostAndTheStorage) {
    testsupport::LoopbackBackend backend;
    ASSERT_TRUE(backend.start());
    backend.setDefault("GET", "/api/desktop/release",
                       testsupport::ScriptedReply::json(200, manifest("1.3.0", "1.0.0")));
    VirtualClock clock;
    // The two ends of one channel: the fake host listens on the first and the operations send on
    // the second.
    auto link = toolkit::BinaryMessenger::createPair();
    testsupport::FakeCaptureHost host{link.first.get()};
    FakeSecureStorage storage;
    BuildPackageInfo packageInfo;
    const BackendClient client(backend.apiBase(), &clock);
    const auto ops = DesktopUpdateController::defaultOperations(client, packageInfo, storage,
                                                                link.second.get(), clock);

    DesktopUpdateController controller(ops, clock, backend.origin().toString());
    // The loopback backend's host is 127.0.0.1, so this manifest's download
    // host does not belong to it: check the raw operations instead.
    const ValueMap fetched = Running<ValueMap>(ops.fetchManifest()).get();
    EXPECT_EQ(fetched.value("latestVersion"), Value("1.3.0"));
    const auto request = backend.lastRequest("/api/desktop/release");
    EXPECT_EQ(request.rawQuery, QStringLiteral("platform=linux"));
    // The release is requested without credentials, so a check does not depend on being signed in.
    EXPECT_FALSE(request.hasHeader("authorization"));

    EXPECT_EQ(Running<QString>(ops.readInstalledVersion()).get(), QStringLiteral("1.1.9"));

    Running<void>(ops.openUrl("https://downloads.velquor.app/x")).get();
    ASSERT_EQ(host.callCount("openExternalUrl"), 1);
    EXPECT_EQ(host.calls("openExternalUrl")[0].arguments, Value("https://downloads.velquor.app/x"));

    Running<void>(ops.writeDismissal("{}")).get();
    // The record is stored unchanged under this key. Renaming the key would lose the dismissals
    // users already have.
    EXPECT_EQ(storage.entries.value("desktop_update_dismissal_v1"), QStringLiteral("{}"));
    EXPECT_EQ(Running<std::optional<QString>>(ops.readDismissal()).get(), QStringLiteral("{}"));
}

}  // namespace
