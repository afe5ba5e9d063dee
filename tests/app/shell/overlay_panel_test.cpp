// The overlay panel over a started engine (loopback backend, fake capture
// host, virtual clock), driven through its model and read by object and
// accessible names: history rules, levels, diagnostics, pause and end,
// answer reports and the host's end action.

#include "overlay_fixture.h"

#include "src/platform/platform_texts.h"
#include "src/screens/answer_text_view.h"
#include "src/screens/desktop_shell_widgets.h"
#include "src/screens/overlay_widgets.h"
#include "support/loopback_backend.h"
#include "support/virtual_clock.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>

#include <algorithm>

using namespace std::chrono_literals;
using shelltest::openDialog;
using shelltest::ShellHarness;
using testsupport::LoopbackBackend;
using testsupport::ScriptedReply;
using toolkit::Value;
using toolkit::ValueMap;

// Plays the part of a meeting: engine callbacks supply answers and heard words, the fake host
// sends levels, diagnostics and menu actions, and named buttons are clicked as a user would.
// Replies that the backend must give are scripted before the click that needs them, and session
// time passes by advancing clock by hand. Effects reach the widgets through the event loop, so a
// settle or a waitFor comes between an input and the check that reads its result. The two
// indicator tests and the text test need no session and build or call what they check directly.
TEST_F(OverlayPanelTest, LiveCardAndHistoryLabels) {
    EXPECT_TRUE(h().find<QLabel>(QStringLiteral("overlayPlaceholder"))->isVisible());
    answer(QStringLiteral("Tell me about yourself."), QStringLiteral("I build audio tools."));
    answer(QStringLiteral("Why this company?"), QStringLiteral("Because of the mission."));
    // A delta opens the live card before a final answer exists. It carries its question with it,
    // so the card can show both while the text is still growing.
    model().engine().onAnswerDelta(QStringLiteral("What is your biggest strength?"),
                                   QStringLiteral("Staying calm when"));
    h().settle();
    EXPECT_TRUE(liveCardShown(shell()));
    EXPECT_EQ(liveAnswerText(shell()), QStringLiteral("Staying calm when"));
    ShellHarness::screenshot(&shell(), QStringLiteral("overlay-streaming-answer"));

    // The final answer has the same question as the delta, so it completes the card that is
    // already live. If it counted as a new answer, the captions below would list three questions
    // instead of two.
    answer(QStringLiteral("What is your biggest strength?"),
           QStringLiteral("Staying calm when plans change."));
    // The third answer is the live card; the history shows the two older ones.
    EXPECT_TRUE(liveCardShown(shell()));
    EXPECT_EQ(h().text(QStringLiteral("liveQuestion")),
              QStringLiteral("What is your biggest strength?"));
    // Captions run from the newest card down, while the numbers count up from the oldest. The live
    // answer is number 3, but it takes no caption until it joins the history.
    EXPECT_EQ(cardCaptions(shell()),
              QStringList({QStringLiteral("QUESTION 2"), QStringLiteral("QUESTION 1")}));
    // While a live card is up, neither history card offers a report button. Once that card has
    // gone, the newest history card alone offers one, as the later check for true, false, false
    // shows.
    EXPECT_EQ(reportButtonsShown(shell()), QList<bool>({false, false}));
    EXPECT_FALSE(h().find<QLabel>(QStringLiteral("overlayPlaceholder"))->isVisible());

    // Words that only repeat the question keep the card.
    model().engine().onInterviewerText(QStringLiteral("biggest strength"));
    // Both heard words, "biggest" and "strength", occur in the live question, so they count as an
    // echo of it and not as a new topic. "Let's move on to salary" shares no word with it.
    h().settle();
    EXPECT_TRUE(liveCardShown(shell()));
    // Something unrelated removes it; the newest answer joins the history.
    model().engine().onInterviewerText(QStringLiteral("Let's move on to salary"));
    h().settle();
    EXPECT_FALSE(liveCardShown(shell()));
    EXPECT_EQ(cardCaptions(shell()),
              QStringList({QStringLiteral("LATEST QUESTION · 3"), QStringLiteral("QUESTION 2"),
                           QStringLiteral("QUESTION 1")}));
    EXPECT_EQ(reportButtonsShown(shell()), QList<bool>({true, false, false}));
    // A screen reader meets the cards in the order they are shown, each
    // named once, by its caption.
    QStringList spoken;
    // The cards are reached through the accessible interface of the widget that holds them, so the
    // order tested is the one assistive tools walk through, not the order in which findChildren
    // would return them.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(
        h().find<QWidget>(QStringLiteral("historyCard0"))->parentWidget());
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface *item = list->child(i);
        // Children without accessible children of their own have no caption to read, and child(0)
        // below needs at least one to exist.
        if (item->childCount() == 0) continue;
        const QString name = item->child(0)->text(QAccessible::Name);
        // Two prefixes are needed because the newest caption begins with LATEST and so does not
        // match the plain one. Other first children, whatever they are called, are left out of the
        // list.
        if (name.startsWith(QLatin1String("LATEST QUESTION")) ||
            name.startsWith(QLatin1String("QUESTION ")))
            spoken << name;
    }
    // Comparing the whole list catches a wrong order, a missing card and a caption that is read
    // twice.
    EXPECT_EQ(spoken, QStringList({QStringLiteral("LATEST QUESTION · 3"),
                                   QStringLiteral("QUESTION 2"), QStringLiteral("QUESTION 1")}));
    EXPECT_TRUE(h().find<QLabel>(QStringLiteral("liveTranscript"))->isVisible());
    ShellHarness::screenshot(&shell(), QStringLiteral("overlay-three-answers"));
}

