// The account panel's actions against the real reference server on loopback:
// what each one changes is checked on the server, through its API with the
// user's token or in the store it uses. The actions run on an AccountPanel
// over a bare screen, with the services a signed-in screen gives it; what the
// signed-in screen adds (its notices, the sign-out that shows the login
// screen) runs in the screen itself.

#include "account_panel_fixture.h"
#include "shell_fixture.h"

#include "resume_fixture.h"
#include "server_fixture.h"
#include "src/app/auth_gate.h"
#include "src/screens/account_panel.h"
#include "src/screens/login_screen.h"
#include "support/fake_file_channel.h"
#include "toolkit/real_clock.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using shelltest::openDialog;
using shelltest::PanelReports;
using shelltest::PanelScreen;
using shelltest::ShellHarness;
using testsupport::FakeFilePicker;

namespace {

// The visible button a screen reader announces under this name.
QAbstractButton *buttonCalled(const QWidget *root, const QString &accessibleName) {
    // findChildren walks the whole subtree, and isVisible() also needs every ancestor shown, so a
    // button in a closed panel or dialog is not found. With no match the result is null, and
    // several tests click it directly, so they first wait for the panel or dialog to be up.
    for (auto *button : root->findChildren<QAbstractButton *>()) {
        if (button->accessibleName() == accessibleName && button->isVisible()) return button;
    }
    return nullptr;
}

// Real minutes of the update controller: the server's release manifest and
// an installed version the test chooses.
DesktopUpdateController::Operations serverUpdateOperations(const QString &apiBase,
                                                           const QString *installed) {
    // Starts from the idle operations and replaces two of them, so the rest of the controller's
    // work stays inert.
    DesktopUpdateController::Operations ops = shelltest::idleUpdateOperations();
    // apiBase is captured by value, because this operation runs after the function has returned.
    // The client is a local of the coroutine and so lives until the request has been answered.
    ops.fetchManifest = [apiBase]() -> QCoro::Task<toolkit::ValueMap> {
        const BackendClient client(apiBase);
        toolkit::ValueMap manifest = co_await client.fetchDesktopRelease();
        co_return manifest;
    };
    // A pointer is captured, not the text, so a version the test sets later is seen on the next
    // read. The string must therefore outlive the controller that holds these operations.
    ops.readInstalledVersion = [installed]() -> QCoro::Task<QString> {
        const QString copy = *installed;
        co_return copy;
    };
    return ops;
}

// Fixture that joins a real server, from its base class, with a harness signed in to it. SetUp
// signs the user in and opens the harness with that token; tests then use either the bare panel
// through panel() and reports(), the harness's own screen, or the auth gate. closeHarness()
// followed by openHarness() switches the user or the installed version in the middle of a test,
// while the server and its store carry on.
class AccountServerTest : public servertest::ServerTest {
protected:
    // The base comes first, since signing in needs a running server. newUser() and shellClock()
    // are virtual, and calling them here rather than in a constructor lets a derived fixture's
    // overrides and members take part.
    void SetUp() override {
        ServerTest::SetUp();
        user = newUser()
                   ? signInWithoutConsent(QStringLiteral("dana@example.com"),
                                          QStringLiteral("Dana Whitfield"))
                   : signIn(QStringLiteral("dana@example.com"), QStringLiteral("Dana Whitfield"));
        openHarness(user.accessToken, QStringLiteral("Dana Whitfield"));
    }
    void TearDown() override {
        // The gate is built from the harness's auth, update controller and environment, so it has
        // to go before the harness does.
        gate.reset();
        closeHarness();
        ServerTest::TearDown();
    }

    void openHarness(const QString &token, const QString &name) {
        // The address of installed goes into the harness here; changing the string before the
        // update controller starts is enough to change the version it reads.
        harness.emplace(shellClock(), origin() + QStringLiteral("/api"), token, name,
                        serverUpdateOperations(origin() + QStringLiteral("/api"), &installed));
        // The fake file channel attaches to this harness's host end, so each new harness needs a
        // new one, made after it.
        files.emplace(harness->hostEnd());
    }
    // Takes things down in the reverse order of their making. Resetting an empty holder does
    // nothing, so a test that made no panel can call this too. It leaves the gate alone: a test
    // that opened one must reset it before closing the harness, as TearDown does.
    void closeHarness() {
        panelScreenHolder.reset();
        files.reset();
        harness.reset();
    }

