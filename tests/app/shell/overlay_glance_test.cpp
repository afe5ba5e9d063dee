// The overlay read at a glance: the reading size and its memory, the answer's
// column and first sentence, the state chip, the audio warnings on the
// virtual clock, the reader's place, and what a screen reader meets.

#include "overlay_fixture.h"

#include "src/screens/overlay_state_chip.h"
#include "src/screens/overlay_view.h"
#include "src/services/app_error.h"
#include "src/theme/app_theme.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <cmath>
#include <functional>

using namespace std::chrono_literals;
using shelltest::ShellHarness;

namespace {

// Long enough to wrap at every window size used here. Streaming tests send prefixes of it, such as
// left(160), so each delta extends the one before.
const QString kLongAnswer = QStringLiteral(
    "In my last role I disagreed with my manager about a release date. I gathered the defect "
    "data from the previous three releases, proposed shipping a smaller first release on the "
    "planned day, and moving the risky payment change to the week after. We shipped on time, "
    "the payment change landed a week later without incident, and we kept that way of "
    "splitting releases for the rest of the year.");

class OverlayGlanceTest : public OverlayPanelTest {
protected:
    OverlayStateChip *chip() {
        return h().find<OverlayStateChip>(QStringLiteral("overlayStateChip"));
    }
    AnswerTextView *answerView() { return h().find<AnswerTextView>(QStringLiteral("liveAnswer")); }
    // The warning shown, or "" when none is.
    QString warning() {
        auto *label = h().find<QLabel>(QStringLiteral("overlayAudioWarning"));
        // A hidden label may still hold its last text, so visibility decides, not the text.
        return label->isVisibleTo(&shell()) ? label->text() : QString();
    }
    void level(const char *channel, double value) {
        // The wait ends once the model holds the value. If it held that value already, the wait
        // would end at once and prove nothing, so pass a level that differs from the channel's
        // last one.
        h().host.emitLevel(QString::fromLatin1(channel), value);
        // Delivered through the channel in a later turn of the event loop.
        h().waitFor([&] {
            return std::abs((QLatin1String(channel) == QLatin1String("interviewer")
                                 ? model().meetingLevel()
                                 : model().microphoneLevel()) -
                            value) < 1e-9;
        });
    }
    void press(int key, Qt::KeyboardModifiers modifiers) {
        // At a control inside the overlay, as a key typed while it has focus.
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        // sendEvent delivers the key at once, and Qt passes a key event the button ignores up to
        // its parents, where the overlay can act on it.
        QApplication::sendEvent(h().find<QWidget>(QStringLiteral("endSessionButton")), &event);
        h().settle();
    }
    // Pictures show the overlay as it is on screen, where its window takes no
    // focus until a field is clicked.
    void picture(const QString &name) {
        if (QWidget *focused = QApplication::focusWidget()) focused->clearFocus();
        h().settle();
        ShellHarness::screenshot(&shell(), name);
    }
    QScrollBar *bar() {
        return h().find<QScrollArea>(QStringLiteral("overlayScroll"))->verticalScrollBar();
    }
    QPropertyAnimation *scrolling() {
        // Null when the scroll bar has no such animation as a child. The tests read null as "no
        // scroll is running", so an animation has to be gone once it has finished.
        return bar()->findChild<QPropertyAnimation *>(QStringLiteral("overlayScrollAnimation"));
    }
    // 0 means the widget's top edge sits exactly at the top of the visible area; a negative value
    // means it has been scrolled past.
    int viewportY(QWidget *widget) {
        return widget
            ->mapTo(h().find<QScrollArea>(QStringLiteral("overlayScroll"))->viewport(),
                    QPoint(0, 0))
            .y();
    }
};

}  // namespace

