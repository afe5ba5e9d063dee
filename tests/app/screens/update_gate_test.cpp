/*
 * Drives the update gate through its states with a scripted manifest source and a virtual clock,
 * and checks what a person sees and can press. Whatever the first check should meet is scripted
 * before the gate is built. Controller and gate share the clock, so moving it forward brings on
 * the next periodic check or ends the snack bar. A held fetch or download stays parked until the
 * test releases it, which makes the states in between observable. The child's build count shows
 * whether the application was let through, and that it was not built twice.
 */
#include "screen_capture.h"
#include "screen_fixtures.h"

#include "src/services/app_error.h"
#include "src/theme/app_theme.h"
#include "src/update/checking_screen.h"
#include "src/update/desktop_update.h"
#include "src/update/update_gate.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace screentest;
using testsupport::pumpUntil;

const QString kChecking = QStringLiteral("Checking for application updates");
const QString kRequired = QStringLiteral("A required application update is available");

// The gate as the root builds it, over a child that counts its builds.
class UpdateGateTest : public ::testing::Test {
protected:
    // Called by each test and not by a constructor, so that the script can be changed before the
    // first check starts. The gate belongs to root through its parent; no layout manages it, so it
    // is given its size by hand.
    void build(int width = 1000, int height = 720) {
        root.resize(width, height);
        AppTheme::light().apply(&root);
        gate = new UpdateGate(
            controller,
            [this](QWidget *parent) {
                ++childBuilds;
                auto *child = new QLabel(QStringLiteral("The application"), parent);
                child->setObjectName(QStringLiteral("child"));
                child->setAlignment(Qt::AlignCenter);
                return child;
            },
            updates.clock, &root);
        gate->resize(root.size());
        root.show();
    }
    // Two waits are needed, because the controller may report its check as done before the gate
    // has reacted. The checking screen must exist even when hidden, since the result of findChild
    // is used without a test for null.
    bool checked() {
        return pumpUntil([this] { return controller.hasCompletedCheck(); }) && pumpUntil([this] {
                   return !gate->findChild<QWidget *>("checkingForUpdatesScreen")->isVisible();
               });
    }
    // Gives the same marker for a label that is missing and one that is hidden, so callers compare
    // one string for both. isVisibleTo() leaves the state of the window itself out of account.
    QString text(const char *objectName) {
        auto *label = gate->findChild<QLabel *>(objectName);
        return label && label->isVisibleTo(gate) ? label->text() : QStringLiteral("<hidden>");
    }
    // Matches the accessible name, not the caption, and returns null for a hidden or missing
    // button, so a caller may dereference the result only where the button is known to be there.
    QAbstractButton *button(const QString &name) { return findByName<QAbstractButton>(gate, name); }

    // The order of these members matters. They are destroyed from the bottom up, so root takes the
    // gate with it while the controller still exists, and the controller goes before the script
    // that its operations point into.
    ScriptedUpdates updates;
    DesktopUpdateController controller{updates.operations(), updates.clock};
    QWidget root;
    UpdateGate *gate = nullptr;
    int childBuilds = 0;
};

TEST_F(UpdateGateTest, HoldsTheChildBackUntilTheFirstCheckHasFinished) {
    updates.holdFetch = true;
    build();
    // fetch() parks before it asks for an answer, so a waiter here means that the check has begun
    // and cannot end until the release.
    ASSERT_TRUE(pumpUntil([this] { return updates.fetchGate.hasWaiters(); }));
    EXPECT_TRUE(shows(gate, kChecking));
    EXPECT_EQ(text("checkingLine"), QStringLiteral("Checking for updates…"));
    EXPECT_EQ(childBuilds, 0);
    EXPECT_EQ(gate->child(), nullptr);
    testsupport::saveScreen(root, "update_checking");

    updates.fetchGate.release();
    ASSERT_TRUE(checked());
    EXPECT_EQ(childBuilds, 1);
    EXPECT_TRUE(gate->child()->isVisible());
    EXPECT_FALSE(shows(gate, kChecking));
}

