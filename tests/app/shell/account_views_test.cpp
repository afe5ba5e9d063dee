// The account panel and the consent dialog against a scripted backend that
// can hold a reply: what each one sends, what it reports, and that a view
// destroyed while a reply is outstanding ends its action without touching
// anything of its own.

#include "account_panel_fixture.h"
#include "shell_fixture.h"

#include "src/screens/consent_dialog.h"
#include "support/fake_file_channel.h"
#include "support/loopback_backend.h"
#include "support/virtual_clock.h"

#include <QCheckBox>
#include <QNetworkReply>
#include <QPushButton>

using shelltest::openDialog;
using shelltest::PanelScreen;
using shelltest::ShellHarness;
using testsupport::LoopbackBackend;
using testsupport::ScriptedReply;
using toolkit::Value;
using toolkit::ValueMap;

namespace {

// Runs the panel and the dialog on a real widget and a local backend, and judges them by the
// requests that arrive, the signals they emit and the dialogs that are open. A typical test queues
// a reply, starts an action and, where the view must vanish, closes the screen before letting the
// reply go. The backend starts first because the harness needs its address, then come the file
// channel and the screen, which borrow from the harness; teardown runs the other way. The consent
// tests reuse this setup and ask over the same screen.
class AccountViewsTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(backend.start());
        harness.emplace(clock, backend.apiBase(), QStringLiteral("token-1"));
        files.emplace(harness->hostEnd());
        files->saveAs(QStringLiteral("/home/dana/export.json"));
        screen.emplace(*harness);
    }
    // The screen goes first: its destructor waits for the engine and the capture service to
    // finish, and both still use the harness's messenger and clock.
    void TearDown() override {
        screen.reset();
        files.reset();
        harness.reset();
    }

    ShellHarness &h() { return *harness; }
    // Valid only while the screen is open. After closeScreen the pointer is null, so tests must
    // take what they need from the panel before that.
    AccountPanel &panel() { return *screen->panel; }

    // Finds the entry by its accessible name and clicks the first match. It returns straight after
    // the click, because the action may change or delete the buttons being walked. A missing entry
    // is recorded as a failure but does not stop the test.
    void choose(const QString &label) {
        panel().setOpen(true);
        for (auto *button : panel().findChildren<QAbstractButton *>()) {
            if (button->accessibleName() == label) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no entry " << label.toStdString();
    }
    // Presses a button of the open dialog of that name.
    bool press(const char *dialogName, const QString &button) {
        QDialog *dialog = nullptr;
        // The dialog may open some turns of the event loop after the action began, so this waits,
        // and the assignment inside the condition keeps the dialog it found. False means that
        // either the dialog or the button did not turn up.
        if (!h().waitFor([&] { return (dialog = openDialog(dialogName)) != nullptr; }))
            return false;
        for (auto *candidate : dialog->findChildren<QAbstractButton *>()) {
            if (candidate->accessibleName() == button) {
                candidate->click();
                return true;
            }
        }
        return false;
    }
    bool requestsFinished() {
        // Qt makes a reply a child of its network manager, so the children show what is still
        // running. With no replies at all the condition holds at once, so call this after the
        // request is known to have been sent.
        return testsupport::pumpUntil([this] {
            const auto replies = h().network.findChildren<QNetworkReply *>();
            return std::none_of(replies.begin(), replies.end(),
                                [](const QNetworkReply *reply) { return reply->isRunning(); });
        });
    }

    // The clock and the backend are declared before the harness that uses them, so they are
    // destroyed after it.
    testsupport::VirtualClock clock;
    LoopbackBackend backend;
    std::optional<ShellHarness> harness;
    std::optional<testsupport::FakeFileChannel> files;
    // Optional so that a test can drop the screen and build a fresh one over the same harness
    // between rounds.
    std::optional<PanelScreen> screen;
};

}  // namespace