TEST_F(OverlayGlanceTest, ReadingSizeStepsWithinItsLimitsAndIsRememberedPerAccount) {
    answer(QStringLiteral("Tell me about yourself."), QStringLiteral("I build audio tools."));
    auto *question = h().find<QLabel>(QStringLiteral("liveQuestion"));
    // The steps run in order and each starts from the scale the one before left. One press moves
    // 15 points: 100, 115, 130, 145, 160, where a further press changes nothing. Four presses down
    // from 145 give 130, 115, 100, 85, and three up from 85 give 130.
    const struct {
        const char *what;
        std::function<void()> act;
        int scale;
    } steps[] = {
        {"A+", [&] { h().click(QStringLiteral("readingLargerButton")); }, 115},
        {"Ctrl+=", [&] { press(Qt::Key_Equal, Qt::ControlModifier); }, 130},
        {"Ctrl++", [&] { press(Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier); }, 145},
        {"A+", [&] { h().click(QStringLiteral("readingLargerButton")); }, 160},
        {"Ctrl++ at the top", [&] { press(Qt::Key_Plus, Qt::ControlModifier); }, 160},
        {"A-", [&] { h().click(QStringLiteral("readingSmallerButton")); }, 145},
        {"Ctrl+- four times",
         [&] {
             for (int i = 0; i < 4; ++i) press(Qt::Key_Minus, Qt::ControlModifier);
         },
         85},
        {"Ctrl+- at the bottom", [&] { press(Qt::Key_Minus, Qt::ControlModifier); }, 85},
        {"a minus without Ctrl is text", [&] { press(Qt::Key_Minus, Qt::NoModifier); }, 85},
        {"A+ three times",
         [&] {
             for (int i = 0; i < 3; ++i) h().click(QStringLiteral("readingLargerButton"));
         },
         130},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        h().settle();
        // The same step is read in the model, the answer and the question, so a scale that is
        // stored but not applied also fails.
        EXPECT_EQ(model().readingScale(), step.scale);
        EXPECT_DOUBLE_EQ(answerView()->scale(), step.scale / 100.0);
        // The question is 14 px at 100 %, rounded to whole pixels: 115 % gives 16.1, so 16, and 85
        // % gives 11.9, so 12.
        EXPECT_EQ(question->font().pixelSize(), std::lround(14 * step.scale / 100.0));
        // A button is off exactly at its own limit: the larger one at 160, the smaller one at 85.
        EXPECT_EQ(h().find<QWidget>(QStringLiteral("readingLargerButton"))->isEnabled(),
                  step.scale < InterviewSessionModel::kMaxReadingScale);
        EXPECT_EQ(h().find<QWidget>(QStringLiteral("readingSmallerButton"))->isEnabled(),
                  step.scale > InterviewSessionModel::kMinReadingScale);
    }
    picture(QStringLiteral("glance-reading-size-130"));

    // The next stay of the same account starts at 130 %; the file does not
    // hold the account's address.
    harness.reset();
    harness.emplace(clock, backend.apiBase(), QStringLiteral("token-1"));
    h().open(QSize(520, 420));
    // The harness is new while the configuration folder is the same, so 130 can only have come
    // from what the first stay wrote there.
    EXPECT_EQ(model().readingScale(), 130);
    QFile file(InterviewSessionModel::preferencesFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("dana@example.com"));

    // Another account keeps its own.
    harness.reset();
    harness.emplace(clock, backend.apiBase(), QStringLiteral("token-2"));
    // The address is changed before initialize runs, and the shell opens after it, so this stay
    // belongs to the second account from the start.
    h().repository.session->user.email = QStringLiteral("sam@example.com");
    testsupport::await(h().auth.initialize());
    h().open(QSize(520, 420));
    // Both accounts share one folder. Were the size stored once for everybody, this would read 130
    // instead of the default 100.
    EXPECT_EQ(model().readingScale(), 100);
}

