// The setup face read at a glance: Start and what blocks it stay in view at
// every window size, the notice after a session ends and the card of the
// last interview. Pictures of each state land under build/screens/ when
// VELQUOR_SCREENSHOTS is set.

#include "shell_fixture.h"

#include "support/accessibility_walk.h"
#include "support/loopback_backend.h"
#include "support/virtual_clock.h"

#include "src/screens/last_interview_card.h"

#include <QAccessible>
#include <QComboBox>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimeZone>

using namespace std::chrono_literals;
using shelltest::ShellHarness;
using testsupport::FakeFilePicker;
using testsupport::LoopbackBackend;
using testsupport::ScriptedReply;
using toolkit::ValueMap;
using Exchange = InterviewSessionModel::InterviewExchange;

namespace {

// The name serves twice: as the trace label of a failing size and as the end of the screenshot's
// name, so it must stay usable in a file name.
struct WindowSize {
    const char *name;
    QSize size;
};
// The main window's minimum, the size it opens at and a common laptop screen.
const WindowSize kWindowSizes[] = {
    {"smallest", {520, 420}}, {"default", {1200, 820}}, {"1440x900", {1440, 900}}};

// Each test gets its own loopback backend, virtual clock and shell harness. The harness starts
// without a screen: a test sets up replies and permissions first, then calls open(), and only from
// then on may it use model(), click() or find().
class SetupGlanceTest : public ::testing::Test {
protected:
    // The order matters: the backend must be listening before its address is handed to the
    // harness, and its replies must be scripted before a screen loads anything. A failed start
    // ends SetUp here, and gtest then skips the test body.
    void SetUp() override {
        ASSERT_TRUE(backend.start());
        shelltest::scriptSessionBackend(backend);
        harness.emplace(clock, backend.apiBase(), QStringLiteral("token-1"));
    }
    // The harness goes first, while the clock and backend it uses are still alive. Its destructor
    // closes the screen and pumps events until outstanding requests finish, which needs a backend
    // that can still answer.
    void TearDown() override { harness.reset(); }

    // Starts from the all-granted report and overrides the microphone alone, so no other
    // permission can become the blocker. Call it before open(), whose start-up wait covers the
    // permission check.
    void setPermissions(bool microphone) {
        ValueMap report = testsupport::FakeCaptureHost::grantedPermissions();
        report.insert(QStringLiteral("microphone"), microphone);
        h().host.setDefault(QStringLiteral("checkPermissions"), report);
    }
    // A running session as the start sequence leaves it.
    void enterSession() {
        // Starts the engine directly instead of pressing Start, so neither a resume nor consent is
        // needed. The engine comes first, then the model is told of the same session id.
        testsupport::await(model().engine().start(QString(), QStringLiteral("sess_abcdef"),
                                                  QStringLiteral("token-1"),
                                                  QStringLiteral("en-US")));
        model().enterRunningSession(QStringLiteral("sess_abcdef"));
        h().settle();
    }
    // Waits for both flags, because the session may have stopped running while the work of ending
    // it is still under way. A failed assertion here leaves only this helper; the calling test
    // goes on.
    void endSession() {
        h().click(QStringLiteral("endSessionButton"));
        ASSERT_TRUE(h().waitFor([&] { return !model().running() && !model().sessionBusy(); }));
    }
    // A recorded interview of `count` exchanges; the second one typed.
    static InterviewSessionModel::LastInterview recordedInterview(int count) {
        InterviewSessionModel::LastInterview interview;
        interview.sessionId = QStringLiteral("sess_abcdef");
        // A fixed moment in UTC. A test that expects a displayed date must convert it to local
        // time first, or it would pass in some time zones only.
        interview.startedAt = QDateTime(QDate(2027, 1, 4), QTime(16, 20), Qt::UTC);
        // 730 seconds, which the card shows as "12 min".
        interview.durationSeconds = 12 * 60 + 10;
        // Counts from 1 so the numbers in the texts match the one-based widget names. With a count
        // of 1 there is no typed exchange, since only n == 2 is marked.
        for (int n = 1; n <= count; ++n) {
            interview.exchanges << Exchange{
                QStringLiteral("Question %1: tell me about a store you turned around?").arg(n),
                QStringLiteral("Answer %1. At the Leeds branch I rebuilt the rota around the "
                               "busiest hours, trained two supervisors and cut shrinkage by a "
                               "third within six months.")
                    .arg(n),
                n == 2,
                {}};
        }
        return interview;
    }