    // Time of the screen: virtual, so the 4-second notices are exact.
    virtual toolkit::Clock &shellClock() { return virtualClock; }
    // Signed in without consent on record; otherwise consent was given before.
    virtual bool newUser() const { return false; }

    ShellHarness &h() { return *harness; }

    // The panel over its bare screen, made on first use.
    PanelScreen &panelScreen() {
        // Made lazily, so tests that work on the full screen or the gate get no second panel. The
        // panel belongs to the current harness; after closeHarness() the next use builds one for
        // the new harness. Reading reports() also creates it.
        if (!panelScreenHolder) panelScreenHolder.emplace(h());
        return *panelScreenHolder;
    }
    AccountPanel &panel() { return *panelScreen().panel; }
    PanelReports &reports() { return panelScreen().reports; }

    // Opens the panel and presses one of its entries.
    void chooseAccountEntry(const QString &label) {
        // The wait comes before the search because buttonCalled() skips buttons that are not
        // visible. A failed ASSERT in this helper leaves the helper alone, not the test, so the
        // caller goes on and normally fails at its own next wait.
        panel().setOpen(true);
        ASSERT_TRUE(h().waitFor([&] { return panel().isVisible(); }));
        QAbstractButton *entry = buttonCalled(&panel(), label);
        ASSERT_NE(entry, nullptr) << label.toStdString();
        entry->click();
        h().settle();
    }
    bool waitForStatus(const QString &status) {
        // Compares the current status text, so it succeeds at once if the wanted status is already
        // there. Tests that reuse one panel wait for a different text each time.
        return h().waitFor([&] { return reports().status == status; });
    }

    // The screen inside the application's auth gate, which shows the login
    // screen once the user is signed out.
    DesktopShell *openGate() {
        // Returns null if the signed-in screen does not appear in time, so callers assert on the
        // result. The screen belongs to the gate, which replaces its page on sign-out; the pointer
        // must not be used after the login screen shows.
        gate = std::make_unique<AuthGate>(h().auth, h().update, h().environment);
        gate->resize(760, 980);
        gate->show();
        DesktopShell *shell = nullptr;
        h().waitFor(
            [&] { return (shell = qobject_cast<DesktopShell *>(gate->page())) != nullptr; });
        return shell;
    }
    // Waits until the screen's start-up loads have drawn the wallet line.
    bool waitForWallet(const QWidget *shell) {
        // The label is looked up again on each poll, so a screen that has not made it yet counts
        // as not ready instead of crashing.
        return h().waitFor([&] {
            const auto *wallet = shell->findChild<QLabel *>(QStringLiteral("walletLabel"));
            return wallet && wallet->text().endsWith(QStringLiteral(" available"));
        });
    }

    QJsonObject serverExport(const servertest::SignedIn &who) {
        return get(QStringLiteral("/api/privacy/export"), who.accessToken).json;
    }

    // The order of these members matters: the harness refers to the clock and to installed, so
    // both are declared before it and destroyed after it. The gate is last and would go first.
    testsupport::VirtualClock virtualClock;
    QString installed = QStringLiteral("1.1.9");
    servertest::SignedIn user;
    std::optional<ShellHarness> harness;
    std::optional<testsupport::FakeFileChannel> files;
    std::optional<PanelScreen> panelScreenHolder;
    std::unique_ptr<AuthGate> gate;
};

}  // namespace

// --- The panel in the signed-in screen ---