TEST_F(OverlayGlanceTest, AnswerColumnStopsAtAboutSeventyCharactersAndCentres) {
    answer(QStringLiteral("Walk me through a time you disagreed with your manager."), kLongAnswer);
    const struct {
        const char *name;
        QSize size;
        // Whether the window is wide enough for the column to stop short of the view's full width.
        bool capped;
    } sizes[] = {{"glance-answer-520", {520, 420}, false},
                 {"glance-answer-1040", {1040, 820}, true},
                 {"glance-answer-1440", {1440, 900}, true}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(size.name);
        shell().resize(size.size);
        h().settle();
        AnswerTextView *view = answerView();
        const QRect column = view->columnRect();
        const QStringList lines = view->lines();
        // The text has to wrap, or the longest line would say nothing about the column's width.
        ASSERT_GT(lines.size(), 2);
        qsizetype longest = 0;
        // Trimmed, because a wrapped line can keep the space it was broken at, which the reader
        // does not see.
        for (const QString &line : lines) longest = std::max(longest, line.trimmed().size());
        EXPECT_LE(longest, 78) << "about seventy characters a line";
        // A capped column leaves equal room on both sides. QRect::right() is left + width - 1,
        // hence the extra 1: in a view 1000 wide, a column at 200 with width 600 has right() 799,
        // and 1000 - 799 - 1 is 200 again.
        if (size.capped) {
            EXPECT_LT(column.width(), view->width());
            EXPECT_GE(longest, 55) << "the column is used";
            // Centred: the same room on both sides, to a pixel.
            EXPECT_LE(std::abs(column.left() - (view->width() - column.right() - 1)), 1);
        } else {
            // In the narrow window the column takes all the width there is, so no room is lost to
            // margins.
            EXPECT_EQ(column.width(), view->width());
        }
        picture(QString::fromLatin1(size.name));
    }
}