// Interim results come several times a second: the label takes one at most
// every quarter second, and always ends on the newest.
TEST_F(OverlayPanelTest, TranscriptFollowsInterimResultsAndEndsOnTheNewest) {
    auto &engine = model().engine();
    // The label is looked up again on each call, so every check reads the text as it is at that
    // moment.
    const auto shown = [this] { return h().text(QStringLiteral("liveTranscript")); };
    engine.onInterviewerText(QStringLiteral("tell me"));
    h().settle();
    EXPECT_EQ(shown(), QStringLiteral("tell me"));
    // These three arrive without the clock moving. The label takes the first, "tell me about", and
    // holds back the other two. After 250 ms it must jump straight to the last one, so the middle
    // text is passed over instead of being queued.
    engine.onInterviewerText(QStringLiteral("tell me about"));
    engine.onInterviewerText(QStringLiteral("tell me about a time"));
    engine.onInterviewerText(QStringLiteral("tell me about a time you failed"));
    h().settle();
    EXPECT_EQ(shown(), QStringLiteral("tell me about"));
    clock.advance(250ms);
    h().settle();
    EXPECT_EQ(shown(), QStringLiteral("tell me about a time you failed"));
    // The accessible name has to follow the throttled text too, or a screen reader would speak
    // words that differ from those on the screen.
    EXPECT_EQ(h().find<QLabel>(QStringLiteral("liveTranscript"))->accessibleName(), shown());
    ShellHarness::screenshot(&shell(), QStringLiteral("overlay-live-transcript"));
    // Nothing new: the next interval passes without a change.
    clock.advance(250ms);
    h().settle();
    // An empty text means there is nothing left to show, so the card around the transcript must
    // disappear and not stay behind as an empty frame.
    engine.onInterviewerText(QString());
    h().settle();
    EXPECT_FALSE(h().find<QWidget>(QStringLiteral("listeningCard"))->isVisible());
}

TEST_F(OverlayPanelTest, HistoryKeepsTheNewestSixty) {
    // One answer more than the limit pushes out the oldest. The numbers are then given afresh over
    // the kept entries: the newest reads 60, not 61, and the oldest one left reads 1.
    answerMany(61);
    EXPECT_EQ(model().history().size(), 60);
    const QStringList captions = cardCaptions(shell());
    // This stops the test on a wrong size, because first and last below must not be called on an
    // empty list.
    ASSERT_EQ(captions.size(), 60);
    EXPECT_EQ(captions.first(), QStringLiteral("LATEST QUESTION · 60"));
    EXPECT_EQ(captions.last(), QStringLiteral("QUESTION 1"));
}