TEST_F(UpdateGateTest, AFailedFirstCheckStillLetsTheApplicationThrough) {
    updates.answer = [] { return ValueMap{{"ok", false}}; };
    build();
    ASSERT_TRUE(checked());
    EXPECT_EQ(controller.status(), UpdateCheckStatus::unavailable);
    EXPECT_EQ(childBuilds, 1);
    EXPECT_EQ(gate->findChild<QWidget *>("optionalUpdateBanner")->isVisible(), false);
}

const QString kCannotReach = QStringLiteral("Velquor cannot reach its service");

// Throws where the manifest would be returned, so the error leaves the fetch coroutine and reaches
// whoever awaits it, as a refused connection would.
ValueMap refused() {
    throw AppError(AppError::Kind::Socket, QStringLiteral("Connection refused"));
}

TEST_F(UpdateGateTest, NoLocalServerHoldsTheFirstScreenWithTheCommandThatStartsIt) {
    updates.answer = refused;
    build(480, 560);
    ASSERT_TRUE(pumpUntil([this] { return shows(gate, kCannotReach); }));
    EXPECT_EQ(childBuilds, 0);
    EXPECT_EQ(text("checkingProblem"),
              QStringLiteral("No Velquor server answers at %1. Velquor does not start one "
                             "itself; start the local server with:")
                  .arg(buildinfo::serviceOrigin()));
    EXPECT_EQ(text("checkingCommand"), QStringLiteral("systemctl --user start velquor-server"));
    EXPECT_EQ(text("checkingLine"), QStringLiteral("<hidden>"));
    testsupport::saveScreen(root, "update_no_local_server");

    // The user starts the server and checks again: the application opens.
    updates.answer = [] { return manifest(buildinfo::version(), "1.0.0"); };
    press(gate, QStringLiteral("Check again"));
    ASSERT_TRUE(checked());
    EXPECT_EQ(childBuilds, 1);
    EXPECT_FALSE(shows(gate, kCannotReach));
}

TEST(UpdateGateRemoteTest, ARemoteServiceThatDoesNotAnswerStillLetsTheApplicationThrough) {
    ScriptedUpdates updates;
    updates.answer = refused;
    // The third argument gives the controller a remote origin, which the fixture's controller does
    // not get, so the objects are built here, in the same order as there. With the same refused
    // connection, the origin makes the difference between holding the first screen and opening the
    // application.
    DesktopUpdateController controller{updates.operations(), updates.clock,
                                       QStringLiteral("https://velquor.example")};
    QWidget root;
    int childBuilds = 0;
    auto *gate = new UpdateGate(
        controller,
        [&childBuilds](QWidget *parent) {
            ++childBuilds;
            return new QLabel(parent);
        },
        updates.clock, &root);
    root.show();
    ASSERT_TRUE(pumpUntil([&] { return childBuilds == 1; }));
    EXPECT_FALSE(shows(gate, kCannotReach));
}

TEST(CheckingScreenTest, ARefusedServiceAddressIsShownWithItsRemedy) {
    QWidget root;
    root.resize(480, 560);
    AppTheme::light().apply(&root);
    auto *screen = new CheckingScreen(&root);
    screen->resize(root.size());
    const QString reason = QStringLiteral(
        "The service address \"http://velquor.example\" is plain http to another machine: "
        "sign-in would cross the network unencrypted. Use https, or http only to localhost, "
        "127.0.0.1 or [::1] (from VELQUOR_SERVICE_ORIGIN). Set VELQUOR_SERVICE_ORIGIN to an "
        "https address, or remove it:");
    screen->showProblem(reason, QStringLiteral("unset VELQUOR_SERVICE_ORIGIN"));
    root.show();
    EXPECT_TRUE(shows(&root, kCannotReach));
    // shows() compares accessible names, so the reason and the command are found only if the
    // screen exposes their full text to a screen reader.
    EXPECT_TRUE(shows(&root, reason));
    EXPECT_TRUE(shows(&root, QStringLiteral("unset VELQUOR_SERVICE_ORIGIN")));
    // Nothing to check again: the address is fixed for this run.
    EXPECT_FALSE(shows(&root, QStringLiteral("Check again")));
    testsupport::saveScreen(root, "update_refused_origin");
}