TEST_F(AccountServerTest, PanelShowsTheUserAndItsEntries) {
    h().open();
    buttonCalled(h().shell.get(), QStringLiteral("Open account panel"))->click();
    auto *panel = h().find<QWidget>(QStringLiteral("accountPanel"));
    // Visible is not enough; the panel must also have reached the right edge. QRect::right() is
    // left + width - 1, hence the -1: in a screen 1000 wide, a panel of 336 at x = 664 has its
    // right at 999.
    ASSERT_TRUE(h().waitFor(
        [&] { return panel->isVisible() && panel->geometry().right() == h().shell->width() - 1; }));
    EXPECT_EQ(panel->width(), 336);
    EXPECT_EQ(h().text(QStringLiteral("accountEmail")), QStringLiteral("dana@example.com"));
    for (const char *label : {"Refer & Earn 30 minutes", "Check for updates", "Export my data",
                              "Terms of Service", "Privacy Policy", "Clear interview data",
                              "Delete account", "Log out", "Close account panel"})
        EXPECT_NE(buttonCalled(panel, QString::fromUtf8(label)), nullptr) << label;
    ShellHarness::screenshot(h().shell.get(), QStringLiteral("account-panel"));
    buttonCalled(panel, QStringLiteral("Close account panel"))->click();
    EXPECT_TRUE(h().waitFor([&] { return !panel->isVisible(); }));
}

// What the panel reports reaches the screen: its status line, its error line
// and its notices, which last 4 seconds.
TEST_F(AccountServerTest, PanelReportsShowOnTheScreen) {
    DesktopShell &shell = h().open();
    // Needs the label to exist, be visible and match exactly, so a hidden label that still holds
    // the text does not count.
    const auto shows = [&](const char *name, const QString &text) {
        const auto *label = shell.findChild<QLabel *>(QString::fromLatin1(name));
        return label && label->isVisible() && label->text() == text;
    };
    // The answer is scripted before the click, so that it is ready when the panel asks for a place
    // to save.
    files->cancelSave();
    h().click(QStringLiteral("accountButton"));
    auto *panel = h().find<QWidget>(QStringLiteral("accountPanel"));
    ASSERT_TRUE(h().waitFor([&] { return panel->isVisible(); }));
    buttonCalled(panel, QStringLiteral("Export my data"))->click();
    EXPECT_TRUE(
        h().waitFor([&] { return shows("setupStatus", QStringLiteral("Export cancelled")); }));

    // A refused referral claim is a notice for 4 seconds.
    h().click(QStringLiteral("accountButton"));
    ASSERT_TRUE(h().waitFor([&] { return panel->isVisible(); }));
    buttonCalled(panel, QStringLiteral("Refer & Earn 30 minutes"))->click();
    QDialog *dialog = nullptr;
    ASSERT_TRUE(h().waitFor([&] { return (dialog = openDialog("referralDialog")) != nullptr; }));
    buttonCalled(dialog, QStringLiteral("Copy referral code"))->click();
    h().settle();
    EXPECT_TRUE(shows("notice", QStringLiteral("Referral code copied.")));
    // The edge is tested from both sides: at 3999 ms the notice is still up, and one more
    // millisecond, 4000 in all, takes it away.
    virtualClock.advance(3999ms);
    EXPECT_TRUE(shows("notice", QStringLiteral("Referral code copied.")));
    virtualClock.advance(1ms);
    EXPECT_FALSE(shows("notice", QStringLiteral("Referral code copied.")));
    dialog->reject();
    ASSERT_TRUE(h().waitFor([&] { return openDialog("referralDialog") == nullptr; }));
}

// --- The panel's actions ---