// While the user follows the newest entry (has not scrolled away), a new
// live answer is brought to the top of the view; the interviewer's words
// heard before it stay just above.
TEST_F(OverlayPanelTest, NewAnswerComesIntoViewWhileTheUserFollowsTheNewest) {
    answerMany(60);
    auto *area = h().find<QScrollArea>(QStringLiteral("overlayScroll"));
    QScrollBar *bar = area->verticalScrollBar();
    // The running animation is a named child of the scroll bar, and null means that no scroll is
    // under way. The waits below depend on a finished animation being removed from the bar; one
    // that stayed there would make them time out.
    const auto scrolling = [bar] {
        return bar->findChild<QPropertyAnimation *>(QStringLiteral("overlayScrollAnimation"));
    };
    // A scroll left over from adding the sixty answers has to end first. Otherwise its positions
    // would mix with those recorded for the new answer.
    ASSERT_TRUE(h().waitFor([&] { return scrolling() == nullptr; }));
    ASSERT_GT(bar->maximum(), 10 * area->viewport()->height()) << "sixty cards make a long list";
    // The newest entry is at the top of the list, so following it means that the bar stands at its
    // minimum.
    EXPECT_EQ(bar->value(), bar->minimum());

    // Each position the bar passes through is kept, because the end position alone would not show
    // a jump back on the way.
    QList<int> positions;
    QObject::connect(bar, &QScrollBar::valueChanged, bar, [&](int value) { positions << value; });
    model().engine().onAnswerDelta(QStringLiteral("Question 61?"), QStringLiteral("I would"));
    int duration = 0;
    QEasingCurve::Type easing = QEasingCurve::Linear;
    // The animation exists only for a short time, so its duration and curve are copied in the same
    // pass that finds it. Reading them after the wait could touch an object that is already gone.
    ASSERT_TRUE(testsupport::pumpUntil([&] {
        const QPropertyAnimation *animation = scrolling();
        if (!animation) return false;
        duration = animation->duration();
        easing = animation->easingCurve().type();
        return true;
    }));
    EXPECT_EQ(duration, 260);
    EXPECT_EQ(easing, QEasingCurve::OutCubic);
    // A further delta while it runs takes over; the two never pull against each other.
    model().engine().onAnswerDelta(QStringLiteral("Question 61?"), QStringLiteral("I would start"));
    h().settle();
    // Zero is allowed as well as one, since the scroll may have finished by now. Two would mean
    // that the second delta started its own animation beside the first.
    EXPECT_LE(bar->findChildren<QPropertyAnimation *>().size(), 1);

    ASSERT_TRUE(h().waitFor([&] { return scrolling() == nullptr; }));
    // An empty list also counts as sorted, so without this check a list that never moved would
    // pass the next one.
    ASSERT_FALSE(positions.isEmpty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()))
        << "the list only moves towards the live card";
    // The live card is in view at the top.
    QWidget *live = h().find<QWidget>(QStringLiteral("liveAnswerCard"));
    // Mapped into viewport coordinates, y = 0 places the card's upper edge exactly at the top of
    // the visible area. Entries above it are still in the list, just scrolled out of sight.
    EXPECT_EQ(live->mapTo(area->viewport(), QPoint(0, 0)).y(), 0);
}

TEST(AudioLevelIndicatorTest, FillColourAndAccessibleValue) {
    const struct {
        double level;
        double fill;
        bool bright;
        int percent;
    } cases[] = {
        {0.0025, 0.02, false, 2}, {0.003, 0.024, true, 2}, {0.06, 0.48, true, 48},
        {0.125, 1.0, true, 100},  {0.5, 1.0, true, 100},   {0.0, 0.0, false, 0},
    };
    for (const auto &c : cases) {
        AudioLevelIndicator bar(QStringLiteral("Meeting"));
        bar.resize(200, bar.sizeHint().height());
        bar.setLevel(c.level);
        // The products are not exact in binary floating point, so a tiny difference is allowed.
        EXPECT_NEAR(bar.fill(), c.fill, 1e-9) << c.level;
        // What a screen reader gets: a named progress bar with a value.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&bar);
        // The checks below go through the accessible interface and not the widget's own getters,
        // so a correct bar with a missing or stale accessible value would still fail.
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::ProgressBar);
        EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Meeting audio level"));
        EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("%1 percent").arg(c.percent))
            << c.level;
        QAccessibleValueInterface *value = accessible->valueInterface();
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->currentValue().toInt(), c.percent) << c.level;
        EXPECT_EQ(value->minimumValue().toInt(), 0);
        EXPECT_EQ(value->maximumValue().toInt(), 100);
        // An empty bar has no coloured pixel to sample; its numbers have been checked by this
        // point.
        if (c.fill <= 0) continue;
        // The first pixel of the bar: bright green when it carries sound, dim white otherwise.
        const QImage image = bar.grab().toImage();
        // Column 2 lies inside even the shortest bar of the table: a fill of 0.02 over a width of
        // 200 is 4 pixels long. A column further right would miss it and sample the background.
        const QColor pixel = image.pixelColor(2, image.height() - 3);
        EXPECT_EQ(bar.isAudible(), c.bright) << c.level;
        // Colours are told apart by how far green exceeds red, not by exact values, so smoothing
        // at the edges or a small change of shade does not break the test.
        if (c.bright) {
            EXPECT_GT(pixel.green() - pixel.red(), 60) << c.level;
        } else {
            EXPECT_LT(std::abs(pixel.green() - pixel.red()), 30) << c.level << " grey, not green";
        }
    }
}