TEST(AnswerTextViewTest, FirstSentenceIsLargerAndSemiboldAndNothingIsMarkup) {
    const struct {
        QString text;
        // The opening stretch set in the larger type. It includes the space after the sentence:
        // "Yes. " has length 5. Text with no sentence end yet, as while streaming, is all lead.
        QString lead;
    } cases[] = {
        {QStringLiteral("Yes. I led it for two years."), QStringLiteral("Yes. ")},
        {QStringLiteral("Staying calm when"), QStringLiteral("Staying calm when")},
        {QStringLiteral("Why? Because it mattered."), QStringLiteral("Why? ")},
        {QStringLiteral("<b>Bold</b> claims. Then <i>more</i>."),
         QStringLiteral("<b>Bold</b> claims. ")},
        {QString(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        AnswerTextView view;
        view.resize(400, 200);
        view.setText(c.text);
        // Tags must come through as characters. Had "<b>Bold</b>" been read as HTML, the plain
        // text would be only "Bold".
        EXPECT_EQ(view.document().toPlainText(), c.text) << "every character shown as typed";
        EXPECT_EQ(view.text().left(view.leadLength()), c.lead);
        EXPECT_EQ(view.accessibleName(), c.text);
        // An empty document has no character whose format could be read.
        if (c.text.isEmpty()) continue;
        // QTextCursor takes a non-const document; the cursor here only reads formats.
        QTextCursor cursor(const_cast<QTextDocument *>(&view.document()));
        // charFormat describes the character before the cursor, so position 1 gives the first
        // character and, further down, position size() gives the last.
        cursor.setPosition(1);
        EXPECT_EQ(cursor.charFormat().font().pixelSize(), AnswerTextView::kLeadPx);
        EXPECT_EQ(cursor.charFormat().font().weight(), QFont::DemiBold);
        // When the lead is the whole text there is no body whose format could be checked.
        if (c.lead.size() == c.text.size()) continue;
        cursor.setPosition(static_cast<int>(c.text.size()));
        EXPECT_EQ(cursor.charFormat().font().pixelSize(), AnswerTextView::kBodyPx);
        EXPECT_EQ(cursor.charFormat().font().weight(), QFont::Normal);
    }
    // The scale moves both sizes.
    AnswerTextView view;
    view.setText(QStringLiteral("One. Two."));
    // Set after the text, so the scale has to restyle what is already in the document, not only
    // text that comes later.
    view.setScale(1.6);
    QTextCursor cursor(const_cast<QTextDocument *>(&view.document()));
    cursor.setPosition(1);
    EXPECT_EQ(cursor.charFormat().font().pixelSize(), std::lround(AnswerTextView::kLeadPx * 1.6));
}

TEST_F(OverlayGlanceTest, StateChipNamesEachStateOfTheSession) {
    auto &engine = model().engine();
    // Runs one change and checks the chip. The steps build on one another, so their order matters.
    // A failed ASSERT_TRUE returns from this lambda only, and the test goes on with the next step.
    const auto step = [&](const char *what, const std::function<void()> &act,
                          const QString &expected) {
        SCOPED_TRACE(what);
        act();
        // Waits rather than reads once, because some changes, such as a pause, need the backend's
        // reply before the chip can follow.
        ASSERT_TRUE(h().waitFor([&] { return chip()->text() == expected; }))
            << chip()->text().toStdString();
        // What a screen reader reads: a label named by the state (Qt tells
        // it of each new name).
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(chip());
        EXPECT_EQ(accessible->role(), QAccessible::StaticText);
        EXPECT_EQ(accessible->text(QAccessible::Name), expected);
    };
    EXPECT_EQ(chip()->text(), QStringLiteral("Listening"));
    // Interviewer text alone is enough to leave Listening; no answer has begun yet.
    step(
        "the interviewer speaks",
        [&] { engine.onInterviewerText(QStringLiteral("Tell me about a project")); },
        QStringLiteral("Hearing a question"));
    picture(QStringLiteral("glance-hearing-a-question"));
    step(
        "the answer streams",
        [&] {
            engine.onAnswerDelta(QStringLiteral("Tell me about a project you led."),
                                 QStringLiteral("I led the"));
        },
        QStringLiteral("Writing an answer"));
    step(
        "the answer is complete",
        [&] {
            engine.onAnswer(QStringLiteral("Tell me about a project you led."),
                            QStringLiteral("I led the move to a new billing system."));
        },
        QStringLiteral("Answer ready"));
    auto *caption = h().find<QLabel>(QStringLiteral("liveCaption"));
    auto *live = h().find<QWidget>(QStringLiteral("liveAnswerCard"));
    EXPECT_EQ(caption->text(), QStringLiteral("ANSWERING LIVE"));
    // Taken while the chip says "Answer ready", so the paused colour can be compared with it
    // below.
    const QColor liveColour = chip()->palette().color(QPalette::WindowText);

    step(
        "paused", [&] { h().click(QStringLiteral("pauseButton")); }, QStringLiteral("Paused"));
    EXPECT_TRUE(h().find<QWidget>(QStringLiteral("overlayPausedBanner"))->isVisible());
    EXPECT_EQ(h().text(QStringLiteral("pausedBannerTitle")), QStringLiteral("Paused"));
    // The chip alone is not enough: the caption and the card's style must change too, or the
    // overlay would look live while paused.
    EXPECT_NE(caption->text(), QStringLiteral("ANSWERING LIVE")) << "nothing looks live";
    EXPECT_NE(live->property("card").toString(), QStringLiteral("live"));
    EXPECT_NE(chip()->palette().color(QPalette::WindowText), liveColour);
    picture(QStringLiteral("glance-paused"));

    step(
        "resumed", [&] { h().click(QStringLiteral("pauseButton")); },
        QStringLiteral("Answer ready"));
    EXPECT_FALSE(h().find<QWidget>(QStringLiteral("overlayPausedBanner"))->isVisible());
    // The answer given before the pause is still the live one, so caption and card return to what
    // they were.
    EXPECT_EQ(caption->text(), QStringLiteral("ANSWERING LIVE"));
    EXPECT_EQ(live->property("card").toString(), QStringLiteral("live"));

    step(
        "capture fails",
        [&] {
            h().host.emitError(QStringLiteral(
                "Audio capture ended. Please start the session again after confirming "
                "permissions."));
        },
        QStringLiteral("Problem"));
    EXPECT_EQ(warning(), QStringLiteral("Audio capture has stopped — nothing is being heard"));
    // The engine restarts capture after a second; until sound arrives the
    // chip keeps saying so. (Its recovery must not be left asleep on the
    // virtual clock when the test ends.)
    clock.advance(1s);
    // Waits for the status text, which shows that the restart has run to its end and not merely
    // begun.
    ASSERT_TRUE(h().waitFor([&] {
        return model().status() == QStringLiteral("Meeting audio capture recovered");
    })) << model().status().toStdString();
    // The recovery alone does not clear the state; the next step shows that a sound level does.
    EXPECT_EQ(chip()->text(), QStringLiteral("Problem"));
    step(
        "sound arrives again", [&] { level("interviewer", 0.05); }, QStringLiteral("Answer ready"));
    EXPECT_EQ(warning(), QString());

    // A failure the engine reports is a problem while its error is shown; a
    // failure of the user's own request (a report) is not the session's.
    step(
        "the engine fails",
        [&] {
            // onError takes an exception pointer, so the error is wrapped without being thrown.
            engine.onError(std::make_exception_ptr(
                AppError::service(QStringLiteral("Speech recognition disconnected"))));
        },
        QStringLiteral("Problem"));
    // With the error gone the chip falls back to the answer that was ready before, not to
    // Listening.
    step(
        "the error is cleared", [&] { model().setError(std::nullopt); },
        QStringLiteral("Answer ready"));
    step(
        "a report fails",
        [&] {
            model().setError(QStringLiteral("Could not send the report"));
            // The chip already reads "Answer ready", so the wait in step would succeed at once.
            // Settling first gives a wrong change to "Problem" time to show.
            h().settle();
        },
        QStringLiteral("Answer ready"));
}

TEST_F(OverlayGlanceTest, AudioWarningsAppearOnTheClockAndClearWhenSoundReturns) {
    // Meeting: 20 s of nothing.
    clock.advance(19s);
    // That something does not appear cannot be waited for. Settling runs the pending work, after
    // which the absence means something.
    h().settle();
    EXPECT_EQ(warning(), QString());
    clock.advance(1s);
    ASSERT_TRUE(h().waitFor([&] { return !warning().isEmpty(); }));
    EXPECT_EQ(warning(), QStringLiteral("No meeting audio for 20 s — is the right app selected?"));
    // Silence is reported beside the state. Only a failure, as in the chip test, turns the chip to
    // "Problem".
    EXPECT_EQ(chip()->text(), QStringLiteral("Listening")) << "a warning, not a new state";
    // At the smallest size the warning's row leaves the controls whole.
    QWidget *card = h().find<QWidget>(QStringLiteral("overlayCard"));
    for (const char *name : {"endSessionButton", "pauseButton", "overlayLogOutButton"}) {
        auto *button = h().find<QWidget>(QString::fromLatin1(name));
        // The button's rectangle is moved into the card's coordinates; contains is false as soon
        // as any edge is cut off.
        EXPECT_TRUE(card->rect().contains(QRect(button->mapTo(card, QPoint(0, 0)), button->size())))
            << name;
    }
    EXPECT_GE(h().find<QWidget>(QStringLiteral("overlayScroll"))->height(),
              OverlayView::kAnswerListMinimumHeight);
    picture(QStringLiteral("glance-warning"));
    // A level the bars show as silence does not count as sound.
    level("interviewer", 0.002);
    // level has waited for the model to hold 0.002, so the warning is still there despite the new
    // level and not because it has yet to arrive. 0.05 below does clear it.
    EXPECT_FALSE(warning().isEmpty());
    level("interviewer", 0.05);
    ASSERT_TRUE(h().waitFor([&] { return warning().isEmpty(); }));

    // Microphone: the meeting keeps sounding, the candidate says nothing for 60 s.
    for (int second = 30; second <= 50; second += 10) {
        // The clock stands at 20 s when the loop starts, and `second` is the time after each
        // advance: 30, 40, 50. Meeting sound every 10 s stays inside its 20 s limit, so only the
        // microphone's silence goes on growing.
        clock.advance(10s);
        // The level differs each time (0.08, 0.09, 0.10), because level can only wait for a value
        // the model does not hold yet.
        level("interviewer", 0.05 + second / 1000.0);
        EXPECT_EQ(warning(), QString()) << second;
    }
    // From 50 s to 59 s. The last meeting sound was at 50 s, so at 60 s the meeting has been quiet
    // for just 10 s and the warning can only be the microphone's.
    clock.advance(9s);
    h().settle();
    EXPECT_EQ(warning(), QString()) << "59 s";
    clock.advance(1s);
    h().settle();
    EXPECT_EQ(warning(),
              QStringLiteral("No microphone audio for 60 s — is your microphone muted?"));
    // 0.01 counts as sound where 0.002 did not, so the border between silence and sound lies
    // between them.
    level("candidate", 0.01);
    ASSERT_TRUE(h().waitFor([&] { return warning().isEmpty(); }));

    // Paused nothing is counted; a resumed session counts afresh.
    h().click(QStringLiteral("pauseButton"));
    // Waits for the request to finish as well. Advancing the clock while the pause is still under
    // way could count time as running.
    ASSERT_TRUE(h().waitFor([&] { return model().paused() && !model().sessionBusy(); }));
    // Longer than both limits, 20 s and 60 s, so either count would show if it kept running during
    // the pause.
    clock.advance(90s);
    h().settle();
    EXPECT_EQ(warning(), QString());
    h().click(QStringLiteral("pauseButton"));
    ASSERT_TRUE(h().waitFor([&] { return !model().paused() && !model().sessionBusy(); }));
    // 19 s after resuming there is still no warning and at 20 s there is one. Had the 90 s been
    // carried over, it would have shown straight away.
    clock.advance(19s);
    h().settle();
    EXPECT_EQ(warning(), QString());
    clock.advance(1s);
    ASSERT_TRUE(h().waitFor([&] { return !warning().isEmpty(); }));
}

TEST_F(OverlayGlanceTest, ReaderPlaceIsKeptWhileAnswersStreamAndArrive) {
    shell().resize(QSize(1040, 820));
    answerMany(40);
    // Lets any scroll started by the 40 answers finish, so that it is not mistaken for one started
    // by the steps below.
    ASSERT_TRUE(h().waitFor([&] { return scrolling() == nullptr; }));
    auto &engine = model().engine();
    QWidget *live = h().find<QWidget>(QStringLiteral("liveAnswerCard"));

    // Following the newest entry: the live card comes to the top once, then
    // stays there however its answer grows, it finishes, or a follow-up
    // question starts above it.
    engine.onAnswerDelta(QStringLiteral("Question 41?"), QStringLiteral("I would"));
    // Both conditions are needed: the card may pass the top while a scroll is still running, and
    // before a scroll starts there is no animation either.
    ASSERT_TRUE(h().waitFor([&] { return scrolling() == nullptr && viewportY(live) == 0; }));
    struct Step {
        const char *what;
        std::function<void()> act;
    };
    // Each change, then time for any scroll it would start to run.
    const auto apply = [&](const Step &step) {
        // Settling before the advance lets a scroll get started, and settling after it lets its
        // effect reach the widgets. Without the second, an unwanted scroll could go unseen.
        step.act();
        h().settle();
        clock.advance(300ms);
        h().settle();
    };
    // All four steps keep question 41 live. The last sends words that begin with that same
    // question, which leaves the card shown, whereas unrelated words would move its answer into
    // the history.
    const Step followed[] = {
        {"the answer grows",
         [&] { engine.onAnswerDelta(QStringLiteral("Question 41?"), kLongAnswer.left(160)); }},
        {"the answer grows more",
         [&] { engine.onAnswerDelta(QStringLiteral("Question 41?"), kLongAnswer); }},
        {"the answer is complete",
         [&] { engine.onAnswer(QStringLiteral("Question 41?"), kLongAnswer); }},
        {"a follow-up starts",
         [&] { engine.onInterviewerText(QStringLiteral("Question 41? and")); }},
    };
    for (const Step &step : followed) {
        SCOPED_TRACE(step.what);
        apply(step);
        EXPECT_TRUE(live->isVisible());
        EXPECT_EQ(viewportY(live), 0);
        EXPECT_EQ(scrolling(), nullptr);
    }

    // The user scrolls down into the history: what is at the top of the view
    // stays there while the next question arrives, is answered and the
    // interviewer moves on.
    for (int page = 0; page < 4; ++page) bar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // triggerAction moves the bar as a user's page step does, and settling lets the view take note
    // that the reader has left the top.
    h().settle();
    // Cards come newest first, from top to bottom, so the first whose top edge is not above the
    // visible area is the one being read. The widget itself is kept, because its numbered object
    // name changes meaning as newer cards arrive.
    QWidget *reading = nullptr;
    for (QWidget *card : historyCards(shell())) {
        if (viewportY(card) >= 0) {
            reading = card;
            break;
        }
    }
    ASSERT_NE(reading, nullptr);
    // The question is kept along with the position: a card that stayed in place but was refilled
    // with another entry would pass on position alone.
    const QString readingQuestion = static_cast<HistoryCard *>(reading)->question;
    const int readingAt = viewportY(reading);
    // New entries are added above the card being read, so the scroll value has to grow by the
    // height they add. If 120 px came in above a card at 30, it would sit at 150 unless the bar
    // moved by 120 as well.
    const Step scrolled[] = {
        {"the interviewer moves on",
         [&] { engine.onInterviewerText(QStringLiteral("Let us talk about salary")); }},
        {"a new answer streams",
         [&] { engine.onAnswerDelta(QStringLiteral("Question 42?"), kLongAnswer.left(90)); }},
        {"it grows", [&] { engine.onAnswerDelta(QStringLiteral("Question 42?"), kLongAnswer); }},
        {"it is complete", [&] { engine.onAnswer(QStringLiteral("Question 42?"), kLongAnswer); }},
        {"the next question", [&] { engine.onInterviewerText(QStringLiteral("Why this role")); }},
    };
    for (const Step &step : scrolled) {
        SCOPED_TRACE(step.what);
        apply(step);
        EXPECT_EQ(static_cast<HistoryCard *>(reading)->question, readingQuestion);
        EXPECT_EQ(viewportY(reading), readingAt);
        // The correction has to be immediate. An animated one would end in the right place but
        // move the text under the reader's eyes.
        EXPECT_EQ(scrolling(), nullptr) << "nothing scrolls on its own";
    }

    // Back at the top, the user follows the newest entry again.
    bar()->triggerAction(QAbstractSlider::SliderToMinimum);
    h().settle();
    // The bar is at its minimum again, and that alone must bring the following back; the live card
    // then comes to the top as it did for question 41.
    engine.onAnswerDelta(QStringLiteral("Why this role?"), QStringLiteral("Because"));
    ASSERT_TRUE(h().waitFor([&] { return scrolling() == nullptr && viewportY(live) == 0; }));
}

// What a screen reader meets: every shown thing named once (a group is not
// named again by a label inside it), and buttons that show keyboard focus.
TEST_F(OverlayGlanceTest, ScreenReadersMeetEachNameOnceAndFocusIsVisible) {
    // The first answer goes to the history and the second stays live. With the audio warning as
    // well, each kind of entry is in the tree when it is walked.
    answer(QStringLiteral("Why this company?"), QStringLiteral("Because of the mission."));
    model().engine().onInterviewerText(QStringLiteral("next topic"));
    h().settle();
    answer(QStringLiteral("What is your biggest strength?"), QStringLiteral("Staying calm."));
    clock.advance(20s);
    ASSERT_TRUE(h().waitFor([&] { return !warning().isEmpty(); }));

    QStringList repeated;
    int named = 0;
    // `above` is passed by value, so it holds the names of a node's ancestors and not of its
    // siblings. Two cards may each have a button of the same name, but a label that repeats its
    // group's name is recorded.
    std::function<void(QAccessibleInterface *, QStringList)> walk = [&](QAccessibleInterface *node,
                                                                        QStringList above) {
        // An invisible node ends the branch: what lies under it is not met by a screen reader
        // either.
        if (!node || node->state().invisible) return;
        const QString name = node->text(QAccessible::Name);
        if (!name.isEmpty()) {
            ++named;
            if (above.contains(name)) repeated << name;
            above << name;
        }
        for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), above);
    };
    walk(QAccessible::queryAccessibleInterface(h().find<QWidget>(QStringLiteral("overlayFace"))),
         {});
    // Keeps the test from passing on an empty walk, for instance when the face has no accessible
    // children.
    EXPECT_GT(named, 20);
    EXPECT_TRUE(repeated.isEmpty()) << repeated.join(QStringLiteral(", ")).toStdString();
    // The live card is the group its caption names.
    QAccessibleInterface *card =
        QAccessible::queryAccessibleInterface(h().find<QWidget>(QStringLiteral("liveAnswerCard")));
    // The caption has to be the card's first child, since it is read as child(0) below.
    ASSERT_GT(card->childCount(), 0);
    EXPECT_EQ(card->child(0)->text(QAccessible::Name), QStringLiteral("ANSWERING LIVE"));
    const auto relations = card->child(0)->relations();
    // Each relation pairs an interface with the kind of relation. Comparing the objects is enough
    // to show that the caption points at its card.
    EXPECT_TRUE(std::any_of(relations.begin(), relations.end(), [&](const auto &relation) {
        return relation.first->object() == h().find<QWidget>(QStringLiteral("liveAnswerCard"));
    })) << "the caption is the card's label";

    // A focused button looks different from the same button without focus.
    QApplication::setActiveWindow(&shell());
    for (const char *name : {"endSessionButton", "readingLargerButton", "diagnosticsToggle"}) {
        SCOPED_TRACE(name);
        auto *button = h().find<QWidget>(QString::fromLatin1(name));
        // The button may hold the focus already, and then both pictures would show the focused
        // look.
        button->clearFocus();
        h().settle();
        const QImage plain = button->grab().toImage();
        // Focus is given as if by the Tab key, since a style may draw its focus mark only for
        // keyboard focus.
        button->setFocus(Qt::TabFocusReason);
        h().settle();
        // Without real focus the two pictures could be equal for a reason that has nothing to do
        // with styling, so the test stops here instead.
        ASSERT_TRUE(button->hasFocus());
        EXPECT_NE(button->grab().toImage(), plain);
    }
    picture(QStringLiteral("glance-default"));
    shell().resize(QSize(1040, 820));
    picture(QStringLiteral("glance-default-1040"));
}