TEST_F(AccountServerTest, ExportWritesTheServersExportThroughTheFileChannel) {
    // Gives the export something to hold: this draft is the one session counted at the end of the
    // first export.
    createResumeDraft(user);
    files->saveAs(QStringLiteral("/home/dana/velquor-export.json"));
    chooseAccountEntry(QStringLiteral("Export my data"));
    ASSERT_TRUE(waitForStatus(QStringLiteral("Privacy export saved successfully")))
        << reports().status.toStdString();
    ASSERT_EQ(files->saves.size(), 1);
    const toolkit::Value &call = files->saves.first();
    // The date comes from the virtual clock, the one the panel runs on, so the expected file name
    // does not depend on the day the test runs.
    const QDate today = QDateTime::fromMSecsSinceEpoch(virtualClock.nowMs()).date();
    EXPECT_EQ(call["fileName"].toString(), AccountPanel::exportFileName(today));
    // A fixed date pins the zero padding: month 3 and day 7 become 03 and 07.
    EXPECT_EQ(AccountPanel::exportFileName(QDate(2025, 3, 7)),
              QStringLiteral("velquor-export-2025-03-07.json"));
    const QString content = call["content"].toString();
    EXPECT_TRUE(content.startsWith(QStringLiteral("{\n  \""))) << "indented by two spaces";
    QJsonParseError error{};
    const QJsonObject written = QJsonDocument::fromJson(content.toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    // The server's clock stood still, so a second export is the same document.
    const QJsonObject expected = serverExport(user);
    // Compared as parsed objects, so indentation and key order play no part; the layout has its
    // own check above.
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written[QStringLiteral("user")][QStringLiteral("email")].toString(),
              QStringLiteral("dana@example.com"));
    EXPECT_EQ(written[QStringLiteral("sessions")].toArray().size(), 1);

    // A cancelled save panel.
    files->cancelSave();
    chooseAccountEntry(QStringLiteral("Export my data"));
    ASSERT_TRUE(waitForStatus(QStringLiteral("Export cancelled")));
    // The channel records the request even when the answer is a cancel, so the count goes from 1
    // to 2.
    EXPECT_EQ(files->saves.size(), 2);
}

TEST_F(AccountServerTest, ClearingInterviewDataEmptiesTheServersSessions) {
    createResumeDraft(user);
    startResumeSession(user);
    // The draft is one session and the started one the second, so clearing has to deal with both
    // kinds.
    ASSERT_EQ(server().store().sessionsOfUser(user.userId).size(), 2);
    const qint64 balanceBefore = balance(user);

    // Cancelling (or clicking outside) sends nothing.
    chooseAccountEntry(QStringLiteral("Clear interview data"));
    QDialog *dialog = nullptr;
    // The condition assigns dialog as it polls, so the pointer is set the moment the dialog
    // exists. The same form is used again below, where it replaces the pointer to a dialog that
    // has closed.
    ASSERT_TRUE(h().waitFor([&] { return (dialog = openDialog("clearDataDialog")) != nullptr; }));
    buttonCalled(dialog, QStringLiteral("Cancel"))->click();
    ASSERT_TRUE(h().waitFor([&] { return openDialog("clearDataDialog") == nullptr; }));
    EXPECT_EQ(server().store().sessionsOfUser(user.userId).size(), 2);
    EXPECT_EQ(reports().interviewDataCleared, 0);

    chooseAccountEntry(QStringLiteral("Clear interview data"));
    ASSERT_TRUE(h().waitFor([&] { return (dialog = openDialog("clearDataDialog")) != nullptr; }));
    ShellHarness::screenshot(dialog, QStringLiteral("account-clear-data-dialog"));
    buttonCalled(dialog, QStringLiteral("Clear data"))->click();
    ASSERT_TRUE(waitForStatus(QStringLiteral("Interview data cleared")))
        << reports().error.value_or(QString()).toStdString();
    EXPECT_EQ(reports().interviewDataCleared, 1);
    EXPECT_TRUE(server().store().sessionsOfUser(user.userId).isEmpty());
    EXPECT_TRUE(serverExport(user)[QStringLiteral("sessions")].toArray().isEmpty());
    // The account and its minutes stay.
    EXPECT_EQ(get(QStringLiteral("/api/billing/wallet"), user.accessToken).status, 200);
    // Not an exact match: a lower balance is accepted, but a higher one would mean that clearing
    // the data had handed minutes back.
    EXPECT_LE(balance(user), balanceBefore);
    EXPECT_TRUE(server().store().userById(user.userId).has_value());
}