// A level that moves within what the bar shows (a microphone's noise floor)
// must not repaint the overlay; a visible change must.
TEST(AudioLevelIndicatorTest, RepaintsOnlyWhenTheBarLooksDifferent) {
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == QEvent::Paint) ++paints;
            // Returning false lets the event go on to the bar, so it still paints as usual while
            // being counted.
            return false;
        }
    };
    // Width 200: one quarter pixel is a level step of 1/6400.
    const struct {
        double from, to;
        bool repaint;
    } cases[] = {
        {0.001, 0.00101, false},  // the same length to a quarter pixel
        {0.001, 0.0012, true},    // longer by a pixel
        {0.0025, 0.0026, true},   // turns green
        {0.2, 0.3, false},        // full either way
        {0.0, 0.00001, false},    // less than a quarter pixel stays empty
        {0.0, 0.001, true},       // a bar appears
    };
    // The length in pixels is level × 8 × 200. So 0.001 gives 1.6 and 0.00101 gives 1.616, the
    // same when counted in quarter pixels, whereas 0.0012 gives 1.92 and must be drawn again. Both
    // 0.2 and 0.3 are cut to the full 200.
    for (const auto &c : cases) {
        AudioLevelIndicator bar(QStringLiteral("Microphone"));
        bar.resize(200, bar.sizeHint().height());
        bar.setLevel(c.from);
        PaintCounter counter;
        // The filter goes on before show, so that the first paint is noticed and can be waited
        // for.
        bar.installEventFilter(&counter);
        bar.show();
        const QDeadlineTimer deadline(5s);
        while (counter.paints == 0 && !deadline.hasExpired()) QCoreApplication::processEvents();
        ASSERT_GT(counter.paints, 0) << "the bar was never painted";
        // The paint caused by showing the window is dropped from the count. What remains is due to
        // the change of level alone.
        counter.paints = 0;
        bar.setLevel(c.to);
        // A pending repaint is delivered by the next pass of the event loop.
        QCoreApplication::processEvents();
        // A repaint may still be waiting as a posted event after the pass above; sending it now
        // keeps a late paint from being taken for no paint.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(counter.paints > 0, c.repaint) << c.from << " -> " << c.to;
        // The stored level must be the new one even when nothing was painted. Otherwise many small
        // steps could add up to a visible change that is never noticed.
        EXPECT_EQ(bar.level(), c.to);
    }
}

// An age must be a number that is not negative: -1, a missing value and the text "1.0" all read as
// no frame yet, while 0.0 is a real age. Seconds are shown with one decimal, so 1.234 gives 1.2s.
// Milliseconds lose their fraction without rounding, so 412.9 gives 412ms.
TEST(ShellTexts, DiagnosticSecondsAndMillis) {
    EXPECT_EQ(InterviewSessionModel::_diagnosticSeconds(Value(-1)), QStringLiteral("no frame yet"));
    EXPECT_EQ(InterviewSessionModel::_diagnosticSeconds(Value()), QStringLiteral("no frame yet"));
    EXPECT_EQ(InterviewSessionModel::_diagnosticSeconds(Value(QStringLiteral("1.0"))),
              QStringLiteral("no frame yet"));
    EXPECT_EQ(InterviewSessionModel::_diagnosticSeconds(Value(1.234)), QStringLiteral("1.2s"));
    EXPECT_EQ(InterviewSessionModel::_diagnosticSeconds(Value(2)), QStringLiteral("2.0s"));
    EXPECT_EQ(InterviewSessionModel::_diagnosticSeconds(Value(0.0)), QStringLiteral("0.0s"));
    EXPECT_EQ(InterviewSessionModel::_diagnosticMillis(Value()), QStringLiteral("not measured"));
    EXPECT_EQ(InterviewSessionModel::_diagnosticMillis(Value(412.9)), QStringLiteral("412ms"));
    EXPECT_EQ(InterviewSessionModel::_diagnosticMillis(Value(1200)), QStringLiteral("1200ms"));
}

// The two ages are chosen to take different paths: -1 has to come out as words and 1.234 as a
// rounded number, which shows that each entry lands on its own line.
TEST_F(OverlayPanelTest, DiagnosticsBlockMergesHostAndEngineEntries) {
    h().host.emitDiagnostic({{QStringLiteral("systemAudioSecondsSinceFrame"), -1},
                             {QStringLiteral("microphoneSecondsSinceFrame"), 1.234},
                             {QStringLiteral("captureRunning"), true}});
    ASSERT_TRUE(
        h().waitFor([&] { return model()._diagnosticsText().contains(QStringLiteral("1.2s")); }));
    h().click(QStringLiteral("diagnosticsToggle"));
    h().settle();
    const QStringList lines = h().text(QStringLiteral("diagnosticsBlock")).split(QLatin1Char('\n'));
    // The exact count guards the fixed indexes used below. A missing line would otherwise shift
    // the others and could read past the end.
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0],
              QStringLiteral("Source: ") + QString::fromUtf8(appPlatformTexts.allAudioSource));
    EXPECT_EQ(lines[1], QStringLiteral("Capture: running  · Meeting frame age: no frame yet"));
    EXPECT_EQ(lines[2], QStringLiteral("Microphone frame age: 1.2s"));
    // This line reports on frames received and comes from no key in the map sent above, so it
    // shows that the host's report has not replaced the rest of the block. Just its beginning is
    // compared.
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("Frames: received "))) << lines[4].toStdString();
    EXPECT_EQ(h().find<QAbstractButton>(QStringLiteral("diagnosticsToggle"))->accessibleName(),
              QStringLiteral("Hide audio diagnostics"));
    ShellHarness::screenshot(&shell(), QStringLiteral("overlay-diagnostics"));
}