    ShellHarness &h() { return *harness; }
    // Reaches through the harness to the open shell, so it is valid only between open() and
    // close(). Each open() builds a new shell, so a reference kept from an earlier one dangles.
    InterviewSessionModel &model() { return harness->model(); }

    // Needs an open screen. The file is empty, which is enough for hasResume() to turn true, and
    // WriteOnly truncates it, so repeated calls within one test can reuse the same path. The
    // picker gets its answer before the click that asks for it.
    void chooseResume() {
        QFile resume(dir.filePath(QStringLiteral("Dana Whitfield CV.docx")));
        ASSERT_TRUE(resume.open(QIODevice::WriteOnly));
        resume.close();
        h().picker.choose({FakeFilePicker::local(resume.fileName())});
        h().click(QStringLiteral("resumeButton"));
        ASSERT_TRUE(h().waitFor([&] { return model().hasResume(); }));
    }

    // Time moves for the harness's clock users only when a test advances this, so counted seconds
    // are exact however slowly the test runs.
    testsupport::VirtualClock clock;
    LoopbackBackend backend;
    QTemporaryDir dir;
    // Declared last so that it would be destroyed before the clock and backend it refers to. It is
    // optional because the backend's address is known only after SetUp has started it.
    std::optional<ShellHarness> harness;
};

}  // namespace

// --- Start and what blocks it ---