TEST_F(AccountServerTest, DeletingTheAccountRemovesTheUserAndShowsTheLoginScreen) {
    createResumeDraft(user);
    // The grant is read before 600 is taken off, so the old account ends at grant - 600. When the
    // new account later shows the full grant, it cannot be the old balance carried over.
    const qint64 grant = balance(user);
    server().store().adjustBalance(user.userId, -600);
    // The application's gate, so that the sign-out shows the login screen.
    DesktopShell *shell = openGate();
    ASSERT_NE(shell, nullptr);
    ASSERT_TRUE(waitForWallet(shell));

    buttonCalled(shell, QStringLiteral("Open account panel"))->click();
    auto *panel = shell->findChild<QWidget *>(QStringLiteral("accountPanel"));
    ASSERT_TRUE(h().waitFor([&] { return panel->isVisible(); }));
    buttonCalled(panel, QStringLiteral("Delete account"))->click();
    QDialog *dialog = nullptr;
    ASSERT_TRUE(
        h().waitFor([&] { return (dialog = openDialog("deleteAccountDialog")) != nullptr; }));
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("deleteConfirmation"));
    // The panel's entry and this button share the name "Delete account"; searching from the dialog
    // instead of the panel picks the right one.
    auto *confirm = buttonCalled(dialog, QStringLiteral("Delete account"));
    ASSERT_NE(confirm, nullptr);
    // The word is case-sensitive but surrounding spaces are ignored: "delete" leaves the button
    // disabled, " DELETE " enables it.
    field->setText(QStringLiteral("delete"));
    EXPECT_FALSE(confirm->isEnabled());
    field->setText(QStringLiteral(" DELETE "));
    EXPECT_TRUE(confirm->isEnabled());
    ShellHarness::screenshot(dialog, QStringLiteral("account-delete-dialog"));
    confirm->click();

    ASSERT_TRUE(
        h().waitFor([&] { return qobject_cast<LoginScreen *>(gate->page()) != nullptr; }, 30s));
    EXPECT_EQ(h().repository.signOuts, 1);
    EXPECT_FALSE(server().store().userById(user.userId).has_value());
    EXPECT_TRUE(server().store().sessionsOfUser(user.userId).isEmpty());
    EXPECT_EQ(get(QStringLiteral("/api/billing/wallet"), user.accessToken).status, 401)
        << "the token went with the user";
    // Disposal of a screen goes on after the screen has left the gate, so the test waits for the
    // count to reach zero before it moves on.
    EXPECT_TRUE(testsupport::pumpUntil([] { return DesktopShell::pendingDisposals() == 0; }));

    // The same address signs in as somebody new, with the minutes of a new user.
    const auto again = signIn(QStringLiteral("dana@example.com"), QStringLiteral("Dana Whitfield"));
    EXPECT_NE(again.userId, user.userId);
    EXPECT_EQ(balance(again), grant);
    EXPECT_TRUE(server().store().sessionsOfUser(again.userId).isEmpty());
}

// A refused deletion leaves the user signed in with the error shown; the
// engine was stopped first.
TEST_F(AccountServerTest, RefusedDeletionKeepsTheUserSignedIn) {
    // The bad token goes into the stored session, and initialize() makes auth read it again. This
    // has to happen before the first use of the panel, which is created by the next call.
    h().repository.session->accessToken = QStringLiteral("not-a-token");
    testsupport::await(h().auth.initialize());
    chooseAccountEntry(QStringLiteral("Delete account"));
    QDialog *dialog = nullptr;
    ASSERT_TRUE(
        h().waitFor([&] { return (dialog = openDialog("deleteAccountDialog")) != nullptr; }));
    dialog->findChild<QLineEdit *>(QStringLiteral("deleteConfirmation"))
        ->setText(QStringLiteral("DELETE"));
    buttonCalled(dialog, QStringLiteral("Delete account"))->click();
    // Waits for whatever error is reported; the wording is not pinned here. The checks after it
    // matter more: no sign-out took place and the user is still in the store.
    ASSERT_TRUE(h().waitFor([&] { return reports().error.has_value(); }));
    EXPECT_EQ(h().repository.signOuts, 0);
    EXPECT_TRUE(server().store().userById(user.userId).has_value());
}