TEST_F(OverlayPanelTest, EndWaitsForAnInFlightPause) {
    // Holding the reply freezes the pause halfway, which gives the test time to look at the state
    // between the click and the server's answer.
    backend.enqueue("POST", QStringLiteral("/api/session/pause"), ScriptedReply::hold());
    h().click(QStringLiteral("pauseButton"));
    // One held request proves that the pause has really been sent. Checking earlier could see the
    // state from before the click.
    ASSERT_TRUE(h().waitFor([&] { return backend.heldCount() == 1; }));
    EXPECT_EQ(model().status(), QStringLiteral("Pausing session…"));
    EXPECT_FALSE(model().hasWalletTimer()) << "the countdown stops before the request";
    auto *end = h().find<QAbstractButton>(QStringLiteral("endSessionButton"));
    EXPECT_FALSE(end->isEnabled());
    EXPECT_EQ(h().find<QAbstractButton>(QStringLiteral("pauseButton"))->accessibleName(),
              QStringLiteral("Pausing…"));
    // Neither the button nor the host's menu command ends the session meanwhile.
    end->click();
    // A click on a disabled button does nothing in Qt, but the host's action does not pass through
    // the button. The model therefore has to refuse the end by itself while a pause is in flight.
    h().host.emitOverlayAction(QStringLiteral("endSession"));
    h().settle();
    EXPECT_TRUE(model().running());

    ASSERT_TRUE(backend.releaseHeld(ScriptedReply::json(
        200, ValueMap{{QStringLiteral("usage"),
                       ValueMap{{QStringLiteral("status"), QStringLiteral("paused")},
                                {QStringLiteral("balanceSeconds"), 1500},
                                {QStringLiteral("sessionConsumedSeconds"), 300}}}})));
    // Both conditions are needed: being paused does not by itself mean that the work around the
    // pause is over, and End is refused while the session is busy.
    ASSERT_TRUE(h().waitFor([&] { return model().paused() && !model().sessionBusy(); }));
    EXPECT_EQ(model().status(),
              QStringLiteral("Session paused — audio capture and billing are stopped"));
    // The balance comes from the server's reply and replaces what was counted locally.
    EXPECT_EQ(model().balanceSeconds(), 1500);
    EXPECT_EQ(h().find<QAbstractButton>(QStringLiteral("pauseButton"))->accessibleName(),
              QStringLiteral("Resume Session"));
    ShellHarness::screenshot(&shell(), QStringLiteral("overlay-paused"));

    // Once the pause is done, End works again.
    h().click(QStringLiteral("endSessionButton"));
    ASSERT_TRUE(h().waitFor([&] { return !model().running() && !model().sessionBusy(); }));
    EXPECT_EQ(model().status(), QStringLiteral("Session ended and audio capture stopped"));
    EXPECT_EQ(h().host.callCount(QStringLiteral("hideOverlay")), 1);
    // Exactly one end request shows that the two refused attempts were dropped and not kept to run
    // after the pause.
    EXPECT_EQ(backend.requestCount(QStringLiteral("/api/session/end")), 1);
}

TEST_F(OverlayPanelTest, FailedPauseKeepsTheCountdownAndConsumedSeconds) {
    // The clock moves one second at a time, so the countdown gets three separate ticks.
    for (int second = 0; second < 3; ++second) clock.advance(1s);
    EXPECT_EQ(model().sessionConsumedSeconds(), 3);
    backend.setDefault(
        "POST", QStringLiteral("/api/session/pause"),
        ScriptedReply::json(
            409, ValueMap{{QStringLiteral("error"), QStringLiteral("This session has ended.")}}));
    h().click(QStringLiteral("pauseButton"));
    ASSERT_TRUE(h().waitFor([&] { return !model().sessionBusy(); }));
    EXPECT_EQ(model().status(), QStringLiteral("Pause failed — session is still running"));
    EXPECT_TRUE(model().error().has_value());
    EXPECT_FALSE(model().paused());
    // The countdown stops before the pause request goes out, so after a refusal it has to be
    // started again. Without that the session would run on while its time stood still.
    EXPECT_TRUE(model().hasWalletTimer());
    clock.advance(1s);
    EXPECT_EQ(model().sessionConsumedSeconds(), 4) << "counting goes on from the kept seconds";

    // The host's menu command ends the running session.
    h().host.emitOverlayAction(QStringLiteral("endSession"));
    ASSERT_TRUE(h().waitFor([&] { return !model().running() && !model().sessionBusy(); }));
    EXPECT_EQ(h().host.callCount(QStringLiteral("hideOverlay")), 1);
}