TEST_F(UpdateGateTest, ARequiredUpdateBlocksWithoutBuildingTheChildUntilACheckClearsIt) {
    // The script reports 1.1.9 as installed. That is below the minimum 1.2.0, which makes the
    // update required; the versions line names this minimum, while the download button names the
    // latest version, 1.3.0.
    updates.answer = [] { return manifest("1.3.0", "1.2.0"); };
    build();
    ASSERT_TRUE(checked());
    ASSERT_TRUE(shows(gate, kRequired));
    EXPECT_EQ(childBuilds, 0);
    EXPECT_EQ(text("requiredUpdateMessage"), QStringLiteral("Update required to continue."));
    EXPECT_EQ(text("requiredUpdateVersions"),
              QStringLiteral("Installed: 1.1.9  •  Required: 1.2.0 or later"));
    EXPECT_EQ(text("requiredUpdateNotesHeading"), QStringLiteral("What’s new"));
    EXPECT_EQ(text("requiredUpdateNotes"),
              QStringLiteral("• Faster answers\n• Clearer audio levels"));
    EXPECT_EQ(text("requiredUpdateError"), QStringLiteral("<hidden>"));
    EXPECT_NE(button(QStringLiteral("Download version 1.3.0")), nullptr);
    testsupport::saveScreen(root, "update_required");

    // "Check again" is disabled while it runs; a failed one keeps the block
    // and says why in red.
    updates.answer = [] { return ValueMap{{"ok", false}}; };
    updates.holdFetch = true;
    press(gate, QStringLiteral("Check again"));
    // The button changes its name while the check runs, so it is looked up anew on each turn. The
    // held fetch keeps this state from passing before it is seen.
    ASSERT_TRUE(pumpUntil([this] {
        auto *checking = button(QStringLiteral("Checking…"));
        return checking && !checking->isEnabled();
    }));
    updates.fetchGate.release();
    ASSERT_TRUE(pumpUntil([this] { return button(QStringLiteral("Check again")) != nullptr; }));
    EXPECT_TRUE(shows(gate, kRequired));
    EXPECT_EQ(text("requiredUpdateError"),
              QStringLiteral("Unable to check for updates. Check your internet connection."));
    EXPECT_EQ(childBuilds, 0);
    testsupport::saveScreen(root, "update_required_error");

    // A check that no longer requires the update lets the application in.
    updates.holdFetch = false;
    // Latest equals the installed 1.1.9 and the minimum lies below it, so the update is no longer
    // required.
    updates.answer = [] { return manifest("1.1.9", "1.0.0", {}); };
    press(gate, QStringLiteral("Check again"));
    ASSERT_TRUE(pumpUntil([this] { return childBuilds == 1; }));
    EXPECT_FALSE(shows(gate, kRequired));
}

TEST_F(UpdateGateTest, NotesAreLeftOutWhenTheManifestHasNoneAndItsMessageStaysText) {
    updates.answer = [] {
        auto map = manifest("1.3.0", "1.2.0", {});
        map.insert("forceUpdateMessage", "<a href='https://elsewhere.example'>Install 1.3</a>");
        return map;
    };
    build(640, 560);
    ASSERT_TRUE(checked());
    ASSERT_TRUE(shows(gate, kRequired));
    // The service's words are shown as they are, never as markup or links.
    auto *message = gate->findChild<QLabel *>("requiredUpdateMessage");
    EXPECT_EQ(message->text(),
              QStringLiteral("<a href='https://elsewhere.example'>Install 1.3</a>"));
    // A label left on automatic format would take this string for rich text and draw a link.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(text("requiredUpdateNotesHeading"), QStringLiteral("<hidden>"));
    EXPECT_EQ(text("requiredUpdateNotes"), QStringLiteral("<hidden>"));
    testsupport::saveScreen(root, "update_required_small");
}