// The account panel and its dialogs show the server's texts (codes, names,
// histories, errors): every label of theirs is plain text, so markup in any
// of them stays characters.
TEST_F(AccountServerTest, AccountPanelAndDialogLabelsAreAllPlainText) {
    const QList<std::pair<QString, const char *>> entries = {
        {QStringLiteral("Clear interview data"), "clearDataDialog"},
        {QStringLiteral("Delete account"), "deleteAccountDialog"},
        {QStringLiteral("Refer & Earn 30 minutes"), "referralDialog"},
    };
    for (const auto &[entry, name] : entries) {
        chooseAccountEntry(entry);
        QDialog *dialog = nullptr;
        // name comes from a structured binding, which a lambda cannot capture directly before
        // C++20; the init-capture makes an ordinary copy of it.
        ASSERT_TRUE(h().waitFor([&, name = name] {
            return (dialog = openDialog(name)) != nullptr;
        })) << name;
        // Collected from the whole screen, which covers the panel and the open dialog together.
        // The check that follows proves the dialog's labels are in the list, so the loop cannot
        // pass just because they were missed.
        const QList<QLabel *> labels = panelScreen().screen->findChildren<QLabel *>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const QLabel *label) {
            return dialog->isAncestorOf(label);
        })) << name;
        for (const QLabel *label : labels) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText)
                << name << " " << label->objectName().toStdString() << ": "
                << label->text().toStdString();
        }
        dialog->reject();
        ASSERT_TRUE(h().waitFor([&, name = name] { return openDialog(name) == nullptr; })) << name;
    }
}

TEST_F(AccountServerTest, ReferralDialogShowsTheCodeAndClaimsAnotherUsersCode) {
    const auto friendUser = signIn(QStringLiteral("sam@example.com"), QStringLiteral("Sam Ortiz"));
    // Upper-cased because the dialog shows the code in capitals, whatever case the store keeps.
    // The friend's code is left as stored, since it is compared by the server.
    const QString ownCode = server().store().userById(user.userId)->referralCode.toUpper();
    const QString friendCode = server().store().userById(friendUser.userId)->referralCode;
    // last() must not be called on an empty list, so having no notices yet reads as an empty
    // string.
    const auto lastNotice = [&] {
        return reports().notices.isEmpty() ? QString() : reports().notices.last();
    };

    chooseAccountEntry(QStringLiteral("Refer & Earn 30 minutes"));
    QDialog *dialog = nullptr;
    ASSERT_TRUE(h().waitFor([&] { return (dialog = openDialog("referralDialog")) != nullptr; }));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("referralCode"))->text(), ownCode);
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("rewardsEarned"))->text(),
              QStringLiteral("0 rewards earned"));
    // Without history the label is not created at all, rather than hidden, so its absence is what
    // gets checked.
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("referralHistory")), nullptr)
        << "no history yet";
    ShellHarness::screenshot(dialog, QStringLiteral("account-referral-dialog"));

    // Copying: the clipboard holds the code, a notice says so.
    buttonCalled(dialog, QStringLiteral("Copy referral code"))->click();
    h().settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ownCode);
    EXPECT_EQ(lastNotice(), QStringLiteral("Referral code copied."));
    dialog->findChild<QPushButton *>(QStringLiteral("copyInvitation"))->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("Join me on Velquor. Use my referral code ") + ownCode +
                  QStringLiteral(" when you sign up: ") + origin());
    EXPECT_EQ(lastNotice(), QStringLiteral("Invitation copied."));

    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("referralClaimField"));
    auto *apply = buttonCalled(dialog, QStringLiteral("Apply code"));
    // Empty field: a notice, nothing sent.
    apply->click();
    EXPECT_EQ(lastNotice(), QStringLiteral("Enter a referral code to apply it."));
    // The server's refusal is a notice; the dialog stays for another try.
    field->setText(ownCode);
    apply->click();
    ASSERT_TRUE(h().waitFor(
        [&] { return lastNotice() == QStringLiteral("You cannot use your own referral code."); }));
    EXPECT_NE(openDialog("referralDialog"), nullptr);
    EXPECT_FALSE(server().store().referralOfReferred(user.userId).has_value());

    // Lower case with spaces around it, as a person might paste it: the claim has to succeed in
    // spite of both.
    field->setText(QStringLiteral("  ") + friendCode.toLower() + QStringLiteral(" "));
    apply->click();
    ASSERT_TRUE(h().waitFor(
        [&] { return lastNotice() == QStringLiteral("Referral code applied successfully."); }));
    EXPECT_EQ(openDialog("referralDialog"), nullptr);
    const auto referral = server().store().referralOfReferred(user.userId);
    ASSERT_TRUE(referral.has_value());
    EXPECT_EQ(referral->referrerId, friendUser.userId);
    EXPECT_FALSE(reports().error.has_value()) << "the dialog's failures are notices only";

    // The friend now sees a pending entry in the history.
    closeHarness();
    // The server keeps running, so the claim made above is still in its store when the friend
    // signs in on a new harness. The old dialog pointer is stale by now and is set again by the
    // wait below.
    openHarness(friendUser.accessToken, QStringLiteral("Sam Ortiz"));
    chooseAccountEntry(QStringLiteral("Refer & Earn 30 minutes"));
    ASSERT_TRUE(h().waitFor([&] { return (dialog = openDialog("referralDialog")) != nullptr; }));
    EXPECT_NE(dialog->findChild<QLabel *>(QStringLiteral("referralHistory")), nullptr);
    // The referral is listed but has not earned anything, so the count stays at 0.
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("rewardsEarned"))->text(),
              QStringLiteral("0 rewards earned"));
    ShellHarness::screenshot(dialog, QStringLiteral("account-referral-history"));
    buttonCalled(dialog, QStringLiteral("Close"))->click();
    EXPECT_TRUE(h().waitFor([&] { return openDialog("referralDialog") == nullptr; }));
}