TEST_F(OverlayPanelTest, HostEndActionReachesAPausedSession) {
    h().click(QStringLiteral("pauseButton"));
    ASSERT_TRUE(h().waitFor([&] { return model().paused() && !model().sessionBusy(); }));
    EXPECT_GE(h().host.callCount(QStringLiteral("stop")), 1) << "capture stopped for the pause";
    // Pausing stops the capture but must keep the subscription to the host's events. If both were
    // dropped together, the end action sent next would never arrive.
    EXPECT_TRUE(h().host.isListening()) << "the host's controls are still heard";

    h().host.emitOverlayAction(QStringLiteral("endSession"));
    ASSERT_TRUE(h().waitFor([&] { return !model().running() && !model().sessionBusy(); }));
    EXPECT_EQ(model().status(), QStringLiteral("Session ended and audio capture stopped"));
    EXPECT_EQ(h().host.callCount(QStringLiteral("hideOverlay")), 1);
    EXPECT_EQ(backend.requestCount(QStringLiteral("/api/session/end")), 1);
    // Back on the setup face the host is still heard, for the next session.
    EXPECT_TRUE(h().host.isListening());
}

// Answers, questions, transcripts and server messages are not ours: markup
// in them is shown as the characters it is, never rendered (an <img> would
// make Qt load the file it names), and so are the elided labels' tooltips.
TEST_F(OverlayPanelTest, MarkupInAnswersAndServerMessagesIsShownAsText) {
    // The string mixes a tag that would load a file, one that would change the style and an entity
    // that is already escaped. If it were rendered anywhere, the tags would vanish and &amp; would
    // turn into a single character.
    const QString markup =
        QStringLiteral("<img src=\"/nonexistent/velquor.png\" width=300><b>bold</b> &amp; more");
    answer(markup + QStringLiteral("?"), markup);
    // Unrelated words retire the live card, so the first marked-up question and answer move to the
    // history and are checked there.
    model().engine().onInterviewerText(QStringLiteral("next topic"));
    answer(QStringLiteral("Why this company?"), markup);
    model().engine().onAnswerDelta(markup + QStringLiteral(" now?"), markup);
    // These words all occur in the live question, so the transcript is filled without removing the
    // live card that is checked below.
    model().engine().onInterviewerText(markup);
    backend.setDefault("POST", QStringLiteral("/api/session/pause"),
                       ScriptedReply::json(409, ValueMap{{QStringLiteral("error"), markup}}));
    h().click(QStringLiteral("pauseButton"));
    ASSERT_TRUE(h().waitFor([&] { return !model().sessionBusy(); }));
    h().settle();
    h().find<QAbstractButton>(QStringLiteral("reportAnswerButton"))->click();
    QDialog *dialog = nullptr;
    // The lambda stores the dialog it finds, so the pointer is set as soon as the wait succeeds.
    ASSERT_TRUE(h().waitFor([&] { return (dialog = openDialog("reportDialog")) != nullptr; }));

    ShellHarness::screenshot(&shell(), QStringLiteral("overlay-markup-as-text"));
    QList<QLabel *> labels = shell().findChildren<QLabel *>();
    labels += dialog->findChildren<QLabel *>();
    QStringList showingMarkup;
    for (const QLabel *label : labels) {
        // The format has to be set explicitly. Qt's default guesses from the text whether it is
        // rich, and this string would be taken for markup. Every label is tested, including those
        // whose present text is harmless.
        EXPECT_EQ(label->textFormat(), Qt::PlainText)
            << label->objectName().toStdString() << ": " << label->text().toStdString();
        // A part of the string is searched for, because labels may add to it: the question ends in
        // a question mark and the error may have words around it.
        if (label->text().contains(QLatin1String("<b>bold</b> &amp; more")))
            showingMarkup << label->objectName();
    }
    // The live card's question and answer, the transcript, the error and
    // the history card's question and answer (labels without a name).
    for (const char *name : {"liveQuestion", "liveTranscript", "overlayError"})
        EXPECT_TRUE(showingMarkup.contains(QLatin1String(name))) << name;
    // The live answer is laid out with formats over plain characters.
    const QTextDocument &answerDocument =
        shell().findChild<AnswerTextView *>(QStringLiteral("liveAnswer"))->document();
    EXPECT_EQ(answerDocument.toPlainText(), markup);
    // If the string had been parsed, the document would hold an image and write it out as a tag.
    // As plain characters the bracket is escaped on output, so no tag appears.
    EXPECT_FALSE(answerDocument.toHtml().contains(QLatin1String("<img")));
    // Labels without an object name were added as empty strings, so counting the empty string
    // counts them. The history card needs at least two, its question and its answer.
    EXPECT_GE(showingMarkup.count(QString()), 2)
        << showingMarkup.join(QLatin1Char(' ')).toStdString();
    // The raw body of the server's error reaches the error label.
    ASSERT_TRUE(model().error().has_value());
    EXPECT_TRUE(model().error()->contains(QStringLiteral("<b>bold</b> &amp; more")));

    for (ElidedLabel *label : shell().findChildren<ElidedLabel *>()) {
        if (label->fullText().isEmpty()) continue;
        QTextDocument shown;
        // Qt may treat a tooltip as rich text, so it is read here as HTML and turned back into
        // characters. It equals the full text only if the label escaped it first.
        shown.setHtml(label->toolTip());
        EXPECT_EQ(shown.toPlainText(), label->fullText());
    }
    ElidedLabel elided(markup);
    QTextDocument shown;
    shown.setHtml(elided.toolTip());
    EXPECT_EQ(shown.toPlainText(), markup);
    EXPECT_EQ(shown.toHtml().contains(QLatin1String("<img")), false);
    // The dialog is closed before the test ends so that it is not left open over the shell while
    // the fixture is taken down.
    dialog->reject();
}

