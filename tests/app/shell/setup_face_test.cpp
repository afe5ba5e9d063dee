// The session setup face over a fake capture host, the virtual clock, a
// scripted file picker and the scriptable loopback backend.

#include "shell_fixture.h"

#include "src/platform/platform_texts.h"
#include "src/screens/desktop_shell_widgets.h"
#include "src/services/app_error.h"
#include "support/loopback_backend.h"
#include "support/virtual_clock.h"
#include "toolkit/platform_exception.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocument>

using namespace std::chrono_literals;
using shelltest::ShellHarness;
using testsupport::FakeFilePicker;
using testsupport::LoopbackBackend;
using testsupport::ScriptedReply;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

namespace {

// Sets up replies from the backend, the fake host and the file picker, then works the named
// controls and reads the outcome from the model and the labels. SetupFaceTest creates the harness
// but leaves opening it to each test, which can therefore still change what start-up will read.
// WalletCountdownTest builds on it with an opened face and a running session, and moves the clock
// one counted second at a time. Tests of pure wording call the model's functions without the
// fixture, and the permission label test makes a harness of its own.
ValueMap permissions(bool microphone, bool screenAudio) {
    ValueMap report = testsupport::FakeCaptureHost::grantedPermissions();
    report.insert(QStringLiteral("microphone"), microphone);
    report.insert(QStringLiteral("screenAudio"), screenAudio);
    return report;
}

// A null name leaves the key out altogether, which is how a source without a name is made. An
// empty but non-null string would still be entered.
Value source(const QString &name, const QString &id) {
    ValueMap entry;
    if (!name.isNull()) entry.insert(QStringLiteral("name"), name);
    entry.insert(QStringLiteral("bundleIdentifier"), id);
    return entry;
}

// Gives each test its own backend, clock, temporary folder and shell, so neither a balance nor a
// chosen file carries over. Replies set with setDefault stay in force until they are replaced,
// which lets a test change them in the middle of its run.
class SetupFaceTest : public ::testing::Test {
protected:
    // The backend has to be running before the harness is built, since the harness is given its
    // address. A wallet of 1800 seconds and current consent are the starting point that tests
    // change where they need something else.
    void SetUp() override {
        ASSERT_TRUE(backend.start());
        setWallet(1800);
        backend.setDefault("GET", QStringLiteral("/api/privacy/status"),
                           ScriptedReply::json(200, ValueMap{{QStringLiteral("current"), true}}));
        harness.emplace(clock, backend.apiBase(), QStringLiteral("token-1"));
    }
    // The shell goes first, while the backend and the clock it was built on still exist.
    void TearDown() override { harness.reset(); }

    // This changes what the server will say next, not what the model knows. The new balance counts
    // after the next wallet request.
    void setWallet(qint64 seconds) {
        backend.setDefault(
            "GET", QStringLiteral("/api/billing/wallet"),
            ScriptedReply::json(200, ValueMap{{QStringLiteral("balanceSeconds"), seconds}}));
    }

    // A file of `bytes` bytes in the temporary folder.
    QString makeFile(const QString &name, qint64 bytes = 10) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The length is set without writing any content, since only names and sizes matter here.
        // Calling this again with the same name gives the same path, which the duplicate test
        // relies on.
        file.resize(bytes);
        return file.fileName();
    }

    ShellHarness &h() { return *harness; }
    InterviewSessionModel &model() { return harness->model(); }

    // Picks reference documents through the add button and waits for the pick to end.
    void addReferences(QList<FilePicker::File> files) {
        h().picker.choose(std::move(files));
        // The number of picks so far is noted before the click, so the wait can tell this pick
        // from earlier ones.
        const int picks = h().picker.requestedExtensions.size();
        h().click(QStringLiteral("addReferencesButton"));
        // Neither condition is enough alone. The status differs from "Opening file picker…" even
        // before the click, and a higher count only shows that the picker was asked, not that its
        // files were handled.
        ASSERT_TRUE(h().waitFor([&] {
            return h().picker.requestedExtensions.size() > picks &&
                   model().status() != QStringLiteral("Opening file picker…");
        }));
    }

    testsupport::VirtualClock clock;
    LoopbackBackend backend;
    QTemporaryDir dir;
    // This is filled in SetUp, because the backend's address is not known when the fixture is
    // constructed. Being declared last, it would also be destroyed before the members it uses.
    std::optional<ShellHarness> harness;
};

}  // namespace

// --- Texts ---

