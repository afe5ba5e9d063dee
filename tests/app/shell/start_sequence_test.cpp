// The start sequence against the real reference server on loopback (and,
// for a reply the real server never gives, the scriptable loopback backend).

#include "shell_fixture.h"

#include "resume_fixture.h"
#include "server_fixture.h"
#include "src/platform/platform_texts.h"
#include "support/loopback_backend.h"
#include "toolkit/real_clock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>

using namespace std::chrono_literals;
using shelltest::openDialog;
using shelltest::ShellHarness;
using testsupport::FakeFilePicker;
using toolkit::Value;
using toolkit::ValueMap;

namespace {

// Drives the shell through a start while the test reads the reference server's store directly, so
// what the model reports can be compared with what the server recorded. SetUp leaves a signed-in
// user who has not consented and a resume file on disk; startUntilConsent() brings the shell to
// the open dialog, and agree() or a click on Cancel decides what follows.
class ShellStartTest : public servertest::ServerTest {
protected:
    // The base class goes first because the sign-in and origin() need its server. The harness
    // comes last, since it takes the server's address and the user's token.
    void SetUp() override {
        ServerTest::SetUp();
        user = signInWithoutConsent(QStringLiteral("dana@example.com"),
                                    QStringLiteral("Dana Whitfield"));
        resumePath = dir.filePath(QStringLiteral("Dana Resume.docx"));
        QFile file(resumePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A real document is needed here: the server extracts the profile from it, and the first
        // test expects that profile to differ from an empty object.
        file.write(servertest::makeDocx(servertest::sampleResumeText().split(QLatin1Char('\n'))));
        file.close();
        harness.emplace(clock, origin() + QStringLiteral("/api"), user.accessToken);
    }
    void TearDown() override {
        // The client is destroyed before the base class takes the server down, so it never
        // outlives the server it talks to.
        harness.reset();
        ServerTest::TearDown();
    }

    ShellHarness &h() { return *harness; }
    InterviewSessionModel &model() { return harness->model(); }

    // Opens the screen, chooses the resume, presses Start and waits for the consent dialog.
    QDialog *startUntilConsent(const QString &name) {
        h().open();
        h().find<QLineEdit>(QStringLiteral("nameField"))->setText(name);
        // The picker's answer is set before the click, because the click is what makes the shell
        // ask for a file.
        h().picker.choose({FakeFilePicker::local(resumePath)});
        h().click(QStringLiteral("resumeButton"));
        // ASSERT_TRUE returns from a void function and cannot be used in this one. A failed wait
        // is recorded here and the run goes on, so callers check the returned pointer for null.
        EXPECT_TRUE(h().waitFor([&] { return model().hasResume(); }));
        h().click(QStringLiteral("startButton"));
        QDialog *dialog = nullptr;
        // The predicate stores what it finds, so the dialog seen by the last poll is the one
        // returned; after a timeout the pointer is still null.
        EXPECT_TRUE(h().waitFor([&] { return (dialog = openDialog("consentDialog")) != nullptr; }));
        return dialog;
    }

    // Ticking the box is what enables the button, so the order matters. The assertion leaves just
    // this helper when it fails; the calling test carries on and fails at its own wait.
    void agree(QDialog *dialog) {
        dialog->findChild<QCheckBox *>(QStringLiteral("consentCheckbox"))->setChecked(true);
        auto *agreeButton = dialog->findChild<QPushButton *>(QStringLiteral("consentAgree"));
        ASSERT_TRUE(agreeButton->isEnabled());
        agreeButton->click();
    }

    // Declared ahead of the harness that is built on it, so it is destroyed after the harness even
    // when TearDown has not reset that.
    toolkit::RealClock clock;
    servertest::SignedIn user;
    QTemporaryDir dir;
    QString resumePath;
    std::optional<ShellHarness> harness;
};

}  // namespace

TEST_F(ShellStartTest, ConsentUploadProfileEngineAndOverlay) {
    // Three spaces rather than an empty field: the name has to be trimmed before it counts as
    // blank, and the session is later expected to carry "Student".
    QDialog *dialog = startUntilConsent(QStringLiteral("   "));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Before audio capture starts"));
    auto *agreeButton = dialog->findChild<QPushButton *>(QStringLiteral("consentAgree"));
    EXPECT_FALSE(agreeButton->isEnabled()) << "the box starts cleared";
    // Read while the dialog is still open, so a consent or an upload sent too early would already
    // be in the store.
    EXPECT_TRUE(server().store().consentsOfUser(user.userId).isEmpty());
    EXPECT_TRUE(server().store().sessionsOfUser(user.userId).isEmpty())
        << "no upload before consent";
    for (const char *link :
         {"legalLink_terms", "legalLink_privacy", "legalLink_ai", "legalLink_voice"})
        EXPECT_NE(dialog->findChild<QPushButton *>(QString::fromLatin1(link)), nullptr) << link;
    ShellHarness::screenshot(dialog, QStringLiteral("consent-dialog"));

    agree(dialog);
    // The wait spans the consent, the upload, the profile and the engine start, hence the long
    // limit. If it runs out, the status and error texts show at which step the start stopped.
    ASSERT_TRUE(h().waitFor([&] { return model().running(); }, 60s))
        << model().status().toStdString() << " / " << model().error().value_or("").toStdString();
    EXPECT_EQ(server().store().consentsOfUser(user.userId).size(), 1);
    EXPECT_TRUE(model().consentCurrent());

    // With no session id this falls back to an empty string, so the test fails at the assertion
    // below instead of reading an empty optional.
    const QString sessionId = model().walletSessionId().value_or(QString());
    const auto session = server().store().sessionById(sessionId);
    ASSERT_TRUE(session.has_value()) << sessionId.toStdString();
    EXPECT_EQ(session->studentName, QStringLiteral("Student")) << "a blank name sends Student";
    EXPECT_EQ(server::toText(session->status), QStringLiteral("active"));
    EXPECT_NE(session->profileJson, QByteArray("{}")) << "the extracted profile was sent";
    // Exact counts: a second start or a second overlay would be as wrong as none.
    EXPECT_EQ(h().host.callCount(QStringLiteral("start")), 1);
    EXPECT_EQ(h().host.callCount(QStringLiteral("showOverlay")), 1);
    EXPECT_TRUE(model().systemAudioAvailable());
    EXPECT_TRUE(model().hasWalletTimer());
    EXPECT_EQ(model().sessionConsumedSeconds(), 0);
    EXPECT_FALSE(model().starting());

    // Ending from the panel ends the remote session and hides the overlay.
    h().click(QStringLiteral("endSessionButton"));
    // Both conditions are needed: the session stops running locally and the work of ending it must
    // also be over before the server's status is read.
    ASSERT_TRUE(h().waitFor([&] { return !model().running() && !model().sessionBusy(); }, 30s));
    EXPECT_EQ(model().status(), QStringLiteral("Session ended and audio capture stopped"));
    // The session is looked up again because the copy taken earlier still holds the status from
    // before the end.
    EXPECT_EQ(server::toText(server().store().sessionById(sessionId)->status),
              QStringLiteral("ended"));
    EXPECT_EQ(h().host.callCount(QStringLiteral("hideOverlay")), 1);

    // Consent is now current: the next start asks no more.
    EXPECT_TRUE(model().consentCurrent());
}

TEST_F(ShellStartTest, CancelledConsentSendsNothing) {
    QDialog *dialog = startUntilConsent(QStringLiteral("Dana"));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton *>(QStringLiteral("consentCancel"))->click();
    ASSERT_TRUE(h().waitFor([&] { return openDialog("consentDialog") == nullptr; }));
    // The dialog is gone at this point, but work that follows its closing may still be due.
    // Letting the shell settle gives a wrongly sent request the chance to show before the checks
    // that nothing happened.
    h().settle();
    // Cancelling is the user's choice and not a failure, so no error text may appear.
    EXPECT_FALSE(model().error().has_value());
    EXPECT_FALSE(model().starting());
    EXPECT_TRUE(server().store().consentsOfUser(user.userId).isEmpty());
    EXPECT_TRUE(server().store().sessionsOfUser(user.userId).isEmpty());
}

TEST_F(ShellStartTest, StartRefusedByTheServerLeavesNothingRunning) {
    QDialog *dialog = startUntilConsent(QStringLiteral("Dana Whitfield"));
    ASSERT_NE(dialog, nullptr);
    // The minutes run out elsewhere after the wallet check: the upload still
    // creates the draft, then the server refuses to start it.
    server().store().adjustBalance(user.userId, -balance(user));
    agree(dialog);
    // The status text alone does not show that the attempt is over, so the wait also requires
    // starting() to be false. Otherwise the checks below could look at a start that is still
    // winding down.
    ASSERT_TRUE(h().waitFor(
        [&] {
            return model().status() == QStringLiteral("Could not start — please retry") &&
                   !model().starting();
        },
        60s));
    EXPECT_EQ(model().error(), QStringLiteral("You need interview minutes before starting. Buy at "
                                              "least 30 minutes."));
    EXPECT_FALSE(model().running());
    EXPECT_FALSE(model().starting());
    // The server's refusal comes before the capture host is asked for anything, so neither audio
    // nor the overlay needs undoing.
    EXPECT_EQ(h().host.callCount(QStringLiteral("start")), 0);
    EXPECT_EQ(h().host.callCount(QStringLiteral("showOverlay")), 0);
    // The server keeps the refused draft as "exhausted" and will not remove
    // it; nothing of it runs or is billed.
    const auto sessions = server().store().sessionsOfUser(user.userId);
    // One session and not zero: the upload had already created the draft when the start was
    // refused.
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_NE(server::toText(sessions.first().status), QStringLiteral("active"));
    // A missing start time shows that the session never began, which the status check above does
    // not prove by itself.
    EXPECT_FALSE(sessions.first().startedAtMs.has_value());
}

// The reference server recognises English only and says so: the other
// languages of the table are marked, and Start refuses one of them before
// the consent dialog, the upload or a session.
TEST_F(ShellStartTest, LanguagesTheServerCannotHearAreMarkedAndRefused) {
    h().open();
    auto *list = h().find<QComboBox>(QStringLiteral("languageSelection"));
    ASSERT_NE(list, nullptr);
    const QString mark = QStringLiteral(" — Not available on this server");
    for (int index = 0; index < list->count(); ++index) {
        // The list is expected to keep the order of the table, so one index serves both. A code
        // such as "te" does not begin with "en-", so its entry must read as the label followed by
        // the mark.
        const auto &[code, label] = InterviewSessionModel::languageChoices().at(index);
        const bool english = code.startsWith(QStringLiteral("en-"));
        EXPECT_EQ(list->itemText(index), english ? label : label + mark) << code.toStdString();
    }
    h().picker.choose({FakeFilePicker::local(resumePath)});
    h().click(QStringLiteral("resumeButton"));
    ASSERT_TRUE(h().waitFor([&] { return model().hasResume(); }));
    // Setting the current index from code does not emit activated(), which QComboBox sends when a
    // user picks an entry. The signal is therefore emitted by hand, with the index looked up from
    // the language code.
    Q_EMIT list->activated(list->findData(QStringLiteral("te")));
    h().click(QStringLiteral("startButton"));
    ASSERT_TRUE(h().waitFor([&] { return model().error().has_value(); }));
    EXPECT_EQ(model().error(), QStringLiteral("Not available on this server"));
    // The error is already set here, so a missing dialog means the refusal came first and not that
    // the dialog was still to open.
    EXPECT_EQ(openDialog("consentDialog"), nullptr);
    EXPECT_TRUE(server().store().sessionsOfUser(user.userId).isEmpty());
    EXPECT_FALSE(model().starting());
}

// --- Replies only a faulty server gives ---

class ShellStartLoopbackTest : public ::testing::Test {
protected:
    // Gives the requests of a start a successful default reply, so a test replaces just the one it
    // is about. The upload has no default here: startWithUploadReply() sets it. Defaults set later
    // in a test body take the place of these.
    void SetUp() override {
        ASSERT_TRUE(backend.start());
        using testsupport::ScriptedReply;
        // 600 seconds are ten minutes, enough for the start to pass the wallet check and reach the
        // upload.
        backend.setDefault(
            "GET", QStringLiteral("/api/billing/wallet"),
            ScriptedReply::json(200, ValueMap{{QStringLiteral("balanceSeconds"), 600}}));
        // Consent is already current, so these starts go from the button to the upload with no
        // dialog to answer.
        backend.setDefault("GET", QStringLiteral("/api/privacy/status"),
                           ScriptedReply::json(200, ValueMap{{QStringLiteral("current"), true}}));
        backend.setDefault("PUT", QStringLiteral("/api/session/profile"),
                           ScriptedReply::json(200, ValueMap{{QStringLiteral("ok"), true}}));
        backend.setDefault("DELETE", QStringLiteral("/api/session/draft"),
                           ScriptedReply::json(200, ValueMap{{QStringLiteral("ok"), true}}));
        backend.setDefault("POST", QStringLiteral("/api/session/start"),
                           ScriptedReply::json(200, ValueMap{{QStringLiteral("status"),
                                                              QStringLiteral("active")}}));
        backend.setDefault("POST", QStringLiteral("/api/session/end"),
                           ScriptedReply::json(
                               200, ValueMap{{QStringLiteral("status"), QStringLiteral("ended")}}));
        backend.acceptWebSockets(QStringLiteral("/api/companion/stt"));
        backend.acceptWebSockets(QStringLiteral("/api/live/"));
        resumePath = dir.filePath(QStringLiteral("resume.docx"));
        QFile file(resumePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not really a docx, the loopback backend does not read it");
        file.close();
        harness.emplace(clock, backend.apiBase(), QStringLiteral("token-1"));
    }

    void TearDown() override {
        // A failed start ends with requests nobody waits for (the session end,
        // the draft deletion): let them finish while the backend and the clock
        // still exist, or their coroutines outlive the test.
        const auto settled = [&] {
            // Qt makes replies children of their access manager, so this finds those not yet
            // deleted. With none left, all_of is true and the wait ends at once.
            const auto replies = h().network.findChildren<QNetworkReply *>();
            return std::all_of(replies.begin(), replies.end(),
                               [](const QNetworkReply *reply) { return reply->isFinished(); });
        };
        EXPECT_TRUE(testsupport::pumpUntil(settled, 10s)) << "a request outlived its test";
    }

    // Runs a start that is meant to fail and returns once the failure is shown and the attempt is
    // over. A start that succeeded would run into the time limit here. Replies for other paths
    // must be set before the call, because the whole sequence happens inside it.
    void startWithUploadReply(const ValueMap &reply) {
        backend.setDefault("POST", QStringLiteral("/api/resume"),
                           testsupport::ScriptedReply::json(200, reply));
        h().open();
        h().picker.choose({FakeFilePicker::local(resumePath)});
        h().click(QStringLiteral("resumeButton"));
        ASSERT_TRUE(h().waitFor([&] { return model().hasResume(); }));
        h().click(QStringLiteral("startButton"));
        ASSERT_TRUE(h().waitFor(
            [&] {
                return model().status() == QStringLiteral("Could not start — please retry") &&
                       !model().starting();
            },
            30s))
            << model().status().toStdString();
    }

    ShellHarness &h() { return *harness; }
    InterviewSessionModel &model() { return harness->model(); }

    // Real time: the client waits a moment before it retries a refused start.
    toolkit::RealClock clock;
    testsupport::LoopbackBackend backend;
    QTemporaryDir dir;
    QString resumePath;
    // Declared last and so destroyed first, while the backend and the clock still exist. TearDown
    // does not reset it, so this order is what keeps the client from outliving them.
    std::optional<ShellHarness> harness;
};

TEST_F(ShellStartLoopbackTest, ShortSessionIdIsRefusedWithoutDraftDeletion) {
    // "sess_abcde" has 10 characters and is refused, while the 14 characters of "sess_valid_123"
    // and "sess_abcdef123" in the tests below are accepted.
    startWithUploadReply(
        {{QStringLiteral("sessionId"), QStringLiteral("sess_abcde")},
         {QStringLiteral("extracted"), ValueMap{{QStringLiteral("name"), "Dana"}}}});
    EXPECT_EQ(model().error(),
              QStringLiteral("The server did not return a valid interview session."));
    ShellHarness::screenshot(h().shell.get(), QStringLiteral("setup-start-failed"));
    EXPECT_FALSE(model().starting());
    // The button has to be usable again, or the user could not follow the advice to retry.
    EXPECT_TRUE(h().find<QAbstractButton>(QStringLiteral("startButton"))->isEnabled());
    // The upload's form carries the typed name.
    EXPECT_TRUE(backend.lastRequest(QStringLiteral("/api/resume")).body.contains("Dana Whitfield"));
    EXPECT_EQ(backend.requestCount(QStringLiteral("/api/session/profile")), 0);
    EXPECT_EQ(backend.requestCount(QStringLiteral("/api/session/start")), 0);
    // Without a valid id there is no draft to name, so no deletion may be sent. The zero counts
    // above show that the start stopped right at the id check.
    EXPECT_EQ(backend.requestCount(QStringLiteral("/api/session/draft")), 0);
    EXPECT_EQ(h().host.callCount(QStringLiteral("start")), 0);
}

TEST_F(ShellStartLoopbackTest, EngineStartFailureAfterAValidIdDeletesTheDraft) {
    // Replaces the successful reply from SetUp before the start is driven. The "error" text of the
    // body is what the model must show in the end, after its retries.
    backend.setDefault("POST", QStringLiteral("/api/session/start"),
                       testsupport::ScriptedReply::json(
                           503, ValueMap{{QStringLiteral("error"), QStringLiteral("Busy")}}));
    startWithUploadReply({{QStringLiteral("sessionId"), QStringLiteral("sess_valid_123")},
                          {QStringLiteral("extracted"), ValueMap()}});
    EXPECT_EQ(model().error(), QStringLiteral("Busy"));
    // The deletion is sent without holding up the failure message, so it may reach the backend
    // after the helper has returned and has to be waited for.
    ASSERT_TRUE(backend.waitForRequests(1, 10s, QStringLiteral("/api/session/draft")));
    const auto removal = backend.lastRequest(QStringLiteral("/api/session/draft"));
    EXPECT_EQ(removal.method, QByteArray("DELETE"));
    // The id must be the one from the upload reply, or another draft would be removed.
    EXPECT_EQ(removal.json()["sessionId"], Value(QStringLiteral("sess_valid_123")));
    EXPECT_EQ(h().host.callCount(QStringLiteral("start")), 0);
    EXPECT_FALSE(model().running());
}

TEST_F(ShellStartLoopbackTest, CaptureRefusalShowsTheSystemAudioAdvice) {
    // Here the server accepts the start and the capture host refuses it, the reverse of the test
    // above.
    h().host.replyError(QStringLiteral("start"), QStringLiteral("SYSTEM_AUDIO_START_FAILED"),
                        QStringLiteral("The sound server refused the monitor stream."));
    startWithUploadReply({{QStringLiteral("sessionId"), QStringLiteral("sess_abcdef123")},
                          {QStringLiteral("extracted"), QStringLiteral("not a map")},
                          {QStringLiteral("profileNeedsManualReview"), true}});
    // The host's error code selects the platform's own advice; the message that came with the
    // error is not what the user sees.
    EXPECT_EQ(model().error(), QString::fromUtf8(appPlatformTexts.systemAudioStartFailedAdvice));
    // A profile that is not a map is sent empty, with the review flag.
    const Value profile =
        backend.lastRequest(QStringLiteral("/api/session/profile")).json()["profile"];
    // Whole maps are compared, so nothing of the "not a map" string may slip in beside the flag.
    EXPECT_EQ(profile.toMap(), (ValueMap{{QStringLiteral("profileNeedsManualReview"), true}}));
    // The engine's start did not complete, so the draft is asked to be removed
    // (a server refuses that for a session it had started; the refusal is ignored).
    EXPECT_TRUE(backend.waitForRequests(1, 10s, QStringLiteral("/api/session/draft")));
    EXPECT_FALSE(model().running());
    EXPECT_EQ(h().host.callCount(QStringLiteral("showOverlay")), 0);
}