// The screen closes while the service is still answering: the action ends
// there, and nothing that would have followed the reply happens.
TEST_F(AccountViewsTest, ScreenGoneWhileTheServiceAnswersEndsTheAction) {
    // An address on the service's own origin, which the panel would open. If nothing opens, the
    // reason is the closed screen and not a refused address.
    const QString checkoutUrl = backend.origin().toString() + QStringLiteral("/checkout/cs_1");
    // A row names the request to hold, the reply to give it later, how to start the action, and
    // how to tell that the action went on after the reply.
    const struct {
        const char *name;
        QByteArray method;
        QString path;
        ScriptedReply reply;
        std::function<void(AccountViewsTest &)> begin;
        std::function<bool(AccountViewsTest &)> followed;
    } cases[] = {
        {"export", "GET", QStringLiteral("/api/privacy/export"),
         ScriptedReply::json(200, ValueMap{{QStringLiteral("user"), ValueMap{}}}),
         [](AccountViewsTest &t) { t.choose(QStringLiteral("Export my data")); },
         [](AccountViewsTest &t) { return !t.files->saves.isEmpty(); }},
        {"checkout", "POST", QStringLiteral("/api/billing/checkout-session"),
         ScriptedReply::json(200, ValueMap{{QStringLiteral("checkoutUrl"), checkoutUrl}}),
         [](AccountViewsTest &t) { t.panel()._buyMinutes(); },
         [](AccountViewsTest &t) {
             return !t.h().host.calls(QStringLiteral("openExternalUrl")).isEmpty();
         }},
        {"referrals", "GET", QStringLiteral("/api/referrals/me"),
         ScriptedReply::json(200, ValueMap{{QStringLiteral("code"), QStringLiteral("abc123")}}),
         [](AccountViewsTest &t) { t.choose(QStringLiteral("Refer & Earn 30 minutes")); },
         [](AccountViewsTest &) { return openDialog("referralDialog") != nullptr; }},
        {"clear", "POST", QStringLiteral("/api/privacy/delete-interview-data"),
         ScriptedReply::json(200, ValueMap{}),
         [](AccountViewsTest &t) {
             // The request is sent after the confirmation, so the dialog's button has to be
             // pressed as well. This row looks for no later effect: its last function returns
             // false, and what it exercises is the action ending while its view is gone.
             t.choose(QStringLiteral("Clear interview data"));
             EXPECT_TRUE(t.press("clearDataDialog", QStringLiteral("Clear data")));
         },
         [](AccountViewsTest &) { return false; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round ended by dropping the screen.
        if (!screen) screen.emplace(*harness);
        // Requests of an earlier round would otherwise count towards the wait below.
        backend.clearRequests();
        // The hold must be queued before the action starts, or the request could be answered
        // before the screen closes.
        backend.enqueue(c.method, c.path, ScriptedReply::hold());
        // The action is started and not awaited, since it cannot finish while its reply is held.
        c.begin(*this);
        ASSERT_TRUE(backend.waitForRequests(1, std::chrono::seconds(10), c.path, c.method));
        // Closes the widgets but keeps the services, so the late reply reaches a living client
        // whose view is gone. Resetting the whole PanelScreen here would test something else.
        screen->closeScreen();
        ASSERT_TRUE(backend.releaseHeld(c.reply));
        // Without this wait the check below could pass merely because the reply had not arrived
        // yet.
        ASSERT_TRUE(requestsFinished());
        h().settle();
        EXPECT_FALSE(c.followed(*this));
        screen.reset();
    }
}

// Only the service's own pages open in the browser.
TEST_F(AccountViewsTest, CheckoutElsewhereIsRefusedAndNothingOpens) {
    const QString origin = backend.origin().toString();
    // The third address swaps the scheme for https and keeps host and port, so the scheme alone
    // makes it foreign. The last is a null string, as from a reply with no usable address.
    const QString elsewhere[] = {
        QStringLiteral("https://pay.example.com/checkout/cs_1"),
        // The service's address as a prefix of another host's.
        origin + QStringLiteral(".example.com/checkout/cs_1"),
        QStringLiteral("https://") + origin.section(QStringLiteral("://"), 1) +
            QStringLiteral("/checkout/cs_1"),
        QString(),
    };
    for (const QString &url : elsewhere) {
        SCOPED_TRACE(url.toStdString());
        backend.enqueue("POST", QStringLiteral("/api/billing/checkout-session"),
                        ScriptedReply::json(200, ValueMap{{QStringLiteral("checkoutUrl"), url}}));
        testsupport::await(panel()._buyMinutes());
        // The report is optional, so this fails as well when no error was reported.
        EXPECT_EQ(screen->reports.error, QStringLiteral("Invalid checkout URL"));
        // The status is set before the address is known and is not replaced when the address is
        // refused.
        EXPECT_EQ(screen->reports.status, QStringLiteral("Opening secure checkout…"));
    }
    // Covers the four rounds together, which is why the single call counted at the end must belong
    // to the accepted address.
    EXPECT_TRUE(h().host.calls(QStringLiteral("openExternalUrl")).isEmpty());

    // The error of an earlier attempt goes when the next one starts.
    backend.enqueue(
        "POST", QStringLiteral("/api/billing/checkout-session"),
        ScriptedReply::json(200, ValueMap{{QStringLiteral("checkoutUrl"),
                                           origin + QStringLiteral("/checkout/cs_2")}}));
    testsupport::await(panel()._buyMinutes());
    EXPECT_FALSE(screen->reports.error.has_value());
    EXPECT_EQ(h().host.calls(QStringLiteral("openExternalUrl")).size(), 1);
}

// "Log out" is the screen's to run (it ends a running session first); the
// panel only asks for it.
TEST_F(AccountViewsTest, LogOutEntryAsksTheScreenToSignOut) {
    choose(QStringLiteral("Log out"));
    h().settle();
    EXPECT_EQ(screen->reports.signOutRequests, 1);
    // The fixture merely counts the signal, so a sign-out here could come only from the panel
    // itself.
    EXPECT_EQ(h().repository.signOuts, 0);
    EXPECT_TRUE(h().waitFor([&] { return !panel().isVisible(); })) << "the entry closes the panel";
}

// --- Consent ---

namespace {

class ConsentDialogTest : public AccountViewsTest {
protected:
    // Asks over the panel's screen; the dialog once shown.
    QDialog *ask(std::optional<testsupport::Running<bool>> &running, int &recorded) {
        // The screen's widget is the parent and owns the dialog, which is how closing the screen
        // destroys it in the middle of a check.
        auto *dialog = new ConsentDialog(screen->backend, screen->screen.get());
        // The connection has no context object and holds a reference, so the counter must outlive
        // any signal the dialog can still send.
        QObject::connect(dialog, &ConsentDialog::consentRecorded, [&recorded] { ++recorded; });
        // Starts the check, which stays suspended until the user answers. The caller holds it, so
        // that it can read the result or the exception later.
        running.emplace(dialog->ensureConsent(QStringLiteral("token-1")));
        QDialog *shown = nullptr;
        // A timeout is recorded and null returned; callers must test for null before using the
        // dialog.
        EXPECT_TRUE(h().waitFor([&] { return (shown = openDialog("consentDialog")) != nullptr; }));
        return shown;
    }
    void agree(QDialog *dialog) {
        // The box comes first: the button starts disabled, and a click on a disabled button does
        // nothing.
        dialog->findChild<QCheckBox *>(QStringLiteral("consentCheckbox"))->setChecked(true);
        dialog->findChild<QPushButton *>(QStringLiteral("consentAgree"))->click();
    }
};

bool isOwnerGone(const std::exception_ptr &failure) {
    try {
        // An exception pointer can be examined only by throwing it again, and doing so with a null
        // one is undefined. No failure therefore gives false, as does any other kind of exception.
        if (failure) std::rethrow_exception(failure);
    } catch (const toolkit::OwnerGone &) {
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace

TEST_F(ConsentDialogTest, AnAgreementIsRecordedAndACancelSendsNothing) {
    backend.setDefault("POST", QStringLiteral("/api/privacy/consent"),
                       ScriptedReply::json(200, ValueMap{{QStringLiteral("current"), true}}));
    for (const bool agrees : {false, true}) {
        SCOPED_TRACE(agrees ? "agree" : "cancel");
        backend.clearRequests();
        std::optional<testsupport::Running<bool>> running;
        int recorded = 0;
        QDialog *dialog = ask(running, recorded);
        ASSERT_NE(dialog, nullptr);
        auto *agreeButton = dialog->findChild<QPushButton *>(QStringLiteral("consentAgree"));
        EXPECT_FALSE(agreeButton->isEnabled()) << "the box starts cleared";
        if (agrees) {
            agree(dialog);
        } else {
            dialog->findChild<QPushButton *>(QStringLiteral("consentCancel"))->click();
        }
        // The check's own result is the answer: false for a cancel, true once the agreement is
        // recorded.
        EXPECT_EQ(running->get(), agrees);
        EXPECT_EQ(recorded, agrees ? 1 : 0);
        EXPECT_EQ(openDialog("consentDialog"), nullptr);
        if (!agrees) {
            EXPECT_TRUE(backend.requests().isEmpty());
            continue;
        }
        ASSERT_EQ(backend.requests().size(), 1);
        const Value body = backend.requests().first().json();
        // Pins the version the dialog sends, so a new policy version has to be changed here too.
        EXPECT_EQ(body[QStringLiteral("policyVersion")].toString(), QStringLiteral("2026-08-27"));
        // Compared with a boolean value, so a text such as "true" would not be enough.
        for (const char *accepted :
             {"termsAccepted", "privacyAccepted", "aiAccepted", "voiceAccepted"})
            EXPECT_EQ(body[QString::fromLatin1(accepted)], Value(true)) << accepted;
    }
}

TEST_F(ConsentDialogTest, AFailedRecordIsThrownAndNotMarked) {
    backend.setDefault("POST", QStringLiteral("/api/privacy/consent"),
                       ScriptedReply::json(500, ValueMap{{QStringLiteral("error"),
                                                          QStringLiteral("Store unavailable")}}));
    std::optional<testsupport::Running<bool>> running;
    int recorded = 0;
    QDialog *dialog = ask(running, recorded);
    ASSERT_NE(dialog, nullptr);
    agree(dialog);
    const std::exception_ptr failure = running->exception();
    ASSERT_TRUE(failure);
    // Tells a refusal by the service, which the caller should hear about, from a check that ended
    // because its screen went away.
    EXPECT_FALSE(isOwnerGone(failure));
    EXPECT_EQ(recorded, 0);
}

// The screen goes while the dialog waits for an answer (or for the record):
// the check ends with OwnerGone instead of resuming into the dialog.
TEST_F(ConsentDialogTest, ScreenGoneWhileAskingEndsTheCheck) {
    for (const bool recording : {false, true}) {
        SCOPED_TRACE(recording ? "while recording" : "while asking");
        if (!screen) screen.emplace(*harness);
        backend.clearRequests();
        backend.enqueue("POST", QStringLiteral("/api/privacy/consent"), ScriptedReply::hold());
        std::optional<testsupport::Running<bool>> running;
        int recorded = 0;
        QDialog *dialog = ask(running, recorded);
        ASSERT_NE(dialog, nullptr);
        // In the first round no button is pressed, so no request exists and there is nothing to
        // wait for or release.
        if (recording) {
            agree(dialog);
            ASSERT_TRUE(backend.waitForRequests(1, std::chrono::seconds(10),
                                                QStringLiteral("/api/privacy/consent")));
        }
        screen->closeScreen();
        if (recording) {
            ASSERT_TRUE(backend.releaseHeld(ScriptedReply::json(200, ValueMap{})));
        }
        // Reading the exception here also shows that the check ended, rather than staying
        // suspended with nobody left to answer.
        EXPECT_TRUE(isOwnerGone(running->exception()));
        EXPECT_EQ(recorded, 0);
        EXPECT_EQ(backend.requests().size(), recording ? 1 : 0);
        // The released reply must have been fully delivered before the services are dropped.
        ASSERT_TRUE(requestsFinished());
        screen.reset();
    }
}