TEST_F(UpdateGateTest, TheBannerLiesOverTheChildAndLaterHidesItUntilANewerVersion) {
    // The installed 1.1.9 is above the minimum 1.0.0 and below the latest 1.3.0, so the update is
    // optional and the child is built underneath.
    updates.answer = [] { return manifest("1.3.0", "1.0.0"); };
    build();
    ASSERT_TRUE(checked());
    const QString banner = QStringLiteral("Application update 1.3.0 is available");
    ASSERT_TRUE(shows(gate, banner));
    EXPECT_TRUE(gate->child()->isVisible());
    EXPECT_EQ(text("optionalUpdateMessage"),
              QStringLiteral("Version 1.3.0 is available. You are using 1.1.9."));
    // Anchored to the top, centred, 16 clear of the edges.
    const QRect area = findByName(gate, banner)->geometry();
    EXPECT_EQ(area.top(), 16);
    EXPECT_LE(area.width(), 720);
    // One pixel of tolerance covers integer rounding: a banner 720 wide in a gate 1000 wide spans
    // 140 to 859, whose centre comes out as 499 against 500.
    EXPECT_NEAR(area.center().x(), gate->width() / 2, 1);
    testsupport::saveScreen(root, "update_banner");

    press(gate, QStringLiteral("Later"));
    ASSERT_TRUE(pumpUntil([&] { return !shows(gate, banner); }));
    EXPECT_TRUE(gate->child()->isVisible());
    EXPECT_EQ(childBuilds, 1);

    // The next periodic check (an hour later) still offers 1.3.0: hidden.
    updates.clock.advance(std::chrono::hours(1));
    // Fetch 1 was the check at the start, so a count of 2 means that the hour, equal to the
    // manifest's 3600 seconds, brought on the periodic one.
    ASSERT_TRUE(pumpUntil([this] {
        return updates.fetches == 2 && controller.status() == UpdateCheckStatus::ready;
    }));
    // A banner wrongly brought back might still wait in the event queue; draining it first gives
    // the check for absence a meaning.
    testsupport::drainEvents();
    EXPECT_FALSE(shows(gate, banner));

    // A newer latest version brings the banner back at once, within 24 hours.
    updates.answer = [] { return manifest("1.3.1", "1.0.0"); };
    updates.clock.advance(std::chrono::hours(1));
    ASSERT_TRUE(pumpUntil(
        [this] { return shows(gate, QStringLiteral("Application update 1.3.1 is available")); }));
    EXPECT_EQ(childBuilds, 1);
}

TEST_F(UpdateGateTest, ALaterRequiredUpdateBecomesABannerAndWrapsOnANarrowWindow) {
    build(480, 640);
    ASSERT_TRUE(checked());
    // The minimum 1.2.0 is above the installed 1.1.9, but the child is already built, so the gate
    // must show a banner and leave the child in place. The same manifest at the first check would
    // block.
    updates.answer = [] { return manifest("1.3.0", "1.2.0"); };
    updates.clock.advance(std::chrono::hours(1));
    const QString banner = QStringLiteral("Application update 1.3.0 is available");
    ASSERT_TRUE(pumpUntil([&] { return shows(gate, banner); }));
    EXPECT_FALSE(shows(gate, kRequired));
    EXPECT_TRUE(gate->child()->isVisible());
    EXPECT_EQ(text("optionalUpdateMessage"),
              QStringLiteral("A required update is available. Finish your current interview, "
                             "then update before your next launch."));
    // Every item stays inside the banner, which stays inside the window.
    QWidget *frame = findByName(gate, banner);
    EXPECT_LE(frame->geometry().right(), gate->width() - 16);
    // Direct children alone are taken, because geometry() is relative to the parent and so can be
    // compared with the frame's rect() just for them.
    for (QWidget *item : frame->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!item->isVisible()) continue;
        EXPECT_TRUE(frame->rect().contains(item->geometry())) << item->objectName().toStdString();
    }
    testsupport::saveScreen(root, "update_banner_narrow");
}