TEST_F(OverlayPanelTest, ReportSendsAnEmptyCommentAndNothingWhenDismissed) {
    answer(QStringLiteral("Why this company?"), QStringLiteral("Because of the mission."));
    // An unrelated remark moves the answer from the live card to the history, where the newest
    // entry carries the report button.
    model().engine().onInterviewerText(QStringLiteral("next topic"));
    h().settle();
    h().find<QAbstractButton>(QStringLiteral("reportAnswerButton"))->click();
    QDialog *dialog = nullptr;
    ASSERT_TRUE(h().waitFor([&] { return (dialog = openDialog("reportDialog")) != nullptr; }));
    ShellHarness::screenshot(dialog, QStringLiteral("report-dialog"));
    // The fourth reason in the list has to be sent as the category "privacy". A change in the
    // order of the list without a matching change of the categories would fail here.
    dialog->findChild<QComboBox *>(QStringLiteral("reportReason"))->setCurrentIndex(3);
    dialog->findChild<QPushButton *>(QStringLiteral("reportSend"))->click();
    ASSERT_TRUE(backend.waitForRequests(1, 10s, QStringLiteral("/api/feedback/ai")));
    const Value sent = backend.lastRequest(QStringLiteral("/api/feedback/ai")).json();
    // A comment left blank is sent as an empty string, not left out and not null.
    EXPECT_EQ(sent["comment"], Value(QString()));
    EXPECT_EQ(sent["category"], Value(QStringLiteral("privacy")));
    EXPECT_EQ(sent["answer"], Value(QStringLiteral("Because of the mission.")));
    EXPECT_EQ(sent["question"], Value(QStringLiteral("Why this company?")));
    ASSERT_TRUE(
        h().waitFor([&] { return model().status() == QStringLiteral("Answer report sent"); }));

    // A click outside the dialog closes it without sending.
    h().find<QAbstractButton>(QStringLiteral("reportAnswerButton"))->click();
    ASSERT_TRUE(h().waitFor([&] { return (dialog = openDialog("reportDialog")) != nullptr; }));
    // Text is typed first, so that closing the dialog has something to lose and a report sent by
    // mistake would be a complete one.
    dialog->findChild<QPlainTextEdit *>(QStringLiteral("reportComment"))->setPlainText("typed");
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&shell(), &press);
    ASSERT_TRUE(h().waitFor([&] { return openDialog("reportDialog") == nullptr; }));
    // Any request started by the closing dialog gets a chance to arrive before the count is read;
    // the total must stay at the one report sent before.
    h().settle();
    EXPECT_EQ(backend.requestCount(QStringLiteral("/api/feedback/ai")), 1);
}

TEST_F(OverlayPanelTest, OverlayReadsWellAtItsMinimumSize) {
    answer(QStringLiteral("Walk me through a time you disagreed with your manager and how it "
                          "was resolved."),
           QStringLiteral("In my last role I disagreed about a release date. I gathered the "
                          "defect data, proposed a smaller first release, and we shipped on "
                          "time with the risky part a week later."));
    h().host.emitLevel(QStringLiteral("interviewer"), 0.05);
    h().host.emitLevel(QStringLiteral("candidate"), 0.002);
    // Levels reach the widgets through the event loop. Waiting for the meeting bar to rise above 0
    // makes sure that the layout is measured with a bar in use.
    ASSERT_TRUE(h().waitFor([&] {
        return shell().findChild<AudioLevelIndicator *>(QStringLiteral("meetingLevel"))->level() >
               0;
    }));
    QWidget *card = h().find<QWidget>(QStringLiteral("overlayCard"));
    // A margin of 18 on each side of 520 × 420 leaves 520 - 36 = 484 by 420 - 36 = 384.
    EXPECT_EQ(card->geometry(), QRect(18, 18, 484, 384));
    // Nothing of the controls row is cut at 520 × 420.
    for (const char *name : {"endSessionButton", "pauseButton", "overlayLogOutButton"}) {
        auto *button = h().find<QWidget>(QString::fromLatin1(name));
        // The button's rectangle is moved into the card's coordinates first, since its own
        // geometry is relative to its direct parent, which need not be the card.
        const QRect inCard(button->mapTo(card, QPoint(0, 0)), button->size());
        EXPECT_TRUE(card->rect().contains(inCard)) << name;
    }
    ShellHarness::screenshot(&shell(), QStringLiteral("overlay-minimum-size"));
}