TEST(ShellTexts, FriendlyErrorStripsPrefixesAndMapsKnownFailures) {
    const AppPlatformTexts &texts = appPlatformTexts;
    // A known failure is recognised by a piece of its text, with or without a prefix in front. For
    // other texts "Exception: " and "Bad state: " are taken off at the start and spaces are
    // trimmed, but "Note: Exception: kept" stays whole because its prefix is in the middle.
    const struct {
        QString failure;
        QString shown;
    } cases[] = {
        {QStringLiteral("Exception: Session authorization is required."),
         QStringLiteral("Your session could not be authorized. Please sign out, sign in with "
                        "Google again, and retry.")},
        {QStringLiteral("Exception: Add at least 30 interview minutes to start."),
         QStringLiteral("Free beta access was just enabled. Please press Start again.")},
        {QStringLiteral("Bad state: Interview time is paused or exhausted"),
         QStringLiteral("Free beta access was just enabled. Please press Start again.")},
        {QStringLiteral("Audio permissions are required"),
         QString::fromUtf8(texts.permissionsRequiredAdvice)},
        {QStringLiteral("Microphone and system-audio permissions missing"),
         QString::fromUtf8(texts.permissionsRequiredAdvice)},
        {QStringLiteral("PlatformException(SYSTEM_AUDIO_START_FAILED, refused, null, null)"),
         QString::fromUtf8(texts.systemAudioStartFailedAdvice)},
        {QStringLiteral("The user declined TCCs for application"),
         QString::fromUtf8(texts.systemAudioStartFailedAdvice)},
        {QStringLiteral("needs screen recording permission"),
         QString::fromUtf8(texts.systemAudioStartFailedAdvice)},
        {QStringLiteral("Null check operator used on a null value"),
         QStringLiteral("A background interview task restarted safely. Please press Start "
                        "again.")},
        // Unknown texts are shown cleaned; the match is case-sensitive.
        {QStringLiteral("Exception:   The server is busy."), QStringLiteral("The server is busy.")},
        {QStringLiteral("Bad state: session authorization is required"),
         QStringLiteral("session authorization is required")},
        {QStringLiteral("Note: Exception: kept"), QStringLiteral("Note: Exception: kept")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(InterviewSessionModel::_friendlyError(c.failure), c.shown)
            << c.failure.toStdString();

    // Failures of every kind reach the table through their text form.
    const auto platform = std::make_exception_ptr(
        toolkit::PlatformException(QStringLiteral("SYSTEM_AUDIO_START_FAILED"), Value("no")));
    // The code in the exception has to survive its conversion to text. The message is just "no",
    // so nothing but the code can lead to the advice.
    EXPECT_EQ(InterviewSessionModel::_friendlyError(platform),
              QString::fromUtf8(texts.systemAudioStartFailedAdvice));
    const auto service =
        std::make_exception_ptr(AppError::service(QStringLiteral("Upload failed.")));
    // A service error has no prefix and no entry in the table, so its message comes out unchanged.
    EXPECT_EQ(InterviewSessionModel::_friendlyError(service), QStringLiteral("Upload failed."));
}

// Negative values are shown as zero, and minutes are never turned into hours: 7322 is 122 × 60 + 2
// and reads 122m 02s. Seconds have two digits, so 65 reads 1m 05s.
TEST(ShellTexts, DurationLabelCountsMinutesAndPaddedSeconds) {
    const std::pair<qint64, const char *> cases[] = {
        {0, "0m 00s"},  {-5, "0m 00s"},    {9, "0m 09s"},
        {65, "1m 05s"}, {3600, "60m 00s"}, {7322, "122m 02s"},
    };
    for (const auto &[seconds, label] : cases)
        EXPECT_EQ(InterviewSessionModel::_durationLabel(seconds), QString::fromUtf8(label))
            << seconds;
}

// Advice that names another system's settings would send the user looking for something that is
// not there. The search is case-sensitive and covers each text in the list below.
TEST(ShellTexts, LinuxWordingOfThePlatformTexts) {
    for (const char *text :
         {appPlatformTexts.allAudioSource, appPlatformTexts.allAudioFallbackSource,
          appPlatformTexts.sourceAdvice, appPlatformTexts.microphoneAdvice,
          appPlatformTexts.bothPermissionsLabel, appPlatformTexts.permissionsRequiredAdvice,
          appPlatformTexts.systemAudioStartFailedAdvice}) {
        const QString shown = QString::fromUtf8(text);
        EXPECT_FALSE(shown.contains(QStringLiteral("Mac")) ||
                     shown.contains(QStringLiteral("System Settings")))
            << shown.toStdString();
    }
}

// --- Start-up and wallet line ---

TEST_F(SetupFaceTest, StartUpLoadsPermissionsWalletAndConsentAndShowsTheEmptyFace) {
    h().open();
    EXPECT_TRUE(model().microphoneGranted());
    EXPECT_TRUE(model().consentCurrent());
    // The 1800 seconds set up by the fixture divide into 30 minutes with nothing left over.
    EXPECT_EQ(h().text(QStringLiteral("walletLabel")), QStringLiteral("30m 00s available"));
    EXPECT_EQ(h().text(QStringLiteral("setupStatus")), QStringLiteral("Permissions ready"));
    EXPECT_EQ(h().find<QLineEdit>(QStringLiteral("nameField"))->text(),
              QStringLiteral("Dana Whitfield"));
    EXPECT_EQ(h().text(QStringLiteral("resumeName")),
              QStringLiteral("Used to personalize your interview"));
    EXPECT_EQ(h().find<QAbstractButton>(QStringLiteral("resumeButton"))->accessibleName(),
              QStringLiteral("Choose Resume"));
    EXPECT_EQ(h().find<QAbstractButton>(QStringLiteral("addReferencesButton"))->accessibleName(),
              QStringLiteral("Add reference documents (0/5)"));
    // Microphone, consent and minutes are all in place at this point. The missing resume is what
    // keeps Start disabled.
    EXPECT_FALSE(h().find<QAbstractButton>(QStringLiteral("startButton"))->isEnabled());
    // The token given to the harness has to reach the request in the usual bearer form.
    EXPECT_EQ(backend.lastRequest(QStringLiteral("/api/billing/wallet")).header("authorization"),
              QByteArray("Bearer token-1"));
    // The log-out entry is reachable from the setup face (through the account panel).
    auto *logOut = h().find<QAbstractButton>(QStringLiteral("account_logout"));
    // This is checked before use, since the next line reads through the pointer.
    ASSERT_NE(logOut, nullptr);
    EXPECT_EQ(logOut->accessibleName(), QStringLiteral("Log out"));
    ShellHarness::screenshot(h().shell.get(), QStringLiteral("setup-empty"));

    // The smallest sensible window still shows everything without cutting it.
    h().shell->resize(560, 640);
    h().settle();
    ShellHarness::screenshot(h().shell.get(), QStringLiteral("setup-empty-small"));
}

TEST_F(SetupFaceTest, FailedWalletLoadShowsTheTranslatedErrorAndKeepsTheBalance) {
    h().open();
    // The reply is replaced after opening, so start-up has already loaded a good balance, and it
    // is the refresh that fails.
    backend.setDefault(
        "GET", QStringLiteral("/api/billing/wallet"),
        ScriptedReply::json(401, ValueMap{{QStringLiteral("error"),
                                           QStringLiteral("Session authorization is required")}}));
    h().click(QStringLiteral("refreshWallet"));
    ASSERT_TRUE(h().waitFor([&] { return model().error().has_value(); }));
    // The server's text lacks the final full stop seen in the table of known failures, yet it is
    // still recognised and replaced by the longer advice.
    EXPECT_EQ(*model().error(),
              QStringLiteral("Your session could not be authorized. Please sign out, sign in with "
                             "Google again, and retry."));
    // A failed refresh says nothing about the balance, so the last known value stays. Dropping it
    // to 0 would disable Start for no good reason.
    EXPECT_EQ(model().balanceSeconds(), 1800);
    EXPECT_TRUE(h().find<QLabel>(QStringLiteral("setupError"))->isVisible());
    ShellHarness::screenshot(h().shell.get(), QStringLiteral("setup-error"));
}

// --- Documents ---

TEST_F(SetupFaceTest, ResumePickKeepsNameAndPathAndReportsCancel) {
    h().open();
    h().picker.cancel();
    h().click(QStringLiteral("resumeButton"));
    ASSERT_TRUE(
        h().waitFor([&] { return model().status() == QStringLiteral("No resume selected"); }));
    // The picker is asked for Word files by extension, and for one file at a time, unlike the
    // picker for references.
    EXPECT_EQ(h().picker.requestedExtensions.last(),
              QStringList({QStringLiteral("doc"), QStringLiteral("docx")}));
    EXPECT_FALSE(h().picker.multiple.last());

    h().picker.choose({FakeFilePicker::local(makeFile(QStringLiteral("Dana Resume.docx")))});
    h().click(QStringLiteral("resumeButton"));
    ASSERT_TRUE(h().waitFor([&] { return model().hasResume(); }));
    EXPECT_EQ(model().status(), QStringLiteral("Resume selected — ready to upload"));
    EXPECT_EQ(h().text(QStringLiteral("resumeName")), QStringLiteral("Dana Resume.docx"));
    EXPECT_EQ(h().find<QAbstractButton>(QStringLiteral("resumeButton"))->accessibleName(),
              QStringLiteral("Change Resume"));
    // The resume was the last thing missing, so choosing it is enough to enable Start.
    EXPECT_TRUE(h().find<QAbstractButton>(QStringLiteral("startButton"))->isEnabled());

    // A later cancel or a remote file keeps the chosen resume.
    h().picker.choose(
        {{QStringLiteral("cloud.docx"), QUrl(QStringLiteral("https://x/cloud.docx")), 5}});
    h().click(QStringLiteral("resumeButton"));
    // The status is the same before and after this pick, so it cannot show that the pick took
    // place. An empty answer queue can: the remote file has then been handed out.
    ASSERT_TRUE(h().waitFor([&] { return h().picker.answers.empty(); }));
    ASSERT_TRUE(h().waitFor(
        [&] { return model().status() == QStringLiteral("Resume selected — ready to upload"); }));
    EXPECT_EQ(h().text(QStringLiteral("resumeName")), QStringLiteral("Dana Resume.docx"));

    // Here the dialog itself fails, unlike a cancel. The user gets an error with the reason, and
    // the status goes back to "Ready".
    h().picker.failNext();
    h().click(QStringLiteral("resumeButton"));
    ASSERT_TRUE(h().waitFor([&] { return model().error().has_value(); }));
    EXPECT_EQ(*model().error(), QStringLiteral("Could not open the resume picker: the dialog "
                                               "could not be shown"));
    EXPECT_EQ(model().status(), QStringLiteral("Ready"));
}

TEST_F(SetupFaceTest, ReferenceDocumentCountAndDuplicateLimits) {
    h().open();
    const QString a = makeFile(QStringLiteral("a.docx")), b = makeFile(QStringLiteral("b.doc")),
                  c = makeFile(QStringLiteral("c.docx"));
    // Three different files take three of the five places, and the button's name counts along.
    addReferences({FakeFilePicker::local(a), FakeFilePicker::local(b), FakeFilePicker::local(c)});
    EXPECT_EQ(model().status(), QStringLiteral("3 reference documents added"));
    EXPECT_TRUE(h().picker.multiple.last());
    EXPECT_EQ(h().find<QAbstractButton>(QStringLiteral("addReferencesButton"))->accessibleName(),
              QStringLiteral("Add reference documents (3/5)"));

    // Three more than the two free places: nothing is added.
    addReferences({FakeFilePicker::local(makeFile(QStringLiteral("d.docx"))),
                   FakeFilePicker::local(makeFile(QStringLiteral("e.docx"))),
                   FakeFilePicker::local(makeFile(QStringLiteral("f.docx")))});
    // 3 + 3 = 6 is over the limit of 5, and the pick is refused as a whole. Taking the first two
    // would leave the user guessing which files were kept.
    EXPECT_EQ(model().error(), QStringLiteral("You can add up to 5 reference documents."));
    EXPECT_EQ(model().referenceNames().size(), 3);

    // Only paths already chosen (or twice in one pick): nothing new.
    addReferences({FakeFilePicker::local(a), FakeFilePicker::local(b)});
    // Files are compared by path. With nothing new left, the pick is reported as an error and not
    // passed over in silence.
    EXPECT_EQ(model().error(), QStringLiteral("Those reference documents are already selected."));
    EXPECT_EQ(model().status(), QStringLiteral("Ready"));

    // A new file among duplicates is taken once.
    const QString d = makeFile(QStringLiteral("d.docx"));
    // This name was in the pick that was refused, so it is not selected yet and counts as new.
    // Given twice in one pick, it must still be added just once.
    addReferences({FakeFilePicker::local(d), FakeFilePicker::local(d)});
    EXPECT_EQ(model().status(), QStringLiteral("Reference document added"));
    // The error from the previous pick must not stay beside the message of success.
    EXPECT_FALSE(model().error().has_value()) << model().error().value_or("").toStdString();
    EXPECT_EQ(model().referenceNames(),
              QStringList({QStringLiteral("a.docx"), QStringLiteral("b.doc"),
                           QStringLiteral("c.docx"), QStringLiteral("d.docx")}));

    // Removing the second tile takes out that document only.
    EXPECT_EQ(h().find<QAbstractButton>(QStringLiteral("removeReference2"))->toolTip(),
              QStringLiteral("Remove reference document 2"));
    // The buttons are numbered from 1 as the user sees them, so number 2 stands for index 1, which
    // is b.doc. The others keep their order.
    h().click(QStringLiteral("removeReference2"));
    h().settle();
    EXPECT_EQ(model().referenceNames(),
              QStringList(
                  {QStringLiteral("a.docx"), QStringLiteral("c.docx"), QStringLiteral("d.docx")}));

    // The removed b.doc may be chosen again, so removing it has also cleared it from the check for
    // duplicates. 3 + 2 = 5 fills the list exactly, and the add button is then disabled.
    addReferences({FakeFilePicker::local(b), FakeFilePicker::local(makeFile("e.docx"))});
    EXPECT_EQ(model().referenceNames().size(), 5);
    EXPECT_FALSE(h().find<QAbstractButton>(QStringLiteral("addReferencesButton"))->isEnabled());
}

TEST_F(SetupFaceTest, ReferenceDocumentsMayTotalExactly25MiB) {
    h().open();
    // 25 × 1024 × 1024 = 26214400 bytes. The message says 25 MB, but the limit is counted in steps
    // of 1024.
    const qint64 limit = 26214400;
    // Sizes as the dialog reports them; the files on disk are small.
    const QString first = makeFile(QStringLiteral("first.docx"));
    // This leaves exactly 100 bytes free, so the next two picks fall on either side of the limit.
    addReferences({FakeFilePicker::local(first, limit - 100)});
    ASSERT_EQ(model().referenceNames().size(), 1);

    // 101 bytes would bring the total to one byte over the limit. The file on disk has only 10
    // bytes, so the refusal also proves that the size given by the dialog is used.
    addReferences({FakeFilePicker::local(makeFile(QStringLiteral("big.docx")), 101)});
    EXPECT_EQ(model().error(), QStringLiteral("Reference documents must total 25 MB or less."));
    EXPECT_EQ(model().status(), QStringLiteral("Ready"));
    EXPECT_EQ(model().referenceNames().size(), 1);

    // No size from the dialog: the length is read from disk.
    addReferences({FakeFilePicker::local(makeFile(QStringLiteral("exact.docx"), 100))});
    EXPECT_FALSE(model().error().has_value()) << model().error()->toStdString();
    EXPECT_EQ(model().referenceNames().size(), 2);
}

TEST_F(SetupFaceTest, ReferenceDocumentsThatCannotBeReadEndThePick) {
    h().open();
    const QString local = makeFile(QStringLiteral("fine.docx"));
    // The first file has a known size but no local path; the second has a local path, but no size
    // and no file behind it. Each one therefore fails for a single reason.
    const struct {
        FilePicker::File file;
        QString error;
    } cases[] = {
        {{QStringLiteral("Shared.docx"), QUrl(QStringLiteral("https://drive.example/Shared.docx")),
          10},
         QStringLiteral("Could not open the reference document picker: Exception: Could not "
                        "access Shared.docx. Please choose a local Word file.")},
        {{QStringLiteral("gone.docx"), QUrl::fromLocalFile(dir.filePath("gone.docx")),
          std::nullopt},
         QStringLiteral("Could not open the reference document picker: Exception: Could not "
                        "determine the size of gone.docx.")},
    };
    for (const auto &c : cases) {
        // The good file comes first, so it has already been looked at when the second one fails.
        // It must not stay behind in the list, because a pick counts as a whole or not at all.
        addReferences({FakeFilePicker::local(local), c.file});
        EXPECT_EQ(model().error(), c.error);
        EXPECT_EQ(model().status(), QStringLiteral("Ready"));
        EXPECT_TRUE(model().referenceNames().isEmpty()) << "nothing of that pick is added";
    }
}

TEST_F(SetupFaceTest, ResumeAndTwoReferencesScreenshot) {
    h().open();
    // Long names are used on purpose, so that the picture shows how the resume line and the tiles
    // deal with text that does not fit.
    h().picker.choose(
        {FakeFilePicker::local(makeFile(QStringLiteral("Dana Whitfield - Resume "
                                                       "2026.docx")))});
    h().click(QStringLiteral("resumeButton"));
    ASSERT_TRUE(h().waitFor([&] { return model().hasResume(); }));
    addReferences({FakeFilePicker::local(makeFile(QStringLiteral("Job description.docx"))),
                   FakeFilePicker::local(makeFile(
                       QStringLiteral("Company research notes with a very long file name that "
                                      "will not fit on one line of the tile.doc")))});
    ASSERT_EQ(model().referenceNames().size(), 2);
    ShellHarness::screenshot(h().shell.get(), QStringLiteral("setup-resume-two-references"));
}

// File names and server messages are not ours: markup in them is shown as
// the characters it is, in the labels and in the elided names' tooltips.
TEST_F(SetupFaceTest, MarkupInFileNamesAndServerMessagesIsShownAsText) {
    // Both names are used for real files, so they contain no slash and the tags stay unclosed. The
    // server's message has no such limit and can hold a closing tag.
    const QString resume = QStringLiteral("<img src=x width=300><b>Dana &amp; cv.docx");
    const QString reference = QStringLiteral("<i>notes <a href=x>link.docx");
    const QString failure = QStringLiteral("<b>Wallet</b> <img src=/dev/null> unavailable");
    h().open();
    h().picker.choose({FakeFilePicker::local(makeFile(resume))});
    h().click(QStringLiteral("resumeButton"));
    ASSERT_TRUE(h().waitFor([&] { return model().hasResume(); }));
    addReferences({FakeFilePicker::local(makeFile(reference))});
    backend.setDefault("GET", QStringLiteral("/api/billing/wallet"),
                       ScriptedReply::json(503, ValueMap{{QStringLiteral("error"), failure}}));
    h().click(QStringLiteral("refreshWallet"));
    ASSERT_TRUE(h().waitFor([&] { return model().error().has_value(); }));
    h().settle();
    ShellHarness::screenshot(h().shell.get(), QStringLiteral("setup-markup-as-text"));

    EXPECT_EQ(h().text(QStringLiteral("resumeName")), resume);
    // The message may be wrapped in other words, so it only has to be contained.
    EXPECT_TRUE(h().text(QStringLiteral("setupError")).contains(failure))
        << h().text(QStringLiteral("setupError")).toStdString();
    for (const QLabel *label : h().shell->findChildren<QLabel *>()) {
        // A fixed plain format is required for each label, since the default lets Qt decide from
        // the content and would render names like these.
        EXPECT_EQ(label->textFormat(), Qt::PlainText)
            << label->objectName().toStdString() << ": " << label->text().toStdString();
    }
    QStringList tooltips;
    for (const ElidedLabel *label : h().shell->findChildren<ElidedLabel *>()) {
        // Labels with nothing to show have no tooltip worth comparing.
        if (label->fullText().isEmpty()) continue;
        QTextDocument shown;
        shown.setHtml(label->toolTip());
        tooltips << shown.toPlainText();
    }
    // Reading the tooltip as HTML must give back the file name exactly. A name put there without
    // escaping would lose its tags.
    EXPECT_TRUE(tooltips.contains(reference)) << tooltips.join(QLatin1Char('|')).toStdString();
}

// --- Enabling rules ---

TEST_F(SetupFaceTest, StartNeedsResumeMicrophoneAndMinutes) {
    // The balance is set before opening, so the face never sees a positive one and the disabled
    // button cannot be left over from an earlier state.
    setWallet(0);
    h().open();
    h().picker.choose({FakeFilePicker::local(makeFile(QStringLiteral("cv.docx")))});
    h().click(QStringLiteral("resumeButton"));
    ASSERT_TRUE(h().waitFor([&] { return model().hasResume(); }));
    auto *start = h().find<QAbstractButton>(QStringLiteral("startButton"));
    EXPECT_FALSE(start->isEnabled()) << "a balance of 0 disables start";

    setWallet(59);
    h().click(QStringLiteral("refreshWallet"));
    ASSERT_TRUE(h().waitFor([&] { return model().balanceSeconds() == 59; }));
    // Less than a minute is enough to enable Start. The button only asks for a balance above 0 and
    // not for the 30 minutes named in the advice on buying.
    EXPECT_TRUE(start->isEnabled());

    // The balance runs out between drawing and pressing.
    setWallet(0);
    // The model still holds 59 here, so the button can be pressed. Start therefore has to ask the
    // server again instead of trusting the number on the screen.
    start->click();
    ASSERT_TRUE(h().waitFor([&] { return model().error().has_value(); }));
    EXPECT_EQ(*model().error(),
              QStringLiteral("You need interview minutes before starting. Buy at least 30 "
                             "minutes."));
    // The balance is checked before the upload, so a user without minutes does not send a document
    // for nothing.
    EXPECT_EQ(backend.requestCount(QStringLiteral("/api/resume")), 0);
    // The fresh balance of 0 has reached the model too, and the button follows it.
    EXPECT_FALSE(start->isEnabled());
}

// --- Languages the backend cannot recognise ---

// Every language of the table against what the backend's wallet reply says
// it recognises: the table stays whole, the languages it cannot hear are
// marked in the list and under it while chosen, and Start refuses them
// before anything is uploaded. A backend that says nothing (or says it in a
// form that is not a list) keeps every language, as before.
TEST_F(SetupFaceTest, LanguagesAreMarkedAndRefusedByWhatTheBackendSaysItRecognises) {
    const QString unavailable = QStringLiteral("Not available on this server");
    const QStringList allCodes{"en-IN", "en-US", "en-GB", "en-AU", "hi", "te", "multi"};
    const QStringList english{"en-IN", "en-US", "en-GB", "en-AU"};
    // "EN" stands for all four English entries and is matched in any case, while the number 42 in
    // the list is passed over. A missing value and one that is not a list both mean that no limit
    // is known. An empty list is different: it is a clear answer that nothing is recognised.
    const struct {
        const char *name;
        std::optional<Value> says;
        QStringList available;
    } answers[] = {
        {"says English only", Value(ValueList{"en-US", "en-IN", "en-GB", "en-AU"}), english},
        {"says nothing", std::nullopt, allCodes},
        {"says several, as ranges and in another case",
         Value(ValueList{"EN", "hi", Value(42), "multi"}), english + QStringList{"hi", "multi"}},
        {"says it in no list", Value("en-US"), allCodes},
        {"says none", Value(ValueList{}), {}},
    };
    // Uploads that get past the language check fail at once, so each press
    // of Start ends quickly either way.
    backend.setDefault("POST", QStringLiteral("/api/resume"),
                       ScriptedReply::json(422, ValueMap{{QStringLiteral("error"),
                                                          QStringLiteral("Unreadable resume.")}}));
    h().open();
    h().picker.choose({FakeFilePicker::local(makeFile(QStringLiteral("cv.docx")))});
    h().click(QStringLiteral("resumeButton"));
    ASSERT_TRUE(h().waitFor([&] { return model().hasResume(); }));
    auto *list = h().find<QComboBox>(QStringLiteral("languageSelection"));
    auto *note = h().find<QLabel>(QStringLiteral("languageNote"));
    ASSERT_EQ(list->count(), InterviewSessionModel::languageChoices().size());

    for (const auto &answer : answers) {
        SCOPED_TRACE(answer.name);
        ValueMap wallet{{QStringLiteral("balanceSeconds"), 1800}};
        // The key is added only when the row has an answer, so "says nothing" is tested with a
        // reply that really lacks it and not with a null.
        if (answer.says) wallet.insert(QStringLiteral("recognizedLanguages"), *answer.says);
        backend.setDefault("GET", QStringLiteral("/api/billing/wallet"),
                           ScriptedReply::json(200, wallet));
        // Each row's answer differs from the one before, so its arrival shows.
        const auto said = RecognizedLanguages::fromReply(wallet);
        // If the model already held this answer, the wait below would succeed at once, before the
        // refresh had done anything. Keep neighbouring rows different when adding one.
        ASSERT_FALSE(model().recognizedLanguages() == said);
        h().click(QStringLiteral("refreshWallet"));
        ASSERT_TRUE(h().waitFor([&] { return model().recognizedLanguages() == said; }));

        for (int index = 0; index < list->count(); ++index) {
            const auto &[code, label] = InterviewSessionModel::languageChoices().at(index);
            SCOPED_TRACE(code.toStdString());
            const bool available = answer.available.contains(code);
            EXPECT_EQ(list->itemText(index),
                      available ? label : label + QStringLiteral(" — ") + unavailable);
            // The mark is added to the visible text only. If it reached the data, the wrong
            // language code would be stored and sent.
            EXPECT_EQ(list->itemData(index).toString(), code) << "the code sent stays the same";

            // The signal is sent directly because Qt emits activated for a user's choice and not
            // when code changes the current row.
            Q_EMIT list->activated(index);
            h().settle();
            EXPECT_EQ(model().interviewLanguage(), code);
            EXPECT_EQ(note->isVisible(), !available);

            // The count is taken before each press, as earlier rounds of both loops have already
            // uploaded.
            const int uploads = backend.requestCount(QStringLiteral("/api/resume"));
            // An error left from the round before would end the wait below at once, so it is
            // cleared before the press.
            model().setError(std::nullopt);
            h().click(QStringLiteral("startButton"));
            ASSERT_TRUE(
                h().waitFor([&] { return model().error().has_value() && !model().starting(); }));
            if (available) {
                // The scripted refusal of the upload is the proof here: this message can only
                // appear when the language check has let the press through.
                EXPECT_EQ(model().error(), QStringLiteral("Unreadable resume."));
                EXPECT_EQ(backend.requestCount(QStringLiteral("/api/resume")), uploads + 1);
            } else {
                EXPECT_EQ(model().error(), unavailable);
                EXPECT_EQ(backend.requestCount(QStringLiteral("/api/resume")), uploads)
                    << "nothing is uploaded for a language the backend cannot hear";
            }
        }
    }
}

TEST_F(SetupFaceTest, AnUnavailableLanguageRefusedUntilAnotherIsChosen) {
    backend.setDefault(
        "GET", QStringLiteral("/api/billing/wallet"),
        ScriptedReply::json(200, ValueMap{{QStringLiteral("balanceSeconds"), 1800},
                                          {QStringLiteral("recognizedLanguages"),
                                           ValueList{"en-US", "en-IN", "en-GB", "en-AU"}}}));
    h().open();
    h().picker.choose({FakeFilePicker::local(makeFile(QStringLiteral("Dana Resume.docx")))});
    h().click(QStringLiteral("resumeButton"));
    ASSERT_TRUE(h().waitFor([&] { return model().hasResume(); }));
    auto *list = h().find<QComboBox>(QStringLiteral("languageSelection"));
    // The row is found by its code, so the test does not depend on the order of the list.
    Q_EMIT list->activated(list->findData(QStringLiteral("hi")));
    h().click(QStringLiteral("startButton"));
    ASSERT_TRUE(h().waitFor([&] { return model().error().has_value(); }));
    EXPECT_TRUE(h().find<QLabel>(QStringLiteral("setupError"))->isVisible());
    ShellHarness::screenshot(h().shell.get(), QStringLiteral("setup-language-unavailable"));
    // Choosing a language it hears takes the refusal away.
    Q_EMIT list->activated(list->findData(QStringLiteral("en-GB")));
    h().settle();
    // The refusal belonged to the former language. Left on the screen, it would seem to apply to
    // the new choice as well.
    EXPECT_FALSE(model().error().has_value());
    EXPECT_FALSE(h().find<QLabel>(QStringLiteral("languageNote"))->isVisible());
    Q_EMIT list->activated(list->findData(QStringLiteral("hi")));
    h().settle();
    list->showPopup();
    h().settle();
    // The open list is a window of its own and would not be in a picture of the shell, so the
    // picture is taken of the window that holds the view.
    ShellHarness::screenshot(list->view()->window(),
                             QStringLiteral("setup-language-unavailable-list"));
    list->hidePopup();

    h().shell->resize(560, 640);
    h().settle();
    h().settle();
    ShellHarness::screenshot(h().shell.get(), QStringLiteral("setup-language-unavailable-small"));
}

// --- Permissions ---

TEST(ShellPermissionLabels, MissingPermissionAndActionLabels) {
    testsupport::VirtualClock clock;
    // No backend is started for this test and the token is empty. The labels depend on the
    // permission flags, which the host alone supplies.
    ShellHarness harness(clock, QStringLiteral("http://127.0.0.1:9/api"), QString());
    harness.host.setDefault(QStringLiteral("checkPermissions"), permissions(false, false));
    harness.open();
    InterviewSessionModel &model = harness.model();
    const AppPlatformTexts &t = appPlatformTexts;
    // When both flags are missing, the label for both is used. With system audio alone missing it
    // names that, and in the other cases the microphone, even when nothing is missing. A refusal
    // changes the action from asking for access to opening the settings for the same label.
    const struct {
        bool microphone, screenAudio, denied;
        QString missing, action;
    } cases[] = {
        {false, false, false, QString::fromUtf8(t.bothPermissionsLabel),
         QStringLiteral("Enable access")},
        {false, false, true, QString::fromUtf8(t.bothPermissionsLabel),
         QStringLiteral("Open ") + QString::fromUtf8(t.bothPermissionsLabel) +
             QStringLiteral(" Settings")},
        {true, false, true, QString::fromUtf8(t.systemAudioPermissionLabel),
         QStringLiteral("Open ") + QString::fromUtf8(t.systemAudioPermissionLabel) +
             QStringLiteral(" Settings")},
        {false, true, true, QString::fromUtf8(t.microphonePermissionLabel),
         QStringLiteral("Open Microphone Settings")},
        {true, true, false, QString::fromUtf8(t.microphonePermissionLabel),
         QStringLiteral("Enable access")},
    };
    for (const auto &c : cases) {
        // A check sets both flags and clears a refusal; a failed request then
        // marks the access refused and keeps the flags the check found.
        harness.host.setDefault(QStringLiteral("checkPermissions"),
                                permissions(c.microphone, c.screenAudio));
        testsupport::await(model._refreshPermissions());
        if (c.denied) {
            // The request fails with an error instead of reporting refused access, so it brings no
            // new flags and those from the check have to stay.
            harness.host.replyError(QStringLiteral("requestPermissions"),
                                    QStringLiteral("PERMISSION_REQUEST_FAILED"),
                                    QStringLiteral("no"));
            testsupport::await(model._enablePermissions());
        }
        // These three confirm that the wanted state was reached. Without them a wrong label could
        // not be told from a wrong set-up.
        ASSERT_EQ(model.microphoneGranted(), c.microphone);
        ASSERT_EQ(model.systemAudioAvailable(), c.screenAudio);
        ASSERT_EQ(model.permissionRequestDenied(), c.denied);
        EXPECT_EQ(model._missingPermissionLabel(), c.missing);
        EXPECT_EQ(model._permissionActionLabel(), c.action);
    }
#ifndef Q_OS_MACOS
    EXPECT_EQ(QString::fromUtf8(t.bothPermissionsLabel),
              QStringLiteral("Microphone and System Audio"));
#endif
}

TEST_F(SetupFaceTest, DeniedMicrophoneOffersSettingsAndActivationRechecks) {
    h().host.setDefault(QStringLiteral("checkPermissions"), permissions(false, false));
    // The request allows system audio but not the microphone, so the answer is partly good and the
    // advice has to name the microphone alone.
    h().host.setDefault(QStringLiteral("requestPermissions"), permissions(false, true));
    h().open();
    auto *button = h().find<QPushButton>(QStringLiteral("permissionButton"));
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Enable access"));
    EXPECT_EQ(h().text(QStringLiteral("setupStatus")), QStringLiteral("Ready"));

    // The first press asks for access. After the refusal the same button leads to the settings,
    // because asking again would not help.
    button->click();
    ASSERT_TRUE(h().waitFor([&] { return model().permissionRequestDenied(); }));
    EXPECT_EQ(model().status(), QStringLiteral("Permissions require attention"));
    EXPECT_EQ(model().error(), QString::fromUtf8(appPlatformTexts.microphoneAdvice));
    EXPECT_TRUE(model().systemAudioAvailable());
    EXPECT_EQ(button->accessibleName(),
              QStringLiteral("Open ") +
                  QString::fromUtf8(appPlatformTexts.microphonePermissionLabel) +
                  QStringLiteral(" Settings"));
    EXPECT_TRUE(h().find<QLabel>(QStringLiteral("setupError"))->isVisible());
    ShellHarness::screenshot(h().shell.get(), QStringLiteral("setup-permission-warning"));

    button->click();
    ASSERT_TRUE(h().waitFor(
        [&] { return h().host.callCount(QStringLiteral("openPermissionSettings")) == 1; }));
    // The argument tells the host which settings page to open. With system audio allowed by now,
    // it has to be the microphone's.
    EXPECT_EQ(h().host.calls(QStringLiteral("openPermissionSettings")).first().arguments,
              Value(QStringLiteral("microphone")));
    // Sources are not listed while the microphone is refused, even though system audio is
    // available.
    EXPECT_EQ(h().host.callCount(QStringLiteral("listAudioSources")), 0);

    // Back from the settings with the microphone allowed: re-checked, sources loaded.
    h().host.setDefault(QStringLiteral("checkPermissions"), permissions(true, true));
    h().host.setDefault(QStringLiteral("listAudioSources"),
                        ValueList{source(QStringLiteral("Zoom"), QStringLiteral("us.zoom"))});
    // Qt emits this signal when the user comes back to the application. Sending it by hand stands
    // in for the return from the settings.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // Loading the sources follows the permission check, so once one has arrived the flags below
    // are up to date.
    ASSERT_TRUE(h().waitFor([&] { return model().audioSourceNames().size() == 1; }));
    EXPECT_TRUE(model().microphoneGranted());
    EXPECT_FALSE(model().permissionRequestDenied());
    EXPECT_FALSE(button->isVisible());
    EXPECT_EQ(model().status(), QStringLiteral("Permissions ready"));
}

TEST_F(SetupFaceTest, ActivationDuringASessionDoesNotRecheck) {
    h().open();
    // Opening has already caused checks, so the count is compared with this value and not with 0.
    const int checks = h().host.callCount(QStringLiteral("checkPermissions"));
    model().enterRunningSession(QStringLiteral("sess_abcdef"));
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // There is no event to wait for when nothing should happen. Emptying the queue gives an
    // unwanted check the chance to show itself before the count is read.
    testsupport::drainEvents();
    EXPECT_EQ(h().host.callCount(QStringLiteral("checkPermissions")), checks);
    // The session is ended and waited for, so that no work is still running when the fixture is
    // taken down.
    model()._endSession();
    ASSERT_TRUE(h().waitFor([&] { return !model().sessionBusy(); }));
}

TEST_F(SetupFaceTest, FailedPermissionCheckShowsTheAdviceAndKeepsTheFlags) {
    // Showing the window may activate the application, which checks again:
    // that check fails the same way.
    for (int check = 0; check < 2; ++check) {
        h().host.replyError(QStringLiteral("checkPermissions"),
                            QStringLiteral("PERMISSION_QUERY_FAILED"),
                            QStringLiteral("Audio permissions are required"));
    }
    // The errors are queued before opening, because the first check belongs to start-up.
    h().open();
    EXPECT_FALSE(model().microphoneGranted());
    // The text of the error is one of the known failures, so the advice for the platform replaces
    // it.
    EXPECT_EQ(model().error(), QString::fromUtf8(appPlatformTexts.permissionsRequiredAdvice));
}

// --- Sources ---

TEST_F(SetupFaceTest, SourceListKeepsMeetingAppsBySubstring) {
    // The names show how the filter works. "Archive Utility" stays although it is no meeting app,
    // since part of a name is enough, and "Google CHROME" shows that case does not matter.
    // "Terminal" matches nothing, and the entry without a name is dropped.
    h().host.setDefault(
        QStringLiteral("listAudioSources"),
        ValueList{source(QStringLiteral("Zoom Workplace"), QStringLiteral("us.zoom.xos")),
                  source(QStringLiteral("Terminal"), QStringLiteral("org.terminal")),
                  source(QStringLiteral("Archive Utility"), QStringLiteral("org.archive")),
                  source(QStringLiteral("Chromium"), QStringLiteral("chromium")),
                  source(QStringLiteral("Google CHROME"), QStringLiteral("com.google.chrome")),
                  source(QString(), QStringLiteral("no.name"))});
    h().open();
    ASSERT_TRUE(h().waitFor([&] { return !model().audioSourceNames().isEmpty(); }));
    EXPECT_EQ(model().audioSourceNames(),
              QStringList({QStringLiteral("Zoom Workplace"), QStringLiteral("Archive Utility"),
                           QStringLiteral("Chromium"), QStringLiteral("Google CHROME")}));

    auto *list = h().find<QComboBox>(QStringLiteral("audioSourceSelection"));
    // The four kept sources follow one fixed entry for all audio. Its empty id means that no
    // single application is chosen.
    ASSERT_EQ(list->count(), 5);
    EXPECT_EQ(list->itemText(0), QString::fromUtf8(appPlatformTexts.allAudioFallbackSource));
    EXPECT_EQ(list->itemData(0).toString(), QString());
    // The list and the name of the current choice use two different texts for all audio, so both
    // are checked.
    EXPECT_EQ(model()._selectedAudioSourceName(),
              QString::fromUtf8(appPlatformTexts.allAudioSource));
#ifndef Q_OS_MACOS
    EXPECT_EQ(model()._selectedAudioSourceName(), QStringLiteral("All system audio"));
#endif

    // Row 0 is the entry for all audio, so row 3 is the third source, Chromium, and its id has to
    // be stored.
    list->activated(3);
    EXPECT_EQ(model().selectedAudioSourceId(), QStringLiteral("chromium"));
    EXPECT_EQ(model()._selectedAudioSourceName(), QStringLiteral("Chromium"));
    // The chosen application may no longer be in the list. Its id is then shown in place of a
    // name, and the choice itself is kept.
    model().selectAudioSource(QStringLiteral("gone.app"));
    EXPECT_EQ(model()._selectedAudioSourceName(), QStringLiteral("gone.app"));

    auto *languages = h().find<QComboBox>(QStringLiteral("languageSelection"));
    ASSERT_EQ(languages->count(), 7);
    EXPECT_EQ(languages->currentText(), QStringLiteral("English (United States)"));
    // The last of the seven rows has the code "multi". This choice, too, has to reach the model by
    // its code and not by its label.
    languages->activated(6);
    EXPECT_EQ(model().interviewLanguage(), QStringLiteral("multi"));
}

TEST_F(SetupFaceTest, FailedSourceListKeepsTheOldList) {
    h().host.setDefault(
        QStringLiteral("listAudioSources"),
        ValueList{source(QStringLiteral("Microsoft Teams"), QStringLiteral("teams"))});
    h().open();
    ASSERT_TRUE(h().waitFor([&] { return model().audioSourceNames().size() == 1; }));
    // The error is scripted after the first list has arrived, so the second request, caused by the
    // activation, is the one that fails.
    h().host.replyError(QStringLiteral("listAudioSources"), QStringLiteral("SOURCES_FAILED"),
                        QStringLiteral("no"));
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // The number of calls is the only sign that the failed request was made, since neither the
    // list nor the error may change.
    ASSERT_TRUE(
        h().waitFor([&] { return h().host.callCount(QStringLiteral("listAudioSources")) == 2; }));
    h().settle();
    EXPECT_EQ(model().audioSourceNames(), QStringList({QStringLiteral("Microsoft Teams")}));
    // The old list can still be used, so a failed reload does not bother the user with an error.
    EXPECT_FALSE(model().error().has_value());
}

// --- Wallet countdown ---

class WalletCountdownTest : public SetupFaceTest {
protected:
    void SetUp() override {
        SetupFaceTest::SetUp();
        h().open();
        // The expected balances below are all worked out from this value, so a different start
        // would make them meaningless.
        ASSERT_EQ(model().balanceSeconds(), 1800);
        model().enterRunningSession(QStringLiteral("sess_abcdef"));
    }

    // One counted second; returns after the redraw.
    void tick() {
        clock.advance(1s);
        h().settle();
    }
    // Requests are counted at the server, so this covers what was really sent.
    int usageRequests() { return backend.requestCount(QStringLiteral("/api/billing/session")); }
    void setUsage(const ValueMap &usage) {
        backend.setDefault("GET", QStringLiteral("/api/billing/session"),
                           ScriptedReply::json(200, usage));
    }
};

TEST_F(WalletCountdownTest, UsageIsFetchedEveryTenCountedTicksAndRestartsAfterAPause) {
    // Pausing and resuming go through the engine, so it runs this session.
    backend.acceptWebSockets(QStringLiteral("/api/companion/stt"));
    backend.acceptWebSockets(QStringLiteral("/api/live/"));
    backend.setDefault(
        "POST", QStringLiteral("/api/session/start"),
        ScriptedReply::json(200, ValueMap{{QStringLiteral("status"), QStringLiteral("active")}}));
    backend.setDefault(
        "POST", QStringLiteral("/api/session/pause"),
        ScriptedReply::json(
            200, ValueMap{{QStringLiteral("usage"),
                           ValueMap{{QStringLiteral("status"), QStringLiteral("paused")}}}}));
    backend.setDefault("POST", QStringLiteral("/api/session/end"),
                       ScriptedReply::json(200, ValueMap{{QStringLiteral("ok"), true}}));
    // The engine gets the same session id as the model and the timer, since all three have to act
    // on one session.
    testsupport::await(model().engine().start(QString(), QStringLiteral("sess_abcdef"),
                                              QStringLiteral("token-1"), QStringLiteral("en-US")));
    // These numbers are far from anything ten ticks could produce, so it is easy to see when the
    // server's figures have been taken over.
    setUsage({{QStringLiteral("status"), QStringLiteral("active")},
              {QStringLiteral("balanceSeconds"), 1700},
              {QStringLiteral("sessionConsumedSeconds"), 100}});
    model()._startWalletTimer(QStringLiteral("sess_abcdef"));
    for (int second = 1; second <= 9; ++second) tick();
    // Nine ticks take 9 from 1800 and add 9 to the consumed seconds, all without asking the
    // server.
    EXPECT_EQ(model().balanceSeconds(), 1791);
    EXPECT_EQ(model().sessionConsumedSeconds(), 9);
    EXPECT_EQ(usageRequests(), 0);
    tick();
    ASSERT_TRUE(backend.waitForRequests(1, 10s, QStringLiteral("/api/billing/session")));
    // By local counting the balance would be 1790 after the tenth tick. The server's 1700 replaces
    // it, and its 100 replaces the 10 consumed seconds.
    ASSERT_TRUE(h().waitFor([&] { return model().balanceSeconds() == 1700; }));
    EXPECT_EQ(backend.lastRequest(QStringLiteral("/api/billing/session"))
                  .query.queryItemValue(QStringLiteral("sessionId")),
              QStringLiteral("sess_abcdef"));
    EXPECT_EQ(model().sessionConsumedSeconds(), 100);
    // 1700 is 28 × 60 + 20.
    EXPECT_EQ(h().text(QStringLiteral("overlayTimeLeft")), QStringLiteral("28m 20s left"));
    for (int second = 11; second <= 20; ++second) tick();
    ASSERT_TRUE(backend.waitForRequests(2, 10s, QStringLiteral("/api/billing/session")));

    // Ticks while paused do not count.
    testsupport::await(model()._toggleSessionPause());
    ASSERT_TRUE(model().paused()) << model().error().value_or(QString()).toStdString();
    // Fifteen is more than the ten ticks that cause a request, so a timer that went on counting
    // during the pause would be caught.
    for (int second = 0; second < 15; ++second) tick();
    EXPECT_EQ(usageRequests(), 2);
    const qint64 consumed = model().sessionConsumedSeconds();
    // A resume starts a new timer whose count starts at 0, consumed seconds kept.
    testsupport::await(model()._toggleSessionPause());
    ASSERT_FALSE(model().paused()) << model().error().value_or(QString()).toStdString();
    // If the count had gone on from before the pause, a request could come within these nine
    // ticks. None may come until the tenth after the resume.
    for (int second = 1; second <= 9; ++second) tick();
    EXPECT_EQ(usageRequests(), 2);
    // The count of ticks starts again at 0, but the consumed seconds go on from their old value.
    // Mixing up the two would lose time already used.
    EXPECT_EQ(model().sessionConsumedSeconds(), consumed + 9);
    tick();
    ASSERT_TRUE(backend.waitForRequests(3, 10s, QStringLiteral("/api/billing/session")));
}

TEST_F(WalletCountdownTest, ExhaustedBalanceEndsTheSession) {
    setWallet(3);
    // The wallet is read again because the model still holds the 1800 from opening.
    testsupport::await(model()._refreshWallet());
    ASSERT_EQ(model().balanceSeconds(), 3);
    // With this call held, the end of the session cannot finish. That keeps the message about the
    // finished time on show long enough to be read.
    h().host.hold(QStringLiteral("hideOverlay"));
    model()._startWalletTimer(QStringLiteral("sess_abcdef"));
    tick();
    tick();
    EXPECT_TRUE(model().running());
    EXPECT_EQ(model().balanceSeconds(), 1);
    EXPECT_EQ(model().sessionConsumedSeconds(), 2);
    // The third tick brings the balance to 0. The timer and the running state must be gone at
    // once, without waiting for the host to close the overlay.
    tick();
    EXPECT_FALSE(model().hasWalletTimer());
    EXPECT_FALSE(model().running());
    EXPECT_EQ(model().status(), QStringLiteral("Interview time finished — ending session"));
    EXPECT_EQ(h().text(QStringLiteral("setupStatus")),
              QStringLiteral("Interview time finished — ending session"));
    // Taking the held call lets the ending go on, and the final status can then replace the first
    // one.
    ASSERT_TRUE(
        h().waitFor([&] { return h().host.takeHeld(QStringLiteral("hideOverlay")).has_value(); }));
    ASSERT_TRUE(h().waitFor([&] { return !model().sessionBusy(); }));
    EXPECT_EQ(model().status(), QStringLiteral("Session ended and audio capture stopped"));
    // Three ticks are fewer than the ten that lead to a usage request, so the local count alone
    // has ended the session.
    EXPECT_EQ(usageRequests(), 0);
}

TEST_F(WalletCountdownTest, UsageRepliesThatEndTheSession) {
    // A paused status ends the session although 900 seconds are left, because this side did not
    // ask for a pause. A reply without a balance counts as having none, so it ends the session
    // even when the status is active. Only active with a positive balance goes on.
    const struct {
        ValueMap usage;
        bool paused;
        bool ends;
        QString status;
    } cases[] = {
        {{{QStringLiteral("status"), QStringLiteral("paused")},
          {QStringLiteral("balanceSeconds"), 900}},
         false,
         true,
         QStringLiteral("Session paused after an interrupted connection — ending locally")},
        {{{QStringLiteral("status"), QStringLiteral("exhausted")},
          {QStringLiteral("balanceSeconds"), 0}},
         false,
         true,
         QStringLiteral("Ending session...")},
        {{{QStringLiteral("status"), QStringLiteral("active")}},
         false,
         true,
         QStringLiteral("Ending session...")},
        {{{QStringLiteral("status"), QStringLiteral("active")},
          {QStringLiteral("balanceSeconds"), 900}},
         false,
         false,
         QString()},
    };
    for (const auto &c : cases) {
        // The case before may have changed the balance, so it is set back to 1800. Ten ticks then
        // cannot use it up, and the end has to come from the reply.
        testsupport::await(model()._refreshWallet());
        ASSERT_EQ(model().balanceSeconds(), 1800);
        // A case that ended the session leaves none running, so a new one is entered. In the first
        // round the one from SetUp is still there.
        if (!model().running()) model().enterRunningSession(QStringLiteral("sess_abcdef"));
        setUsage(c.usage);
        // Held just for the cases that end, so that the first status can be read before the ending
        // has finished and written its own.
        if (c.ends) h().host.hold(QStringLiteral("hideOverlay"));
        model()._startWalletTimer(QStringLiteral("sess_abcdef"));
        // Requests from earlier cases stay in the count, so each case waits for one more than it
        // found.
        const int before = usageRequests();
        for (int second = 0; second < 10; ++second) tick();
        ASSERT_TRUE(
            backend.waitForRequests(before + 1, 10s, QStringLiteral("/api/billing/session")));
        if (c.ends) {
            ASSERT_TRUE(h().waitFor([&] { return !model().running(); }));
            EXPECT_EQ(model().status(), c.status);
            ASSERT_TRUE(h().waitFor(
                [&] { return h().host.takeHeld(QStringLiteral("hideOverlay")).has_value(); }));
            ASSERT_TRUE(h().waitFor([&] { return !model().sessionBusy(); }));
        } else {
            ASSERT_TRUE(h().waitFor([&] { return model().balanceSeconds() == 900; }));
            EXPECT_TRUE(model().running());
            // The session that goes on has to be ended by hand, so that nothing is left running at
            // teardown or for a case added after it.
            model()._endSession();
            ASSERT_TRUE(h().waitFor([&] { return !model().sessionBusy(); }));
            h().host.clearCalls();
        }
    }
}