TEST_F(UpdateGateTest, WhileADownloadOpensItsButtonsWaitAndARefusedSecondRequestSaysWhereToGo) {
    updates.answer = [] { return manifest("1.3.0", "1.0.0"); };
    updates.holdOpen = true;
    build();
    ASSERT_TRUE(checked());
    press(gate, QStringLiteral("Update now"));
    ASSERT_TRUE(pumpUntil([this] { return controller.openingDownload(); }));
    testsupport::drainEvents();
    ASSERT_TRUE(pumpUntil([this] { return !button(QStringLiteral("Update now"))->isEnabled(); }));
    EXPECT_FALSE(button(QStringLiteral("Later"))->isEnabled());
    // Without its label the busy button keeps its place inside the banner.
    QWidget *banner = findByName(gate, QStringLiteral("Application update 1.3.0 is available"));
    EXPECT_TRUE(banner->rect().contains(button(QStringLiteral("Update now"))->geometry()));
    testsupport::saveScreen(root, "update_banner_opening");

    // A second request is refused by the controller without a message of
    // its own: the gate names the service's host itself.
    UpdateGate::_openDownload(gate, controller);
    // "Visit" and not "Please visit": the wording tells the gate's own fallback from the
    // controller's message in the next test. host() leaves out scheme and port.
    const QString fallback = QStringLiteral("The download page could not be opened. Visit ") +
                             QUrl(buildinfo::serviceOrigin()).host() + QStringLiteral(".");
    ASSERT_TRUE(pumpUntil([&] { return gate->snackBarText() == fallback; }));
    testsupport::saveScreen(root, "update_snack_bar");

    updates.openGate.release();
    ASSERT_TRUE(pumpUntil([this] { return button(QStringLiteral("Update now"))->isEnabled(); }));
    // A single entry proves that the refused second request opened nothing; the address comes from
    // the manifest's downloadUrl.
    EXPECT_EQ(updates.opened,
              QStringList{buildinfo::serviceOrigin() + QStringLiteral("/download")});

    // The snack bar goes away by itself.
    updates.clock.advance(std::chrono::seconds(5));
    EXPECT_TRUE(pumpUntil([this] { return gate->snackBarText().isEmpty(); }));
}

TEST_F(UpdateGateTest, AFailedDownloadShowsTheControllersMessage) {
    updates.answer = [] { return manifest("1.3.0", "1.2.0"); };
    // open() throws "no browser"; the user is to see the controller's own wording instead, on both
    // the snack bar and the card.
    updates.openFails = true;
    build();
    ASSERT_TRUE(checked());
    press(gate, QStringLiteral("Download version 1.3.0"));
    const QString message = QStringLiteral("The download page could not be opened. Please visit ") +
                            QUrl(buildinfo::serviceOrigin()).host() + QStringLiteral(".");
    ASSERT_TRUE(pumpUntil([&] { return gate->snackBarText() == message; }));
    // The same text stands on the card in red, and the button works again.
    EXPECT_TRUE(pumpUntil([&] { return text("requiredUpdateError") == message; }));
    EXPECT_TRUE(button(QStringLiteral("Download version 1.3.0"))->isEnabled());
}

TEST_F(UpdateGateTest, ANewControllerIsStartedByTheSameGate) {
    build();
    ASSERT_TRUE(checked());
    ScriptedUpdates otherUpdates;
    otherUpdates.answer = [] { return manifest("1.4.0", "1.0.0"); };
    // The gate belongs to the fixture and outlives this local controller, so the test has to give
    // the gate its first controller back before it ends. Otherwise the gate would be left with a
    // destroyed object.
    DesktopUpdateController other{otherUpdates.operations(), otherUpdates.clock};
    // Turns null if the child is deleted, so the comparison below fails if the switch of
    // controllers replaced it.
    QPointer<QWidget> child = gate->child();
    gate->setController(other);
    ASSERT_TRUE(pumpUntil(
        [&] { return shows(gate, QStringLiteral("Application update 1.4.0 is available")); }));
    EXPECT_EQ(gate->child(), child.data());
    EXPECT_EQ(childBuilds, 1);
    gate->setController(controller);  // `other` goes first
}

}  // namespace