TEST_F(OverlayPanelTest, OpenDiagnosticsLeaveTheAnswersRoomAtEverySize) {
    // About four lines of an answer: less and the list is no longer readable.
    constexpr int kUsefulListHeight = 120;
    answer(QStringLiteral("What would you improve in your last team's release process?"),
           QStringLiteral("I would make the release checklist part of the pipeline, so every "
                          "step is checked by a machine and nobody has to remember it."));
    h().host.emitDiagnostic({{QStringLiteral("systemAudioSecondsSinceFrame"), 0.4},
                             {QStringLiteral("captureRunning"), true}});
    h().click(QStringLiteral("diagnosticsToggle"));
    h().settle();
    auto *list = h().find<QScrollArea>(QStringLiteral("overlayScroll"));
    auto *diagnostics = h().find<QScrollArea>(QStringLiteral("diagnosticsScroll"));
    // At the smallest size the diagnostics may scroll, because the answers need the room more. At
    // the default size the whole block has to fit.
    const struct {
        const char *name;
        QSize size;
        bool diagnosticsWhole;
    } sizes[] = {{"smallest", {520, 420}, false}, {"default", {1040, 820}, true}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(size.name);
        shell().resize(size.size);
        h().settle();
        ShellHarness::screenshot(&shell(), QStringLiteral("overlay-diagnostics-%1").arg(size.name));
        EXPECT_TRUE(diagnostics->isVisible());
        EXPECT_GE(list->height(), kUsefulListHeight);
        // Three text lines less 8 pixels for rounding and spacing: with a line height of 16, the
        // view would have to be at least 40 high.
        EXPECT_GE(diagnostics->viewport()->height(), 3 * diagnostics->fontMetrics().height() - 8)
            << "a few lines of the block stay in view";
        if (size.diagnosticsWhole) {
            // A maximum of 0 means that the content is no taller than the view.
            EXPECT_EQ(diagnostics->verticalScrollBar()->maximum(), 0) << "nothing to scroll";
        }
        QWidget *card = h().find<QWidget>(QStringLiteral("overlayCard"));
        for (const char *name : {"endSessionButton", "pauseButton", "overlayLogOutButton"}) {
            auto *button = h().find<QWidget>(QString::fromLatin1(name));
            EXPECT_TRUE(
                card->rect().contains(QRect(button->mapTo(card, QPoint(0, 0)), button->size())))
                << name;
        }
    }
}

TEST_F(OverlayPanelTest, StatusLineNamesASleepStopAndALostAnswerStream) {
    const QString stopped = QStringLiteral(
        "Audio capture stopped because the computer went to sleep. Start a new session after "
        "waking.");
    h().host.emitError(stopped);
    // The two later messages are less useful than the reason for the stop. If they replaced it,
    // the user would not learn that a new session is needed.
    h().host.emitStatus(QStringLiteral("Audio capture stopped"));
    h().host.emitStatus(
        QStringLiteral("Computer woke from sleep — verify audio before continuing"));
    ASSERT_TRUE(h().waitFor([&] { return model().status() == stopped; }))
        << model().status().toStdString();
    // Half a minute without sound would be long enough for a warning about silence, which makes no
    // sense once the capture has stopped.
    clock.advance(std::chrono::seconds(30));
    h().settle();
    EXPECT_EQ(model().status(), stopped) << "no silence check speaks over the stop";
    auto *line = h().find<QLabel>(QStringLiteral("overlayStatus"));
    EXPECT_EQ(line->accessibleName(), stopped) << "read out whole where the line is cut";
    ShellHarness::screenshot(&shell(), QStringLiteral("overlay-status-sleep"));

    // The stop message is not held for good. Losing the live answer stream is a new fact, and its
    // text has to take over the line.
    backend.webSockets(QStringLiteral("/api/live/")).last()->close();
    const QString lost = QStringLiteral("Live answers disconnected; final answers remain active");
    ASSERT_TRUE(h().waitFor([&] { return model().status() == lost; }))
        << model().status().toStdString();
    ShellHarness::screenshot(&shell(), QStringLiteral("overlay-status-live-lost"));
}