TEST_F(AccountServerTest, ReferralsWithoutASignInOnlyAskForOne) {
    h().repository.session->accessToken.clear();
    // Auth has to read the emptied session again, otherwise it would go on with the token it
    // already holds.
    testsupport::await(h().auth.initialize());
    chooseAccountEntry(QStringLiteral("Refer & Earn 30 minutes"));
    // Compares the whole list, so a second notice would fail the test as well.
    EXPECT_EQ(reports().notices, QStringList{QStringLiteral("Please sign in to use referrals.")});
    EXPECT_EQ(openDialog("referralDialog"), nullptr);
}

TEST_F(AccountServerTest, ManualUpdateCheckReadsTheServersRelease) {
    // One case for each answer to the server's release 1.1.9: the same version is up to date,
    // 1.1.0 is offered the update, and 0.9.0 is old enough that the update is compulsory.
    const struct {
        const char *installed;
        const char *status;
    } cases[] = {
        {"1.1.9", "Velquor is up to date"},
        {"1.1.0", "Version 1.1.9 is available"},
        {"0.9.0", "An update is required to continue"},
    };
    for (const auto &c : cases) {
        // The controller reads the installed version when it starts, so each
        // case starts one of its own.
        installed = QString::fromLatin1(c.installed);
        closeHarness();
        openHarness(user.accessToken, QStringLiteral("Dana Whitfield"));
        // The application's start-up check, as the update gate runs it.
        testsupport::await(h().update.initialize());
        chooseAccountEntry(QStringLiteral("Check for updates"));
        EXPECT_TRUE(waitForStatus(QString::fromLatin1(c.status)))
            << c.installed << ": " << reports().status.toStdString();
        EXPECT_FALSE(reports().error.has_value());
    }
}