namespace {

// Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted by how
// bright the eye finds it. The weights add up to 1, so black gives 0 and white gives 1. Alpha is
// ignored, so translucent colours have to go through `over` first.
double luminance(const QColor &colour) {
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

// `top` painted over the opaque `below`.
QColor over(const QColor &top, const QColor &below) {
    // Each channel is a weighted mean of the two colours. At alpha 0.16, a channel of 0.2 over 1.0
    // gives 0.2 * 0.16 + 1.0 * 0.84 = 0.872. The result is opaque, so it can serve as `below` for
    // the next layer.
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + below.redF() * (1 - a),
                            top.greenF() * a + below.greenF() * (1 - a),
                            top.blueF() * a + below.blueF() * (1 - a));
}

// The lighter colour goes on top, so the order of the arguments does not matter. The result runs
// from 1 for equal colours to 21 for white on black: 1.05 / 0.05.
double contrast(const QColor &a, const QColor &b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// The chip and the warning are read in a glance: each state's text stands out
// from its tinted pill on the panel at least as far as body text must (4.5 : 1).
TEST(OverlayGlanceColours, ChipAndWarningTextsKeepTheirContrast) {
    const AppTheme theme = AppTheme::light();
    QColor panel = theme.overlayPanel;
    // `over` needs an opaque ground, and contrast takes no account of alpha.
    panel.setAlphaF(1.0);  // the panel's colour itself, over a dark meeting window
    using Phase = InterviewSessionModel::SessionPhase;
    // A new phase has to be added to this list by hand, or its colour goes unchecked.
    for (Phase phase : {Phase::Listening, Phase::HearingQuestion, Phase::WritingAnswer,
                        Phase::AnswerReady, Phase::Paused, Phase::Problem}) {
        SCOPED_TRACE(OverlayStateChip::label(phase).toStdString());
        const QColor text = OverlayStateChip::colour(phase);
        // The pill is the text's own colour at 16 %, so a stronger tint brings the ground closer
        // to the text and lowers the contrast.
        const QColor pill = over(AppTheme::withOpacity(text, 0.16), panel);
        // The text is blended onto the pill before it is measured, so a state colour with some
        // transparency is judged as it would be seen.
        EXPECT_GE(contrast(over(text, pill), pill), 4.5);
    }
    // The same reckoning with a 14 % tint. Both tints are written out here and not read from the
    // widgets, so a change to the painted opacity has to be made here too.
    const QColor warningPill = over(AppTheme::withOpacity(theme.warning, 0.14), panel);
    EXPECT_GE(contrast(theme.warning, warningPill), 4.5);
    // Paused, the dimmed content is still legible.
    EXPECT_GE(contrast(over(AppTheme::withOpacity(theme.onSurface, 0.5), panel), panel), 4.5);
}