TEST_F(SetupGlanceTest, StartSaysTheFirstThingThatStillBlocksIt) {
    // The rows pin the priority: wallet, then microphone, then resume. With everything missing
    // only the wallet is named; give it 1800 seconds and the microphone is named; allow that and
    // the resume is left. The fourth row shows that an empty wallet blocks even when the rest is
    // ready.
    const struct {
        const char *name;
        qint64 balanceSeconds;
        bool microphone;
        bool resume;
        const char *blocker;  // nullptr: Start can be pressed
    } cases[] = {
        {"everything missing", 0, false, false, "Buy interview minutes to start"},
        {"no microphone, no resume", 1800, false, false, "Allow the microphone to start"},
        {"no resume", 1800, true, false, "Add your resume to start"},
        {"empty wallet, all else ready", 0, true, true, "Buy interview minutes to start"},
        {"ready", 1800, true, true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The balance and permissions are set again for each row before open(), because both are
        // read while the new screen loads.
        shelltest::scriptStartupLoads(backend, c.balanceSeconds, true);
        setPermissions(c.microphone);
        h().open();
        // Has to follow open(): the helper clicks a button on the screen and waits on its model.
        if (c.resume) chooseResume();
        auto *start = h().find<QAbstractButton>(QStringLiteral("startButton"));
        auto *blocker = h().find<QLabel>(QStringLiteral("startBlocker"));
        // The button, the model and the label are checked separately, so a label left visible
        // beside an enabled button, or a disabled button without a reason, fails.
        EXPECT_EQ(start->isEnabled(), c.blocker == nullptr);
        EXPECT_EQ(model().startBlocker().has_value(), c.blocker != nullptr);
        EXPECT_EQ(blocker->isVisible(), c.blocker != nullptr);
        if (c.blocker) {
            EXPECT_EQ(blocker->text(), QString::fromUtf8(c.blocker));
            EXPECT_EQ(start->accessibleDescription(), QString::fromUtf8(c.blocker))
                << "a screen reader on the disabled button hears why";
        }
        // Closing waits for the engine's disposal and running requests, so nothing from this row
        // is still at work when the next one opens.
        h().close();
    }
}

TEST_F(SetupGlanceTest, WalletStillLoadingIsSaidAsSuch) {
    backend.setDefault("GET", QStringLiteral("/api/billing/wallet"), ScriptedReply::hold());
    // Built by hand because open() waits for the wallet to finish loading, and the held reply
    // would keep it waiting until its deadline.
    h().shell = std::make_unique<DesktopShell>(h().auth, h().update, h().environment);
    h().shell->show();
    // The request must have reached the backend before it can be released below; until then there
    // is nothing held.
    ASSERT_TRUE(h().waitFor([&] { return backend.heldCount() == 1; }));
    EXPECT_EQ(model().startBlocker(), QStringLiteral("Loading your wallet…"));
    ASSERT_TRUE(backend.releaseHeld(
        ScriptedReply::json(200, ValueMap{{QStringLiteral("balanceSeconds"), 1800}})));
    ASSERT_TRUE(h().waitFor([&] { return !model().walletLoading(); }));
    // With 1800 seconds in the wallet and the microphone not blocking, the resume is the next
    // thing missing.
    EXPECT_EQ(model().startBlocker(), QStringLiteral("Add your resume to start"));
}

TEST_F(SetupGlanceTest, StartStaysInViewAtEverySizeWhateverTheContentHolds) {
    for (const WindowSize &window : kWindowSizes) {
        SCOPED_TRACE(window.name);
        DesktopShell &shell = h().open(window.size);
        ShellHarness::screenshot(&shell, QStringLiteral("setup-blocked-%1").arg(window.name));
        // Called twice per size: first with the blocker showing, then after the resume is added,
        // when the blocker is gone and its part is skipped.
        const auto startInView = [&] {
            auto *start = h().find<QWidget>(QStringLiteral("startButton"));
            auto *blocker = h().find<QWidget>(QStringLiteral("startBlocker"));
            // A widget's own position is relative to its parent, so it is mapped into the shell's
            // coordinates before being compared with the shell's rectangle.
            const QRect inShell(start->mapTo(&shell, QPoint(0, 0)), start->size());
            EXPECT_TRUE(start->isVisible());
            EXPECT_TRUE(shell.rect().contains(inShell))
                << "Start at " << inShell.y() << "+" << inShell.height() << " in "
                << shell.height();
            // Being inside the window is not enough: a layout short of room could keep the button
            // in view by flattening it.
            EXPECT_GE(start->height(), start->minimumSizeHint().height()) << "not squeezed";
            if (blocker->isVisible()) {
                const QRect text(blocker->mapTo(&shell, QPoint(0, 0)), blocker->size());
                EXPECT_TRUE(shell.rect().contains(text));
                // heightForWidth() gives the height the wrapped text needs at the label's present
                // width; anything less would cut off a line.
                EXPECT_GE(blocker->height(), blocker->heightForWidth(blocker->width()))
                    << "the blocker's words are whole";
            }
        };
        startInView();
        // A long last interview scrolls with the content, under a Start still in view.
        model().setLastInterviewForTesting(recordedInterview(12));
        chooseResume();
        startInView();
        ShellHarness::screenshot(&shell, QStringLiteral("setup-ready-%1").arg(window.name));
        h().close();
    }
}

TEST_F(SetupGlanceTest, ChosenEntriesCarryACheckMark) {
    h().open();
    for (const char *name : {"audioSourceSelection", "languageSelection"}) {
        auto *box = h().find<QComboBox>(QString::fromLatin1(name));
        for (int index = 0; index < box->count(); ++index) {
            // An entry without an icon yields an empty image, so the loops below do not run and it
            // counts as unmarked. A fully transparent placeholder icon counts as unmarked too.
            const QImage mark = box->itemIcon(index).pixmap(16, 16).toImage();
            bool painted = false;
            for (int y = 0; y < mark.height() && !painted; ++y)
                for (int x = 0; x < mark.width() && !painted; ++x)
                    painted = qAlpha(mark.pixel(x, y)) > 0;
            EXPECT_EQ(painted, index == box->currentIndex()) << name << " entry " << index;
        }
    }
    EXPECT_EQ(h().text(QStringLiteral("resumeTag")), QStringLiteral("Required"));
    chooseResume();
    EXPECT_EQ(h().text(QStringLiteral("resumeTag")), QStringLiteral("✓ Added"));
}

TEST_F(SetupGlanceTest, KeyboardFocusIsDrawnOnEveryKindOfControl) {
    DesktopShell &shell = h().open();
    chooseResume();
    // hasFocus() is true only within the active window, so without this the waits for focus below
    // would run out.
    QApplication::setActiveWindow(&shell);
    ASSERT_TRUE(h().waitFor([&] { return shell.isActiveWindow(); }));
    h().find<QWidget>(QStringLiteral("setupScroll"))->setFocus();
    // Grabs the control without and then with focus and compares the two pictures. The pictures
    // must differ, yet have the same size, so drawing the ring may not resize the control. A
    // failed wait leaves only this lambda, and the loop goes on to the next control.
    const auto expectFocusDrawn = [&](QWidget *control) {
        control->clearFocus();
        h().settle();
        const QImage unfocused = control->grab().toImage();
        // Focus is given as if by the Tab key, because a control may draw its ring for keyboard
        // focus and not for a mouse click.
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(h().waitFor([&] { return control->hasFocus(); }));
        EXPECT_NE(control->grab().toImage(), unfocused) << "the focus is not drawn";
        EXPECT_EQ(control->grab().size(), unfocused.size()) << "the ring moves nothing";
    };
    for (const char *name : {"startButton", "buyMinutesButton", "refreshWallet",
                             "addReferencesButton", "languageSelection", "nameField"}) {
        SCOPED_TRACE(name);
        expectFocusDrawn(h().find<QWidget>(QString::fromLatin1(name)));
    }
    h().find<QWidget>(QStringLiteral("startButton"))->setFocus(Qt::TabFocusReason);
    h().settle();
    ShellHarness::screenshot(&shell, QStringLiteral("setup-focus-start"));

    // The account panel's entries too.
    h().click(QStringLiteral("accountButton"));
    auto *panel = h().find<QWidget>(QStringLiteral("accountPanel"));
    // Visible is not enough; the panel must also have reached the window's right edge.
    // QRect::right() is x + width - 1, so in the default 760-wide window a flush panel reports
    // 759.
    ASSERT_TRUE(h().waitFor(
        [&] { return panel->isVisible() && panel->geometry().right() == shell.width() - 1; }));
    for (auto *control : panel->findChildren<QAbstractButton *>()) {
        // A hidden button cannot take focus, and waiting for it would use up the whole deadline
        // and fail.
        if (!control->isVisible()) continue;
        SCOPED_TRACE(control->accessibleName().toStdString());
        expectFocusDrawn(control);
    }
    ShellHarness::screenshot(&shell, QStringLiteral("account-panel-focus"));
}

// --- After a session ---

TEST(SessionSummaryText, SaysTimeUsedAndQuestionsAnswered) {
    // The rows sit on the boundaries. Below 60 seconds the text says "under a minute", so 59 is
    // not rounded up to 1. From there minutes round to the nearest: 749 / 60 is 12.48 and gives
    // 12, while 750 / 60 is 12.5 and gives 13. Questions have separate wordings for none, one and
    // several.
    const struct {
        qint64 seconds;
        int questions;
        const char *text;
    } cases[] = {
        {0, 0, "Interview ended · under a minute used · no questions answered"},
        {59, 1, "Interview ended · under a minute used · 1 question answered"},
        {60, 2, "Interview ended · 1 min used · 2 questions answered"},
        {749, 5, "Interview ended · 12 min used · 5 questions answered"},
        {750, 5, "Interview ended · 13 min used · 5 questions answered"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(InterviewSessionModel::sessionSummaryText({c.seconds, c.questions}),
                  QString::fromUtf8(c.text));
    }
}

TEST_F(SetupGlanceTest, EndingASessionLeavesANoticeUntilDismissed) {
    // The server's reconciliation every ten counted seconds reports the time used.
    backend.setDefault(
        "GET", QStringLiteral("/api/billing/session"),
        ScriptedReply::json(200, ValueMap{{QStringLiteral("status"), QStringLiteral("active")},
                                          {QStringLiteral("balanceSeconds"), 1080},
                                          {QStringLiteral("sessionConsumedSeconds"), 720}}));
    DesktopShell &shell = h().open(QSize(1440, 900));
    EXPECT_FALSE(h().find<QWidget>(QStringLiteral("endNotice"))->isVisible());
    // Left scrolled down before the session; the notice is brought into view after it.
    auto *scroll = h().find<QScrollArea>(QStringLiteral("setupScroll"));
    // Five exchanges make the content long enough to scroll. Without that the bar would sit at 0
    // all along, and the later check for 0 would prove nothing.
    model().setLastInterviewForTesting(recordedInterview(5));
    h().settle();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    enterSession();
    for (int n = 1; n <= 5; ++n)
        model().engine().onAnswer(QStringLiteral("Question %1?").arg(n),
                                  QStringLiteral("Answer %1.").arg(n));
    // Words from the interviewer that get no answer; the notice must still count five questions.
    model().engine().onInterviewerText(QStringLiteral("thank you"));
    // Ten single steps rather than one jump, so that each second is counted on its way to the
    // reconciliation.
    for (int second = 0; second < 10; ++second) clock.advance(1s);
    // The reply arrives over a real socket, so it is waited for. The notice's "12 min" comes from
    // these 720 seconds; the ten seconds counted here would read "under a minute".
    ASSERT_TRUE(h().waitFor([&] { return model().sessionConsumedSeconds() == 720; }));
    endSession();

    auto *notice = h().find<QWidget>(QStringLiteral("endNotice"));
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    EXPECT_EQ(h().text(QStringLiteral("endNoticeText")),
              QStringLiteral("Interview ended · 12 min used · 5 questions answered"));
    ShellHarness::screenshot(&shell, QStringLiteral("setup-end-notice-1440x900"));
    // The link leads to the card, brought into view; without a card, no link.
    h().click(QStringLiteral("viewLastInterviewButton"));
    h().settle();
    auto *card = h().find<QWidget>(QStringLiteral("lastInterviewCard"));
    const QRect cardInView(card->mapTo(scroll->viewport(), QPoint(0, 0)), card->size());
    // Tests for overlap, not containment, since a card with several exchanges may be taller than
    // the viewport.
    EXPECT_TRUE(scroll->viewport()->rect().intersects(cardInView));
    EXPECT_TRUE(h().find<QWidget>(QStringLiteral("saveLastInterviewButton"))->hasFocus())
        << "the keyboard follows the link";
    ShellHarness::screenshot(&shell, QStringLiteral("setup-last-interview-1440x900"));
    // Removing the interview takes away only the link's target, so the link must go while the
    // notice stays until it is dismissed.
    model().clearLastInterview();
    h().settle();
    EXPECT_FALSE(h().find<QWidget>(QStringLiteral("viewLastInterviewButton"))->isVisible());

    h().click(QStringLiteral("dismissEndNotice"));
    h().settle();
    EXPECT_FALSE(notice->isVisible());
    // Dismissing must clear the summary in the model as well as hide the widget.
    EXPECT_FALSE(model().lastSessionSummary().has_value());
}

TEST_F(SetupGlanceTest, LastInterviewCardShowsTheRecordedSessionOldestFirst) {
    DesktopShell &shell = h().open(QSize(520, 420));
    auto *card = h().find<LastInterviewCard>(QStringLiteral("lastInterviewCard"));
    EXPECT_FALSE(card->isVisible()) << "nothing recorded, no card";

    model().setLastInterviewForTesting(recordedInterview(3));
    h().settle();
    EXPECT_TRUE(card->isVisible());
    // The expected text is built through the same conversion to local time, so the test holds in
    // whatever time zone it runs.
    const QString date = QDateTime(QDate(2027, 1, 4), QTime(16, 20), Qt::UTC)
                             .toLocalTime()
                             .toString(QStringLiteral("d MMMM yyyy, HH:mm"));
    EXPECT_EQ(h().text(QStringLiteral("lastInterviewSummary")),
              date + QStringLiteral(" · 12 min · 3 questions"));
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        auto *row = h().find<QWidget>(QStringLiteral("lastInterviewExchange%1").arg(n));
        // find() reports a missing widget but carries on; this stops the test before the row is
        // dereferenced below.
        ASSERT_NE(row, nullptr);
        // Widget names count from 1 and the exchanges from 0, hence n - 1.
        EXPECT_EQ(h().text(QStringLiteral("lastInterviewQuestion%1").arg(n)),
                  model().lastInterview()->exchanges[n - 1].question);
        EXPECT_TRUE(h().text(QStringLiteral("lastInterviewAnswer%1").arg(n))
                        .startsWith(QStringLiteral("Answer %1.").arg(n)));
        // The typed mark is looked for by its accessible name, so this also proves that a screen
        // reader is told of it. Only the second recorded exchange may carry it.
        bool markedTyped = false;
        for (const QLabel *label : row->findChildren<QLabel *>())
            markedTyped |= label->accessibleName() == QStringLiteral("Typed question");
        EXPECT_EQ(markedTyped, n == 2);
        if (n > 1) {
            auto *above = h().find<QWidget>(QStringLiteral("lastInterviewExchange%1").arg(n - 1));
            EXPECT_LT(above->y(), row->y()) << "newest last";
        }
    }
    EXPECT_EQ(h().find<QWidget>(QStringLiteral("saveLastInterviewButton"))->accessibleName(),
              QStringLiteral("Save as Markdown…"));

    // At the smallest window the card is read by scrolling the content; Start stays put.
    auto *scroll = h().find<QScrollArea>(QStringLiteral("setupScroll"));
    scroll->ensureWidgetVisible(card, 0, 0);
    h().settle();
    ShellHarness::screenshot(&shell, QStringLiteral("setup-last-interview-smallest"));
    auto *start = h().find<QWidget>(QStringLiteral("startButton"));
    EXPECT_TRUE(shell.rect().contains(QRect(start->mapTo(&shell, QPoint(0, 0)), start->size())));

    // Clearing has to remove the recorded interview from the model as well as the card from view.
    h().click(QStringLiteral("clearLastInterviewButton"));
    h().settle();
    EXPECT_FALSE(model().lastInterview().has_value());
    EXPECT_FALSE(card->isVisible());
}

// --- What a screen reader meets ---

TEST_F(SetupGlanceTest, ScreenReaderHearsEachNameOnceAndNothingHidden) {
    DesktopShell &shell = h().open();
    model().setLastInterviewForTesting(recordedInterview(2));
    h().settle();
    // Walks the accessibility tree as it stands at the call, so the screen must have settled in
    // the named state first. It returns the nodes for further checks on names, and as a lambda
    // returning a value it can use EXPECT but not ASSERT.
    const auto check = [&](const char *state, bool eachNameOnce = true) {
        SCOPED_TRACE(state);
        const QList<testsupport::AccessibleNode> nodes = testsupport::accessibleTree(&shell);
        if (eachNameOnce) {
            EXPECT_EQ(testsupport::namesAnnouncedTwice(nodes), QStringList());
        }
        EXPECT_EQ(testsupport::hiddenViewsListed(nodes, &shell), QStringList());
        return nodes;
    };
    const auto names = [](const QList<testsupport::AccessibleNode> &nodes) {
        QStringList all;
        for (const auto &node : nodes) all << node.name;
        return all;
    };
    const auto setup = check("setup");
    EXPECT_TRUE(names(setup).contains(QStringLiteral("Start interview session")));
    EXPECT_TRUE(names(setup).contains(QStringLiteral("Save as Markdown…")));
    EXPECT_FALSE(names(setup).contains(QStringLiteral("End Session & Hide")));

    h().click(QStringLiteral("accountButton"));
    auto *panel = h().find<QWidget>(QStringLiteral("accountPanel"));
    ASSERT_TRUE(h().waitFor([&] { return panel->isVisible(); }));
    check("account panel");
    h().click(QStringLiteral("closeAccountPanel"));
    // The panel must be gone before the session starts, so that the overlay's tree is read without
    // it.
    ASSERT_TRUE(h().waitFor([&] { return !panel->isVisible(); }));

    enterSession();
    // The overlay's own names are checked with the overlay; here, that the
    // setup face behind it is gone from the tree.
    const auto overlay = check("overlay", false);
    EXPECT_TRUE(names(overlay).contains(QStringLiteral("End Session & Hide")));
    EXPECT_FALSE(names(overlay).contains(QStringLiteral("Start interview session")))
        << "the setup face is hidden behind the overlay";
}