TEST_F(AccountServerTest, BuyMinutesOpensTheServersCheckoutThroughTheHost) {
    h().open();
    h().click(QStringLiteral("buyMinutesButton"));
    ASSERT_TRUE(h().waitFor([&] {
        return h().text(QStringLiteral("setupStatus")) ==
               QStringLiteral("Complete payment in your browser, then refresh wallet");
    })) << h().text(QStringLiteral("setupError")).toStdString();
    const auto checkouts = server().store().checkoutsOfUser(user.userId);
    ASSERT_EQ(checkouts.size(), 1);
    EXPECT_EQ(checkouts.first().minutes, 30);
    // The single URL handed to the host must carry the id of the single checkout in the store,
    // which ties the page opened to the purchase the server recorded.
    const auto opened = h().host.calls(QStringLiteral("openExternalUrl"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().arguments.toString(),
              origin() + QStringLiteral("/checkout/") + checkouts.first().id);
    EXPECT_FALSE(h().find<QLabel>(QStringLiteral("setupError"))->isVisible());
}

// --- Signing out of a running session ---

class AccountSessionServerTest : public AccountServerTest {
protected:
    // The start sequence and the engine run on real time, as in the application.
    toolkit::Clock &shellClock() override { return realClock; }
    // Agrees to the consent in the application, as a new user does.
    bool newUser() const override { return true; }
    // The harness refers to this clock, and members of a derived class are destroyed before those
    // of its base. That works because TearDown has already dropped the harness by then.
    toolkit::RealClock realClock;
};

TEST_F(AccountSessionServerTest, OverlayLogOutEndsTheSessionAndShowsTheLoginScreen) {
    QTemporaryDir dir;
    const QString resumePath = dir.filePath(QStringLiteral("Dana Resume.docx"));
    QFile file(resumePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The sample text is split at line breaks and the pieces are handed over as a list. The file
    // is then closed explicitly, so the bytes are on disk before the application reads it.
    file.write(servertest::makeDocx(servertest::sampleResumeText().split(QLatin1Char('\n'))));
    file.close();

    DesktopShell *shell = openGate();
    ASSERT_NE(shell, nullptr);
    ASSERT_TRUE(waitForWallet(shell));
    // The choice is queued before the button is pressed, so the picker has its answer when it
    // opens.
    h().picker.choose({FakeFilePicker::local(resumePath)});
    shell->findChild<QAbstractButton *>(QStringLiteral("resumeButton"))->click();
    auto *start = shell->findChild<QAbstractButton *>(QStringLiteral("startButton"));
    // Enabled once the resume is chosen and the microphone is granted.
    ASSERT_TRUE(h().waitFor([&] { return start->isEnabled(); }));
    start->click();
    QDialog *consent = nullptr;
    ASSERT_TRUE(h().waitFor([&] { return (consent = openDialog("consentDialog")) != nullptr; }));
    consent->findChild<QCheckBox *>(QStringLiteral("consentCheckbox"))->setChecked(true);
    consent->findChild<QPushButton *>(QStringLiteral("consentAgree"))->click();
    QAbstractButton *logOut = nullptr;
    // This button's appearance is the sign that the session is running. The start sequence goes
    // through the server in real time, so the wait is allowed 60 seconds.
    ASSERT_TRUE(h().waitFor(
        [&] {
            return (logOut = buttonCalled(shell, QStringLiteral("End session and log out"))) !=
                   nullptr;
        },
        60s));
    const auto sessions = server().store().sessionsOfUser(user.userId);
    ASSERT_EQ(sessions.size(), 1);
    const QString sessionId = sessions.first().id;
    // Being active now is what gives the later "ended" its meaning; the id is kept so that the
    // same session is looked up after the log-out.
    ASSERT_EQ(server().store().sessionById(sessionId)->status, QStringLiteral("active"));
    EXPECT_TRUE(h().host.isListening());

    logOut->click();
    ASSERT_TRUE(
        h().waitFor([&] { return qobject_cast<LoginScreen *>(gate->page()) != nullptr; }, 30s));
    EXPECT_EQ(server().store().sessionById(sessionId)->status, QStringLiteral("ended"));
    // At least one stop is enough, as the exact number is not part of the contract, while the
    // overlay must be hidden exactly once.
    EXPECT_EQ(h().host.callCount(QStringLiteral("stop")) >= 1, true) << "capture stopped";
    EXPECT_EQ(h().host.callCount(QStringLiteral("hideOverlay")), 1);
    EXPECT_EQ(h().repository.signOuts, 1);
    // Waiting for the disposals comes before the last check, because the engine may still be
    // listening to the host until its disposal has finished.
    EXPECT_TRUE(testsupport::pumpUntil([] { return DesktopShell::pendingDisposals() == 0; }));
    // The engine is gone with its screen: nothing listens to the host any more.
    EXPECT_FALSE(h().host.isListening());
}
