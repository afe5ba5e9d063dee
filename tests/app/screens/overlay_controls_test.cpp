// The candidate's controls on the overlay over a started engine (loopback
// backend, fake capture host, virtual clock): when "Answer now" and the
// field may be used, the field's keys and its hand-over of the keyboard,
// "Not a question", the sources under an answer and the typed marker.

#include "shell_fixture.h"

#include "src/screens/desktop_shell_widgets.h"
#include "src/screens/overlay_controls.h"
#include "src/screens/overlay_view.h"
#include "support/loopback_backend.h"
#include "support/virtual_clock.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using shelltest::ShellHarness;
using testsupport::LoopbackBackend;
using testsupport::ScriptedReply;
using toolkit::Value;
using toolkit::ValueMap;

// Sets the model's state the way its engine will once it sends sources,
// typed questions and notices.
class InterviewSessionModelProbe {
public:
    // The probe keeps a reference to a model it does not own, so it has to be destroyed before the
    // harness that holds that model.
    explicit InterviewSessionModelProbe(InterviewSessionModel &model) : model(model) {}
    // Writes the displayed fields directly, with no engine call, and marks the answer final, so
    // the card appears as finished rather than streaming. _markDirty comes last, once the fields
    // agree with one another; tests then call settle() before they read widgets.
    void showAnswer(const QString &question, const QString &answer, const QStringList &sources,
                    bool typed) {
        model._displayedQuestion = question;
        model._displayedAnswer = answer;
        model._displayedAnswerFinal = true;
        model._displayedSources = sources;
        model._displayedTyped = typed;
        model._markDirty();
    }
    // Prepending keeps the newest exchange at index 0. After adding A and then B the history reads
    // B, A, and historyCard0 shows B.
    void addToHistory(const InterviewSessionModel::InterviewExchange &exchange) {
        model._history.prepend(exchange);
        model._markDirty();
    }
    // std::nullopt takes the notice away; a string puts it up.
    void setNotice(std::optional<QString> notice) {
        model._controlNotice = std::move(notice);
        model._markDirty();
    }
    // The three flags are set together, so no test depends on what an earlier call left behind.
    void setFlags(bool running, bool paused, bool busy) {
        model._running = running;
        model._paused = paused;
        model._sessionBusy = busy;
        model._markDirty();
    }

    InterviewSessionModel &model;
};

namespace {

// The width checks rely on the first entry: it must be too long for its label at a width of 520
// and fit whole at 760. The count matters too, since three sources with one on display give "…and
// 2 more".
const QStringList kThreeSources{QStringLiteral("From your resume: Store Manager, 2019–present"),
                                QStringLiteral("From your resume: Assistant Manager, 2016–2019"),
                                QStringLiteral("From “Team handbook.pdf”: Scheduling and rotas")};

// Each test starts with a running session in a 520 by 420 window and a probe on that session's
// model. The usual step is to change state through the probe or the engine, call settle() so the
// widgets catch up, and then look them up by object name.
class OverlayControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here makes GoogleTest skip the test body but still run TearDown,
        // which then resets empty optionals without harm.
        ASSERT_TRUE(backend.start());
        shelltest::scriptSessionBackend(backend);
        harness.emplace(clock, backend.apiBase(), QStringLiteral("token-1"));
        h().open(QSize(520, 420));
        h().enterRunningSession(QStringLiteral("sess_abcdef"), QStringLiteral("token-1"));
        // The probe comes last because it binds to the model inside the harness, which has to
        // exist and be in its session by then.
        probe.emplace(model());
    }
    void TearDown() override {
        // The probe goes first because it refers to the harness's model. The harness follows while
        // the backend and clock it was built with are still alive.
        probe.reset();
        harness.reset();
    }

    // Dereferences the optional, so this and the helpers built on it are valid only between SetUp
    // and TearDown.
    ShellHarness &h() { return *harness; }
    DesktopShell &shell() { return *harness->shell; }
    InterviewSessionModel &model() { return harness->model(); }
    QLineEdit *field() { return h().find<QLineEdit>(QStringLiteral("askField")); }
    QPushButton *answerNow() { return h().find<QPushButton>(QStringLiteral("answerNowButton")); }
    // The search starts at the live card, so a sources line with the same object name elsewhere in
    // the shell cannot be returned by mistake.
    SourcesLine *liveSources() {
        return h()
            .find<QWidget>(QStringLiteral("liveAnswerCard"))
            ->findChild<SourcesLine *>(QStringLiteral("answerSources"));
    }
    // Asks whether the widget would be visible if the overlay face were, so hidden parents between
    // the two count but the state of the window does not. A null widget counts as not shown.
    bool shown(QWidget *widget) {
        return widget && widget->isVisibleTo(h().find<QWidget>(QStringLiteral("overlayFace")));
    }
    // The values of every keyboard hand-over the host was asked for, in order.
    QList<bool> keyboardRequests() {
        QList<bool> values;
        // True stands for taking the keyboard and false for giving it back. The host's log keeps
        // growing until clearCalls(), so a test compares the whole sequence since the last clear.
        for (const auto &call : h().host.calls(QStringLiteral("setOverlayKeyboardFocus")))
            values << call.arguments.toBool();
        return values;
    }

    testsupport::VirtualClock clock;
    LoopbackBackend backend;
    // These two are optional because they can be built only after the backend has started.
    // Declared after the clock and the backend, they would also be destroyed before them.
    std::optional<ShellHarness> harness;
    std::optional<InterviewSessionModelProbe> probe;
};

}  // namespace

TEST_F(OverlayControlsTest, AskingIsOpenOnlyWhileTheSessionRunsUnpaused) {
    // One row per session state; the last column is the expected answer for the model, the button
    // and the field alike. The state text is printed when a check fails, to tell the rows apart.
    struct Case {
        const char *state;
        bool running, paused, busy, open;
    } const cases[] = {
        {"running", true, false, false, true},
        {"paused", true, true, false, false},
        {"pausing or resuming", true, false, true, false},
        {"starting or ended", false, false, false, false},
    };
    for (const Case &c : cases) {
        // All three flags are written for each row, so the paused flag of the second row does not
        // leak into the third, where busy alone must close asking.
        probe->setFlags(c.running, c.paused, c.busy);
        h().settle();
        EXPECT_EQ(model().canAskManually(), c.open) << c.state;
        EXPECT_EQ(answerNow()->isEnabled(), c.open) << c.state;
        EXPECT_EQ(field()->isEnabled(), c.open) << c.state;
        if (c.paused) ShellHarness::screenshot(&shell(), QStringLiteral("overlay-controls-paused"));
    }
    probe->setFlags(true, false, false);
    EXPECT_EQ(answerNow()->accessibleName(), QStringLiteral("Answer now"));
    EXPECT_TRUE(answerNow()->toolTip().contains(QStringLiteral("Super+Shift+A")));
    EXPECT_EQ(field()->placeholderText(), QStringLiteral("Type a question…"));
    EXPECT_FALSE(field()->accessibleName().isEmpty());
}

TEST_F(OverlayControlsTest, TheNoticeShowsBesideAnswerNowUntilCleared) {
    auto *notice = h().find<QLabel>(QStringLiteral("askNotice"));
    EXPECT_FALSE(shown(notice));
    probe->setNotice(QStringLiteral("Nothing heard from the interviewer yet"));
    h().settle();
    EXPECT_TRUE(shown(notice));
    EXPECT_EQ(notice->text(), QStringLiteral("Nothing heard from the interviewer yet"));
    // A screen reader has to announce the same words that are on the screen, so the accessible
    // name is compared with the label's own text.
    EXPECT_EQ(notice->accessibleName(), notice->text());
    ShellHarness::screenshot(&shell(), QStringLiteral("overlay-controls-notice"));
    probe->setNotice(std::nullopt);
    h().settle();
    EXPECT_FALSE(shown(notice));
}

TEST_F(OverlayControlsTest, EnterSendsTheTrimmedQuestionOnceAndEscapeClears) {
    auto *bar = h().find<AskBar>(QStringLiteral("askBar"));
    // The spy counts for the whole test: 0 after the blank field, 1 after the real question, and
    // still 1 through the empty Enter, Escape and the paused Enter.
    QSignalSpy typed(bar, &AskBar::questionTyped);
    // Nothing but spaces sends nothing and keeps what was typed.
    field()->setText(QStringLiteral("   "));
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(typed.count(), 0);

    field()->setText(QStringLiteral("  What is your notice period? "));
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_EQ(typed.count(), 1);
    // Two leading spaces and one trailing space were typed; the signal must carry the question
    // without them, while the spaces between the words stay.
    EXPECT_EQ(typed.at(0).at(0).toString(), QStringLiteral("What is your notice period?"));
    EXPECT_TRUE(field()->text().isEmpty());
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(typed.count(), 1) << "an empty field sent again";

    field()->setText(QStringLiteral("half a thought"));
    QTest::keyClick(field(), Qt::Key_Escape);
    EXPECT_TRUE(field()->text().isEmpty());
    EXPECT_EQ(typed.count(), 1);

    // Paused, the text waits in the field and Enter does not send it.
    field()->setText(QStringLiteral("Why this company?"));
    // The draft is entered before the pause, so the checks cover both that pausing leaves the text
    // alone and that the key press has no effect on it.
    probe->setFlags(true, true, false);
    h().settle();
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(typed.count(), 1);
    EXPECT_EQ(field()->text(), QStringLiteral("Why this company?"));
}

TEST_F(OverlayControlsTest, TheFieldTakesTheKeyboardWhenClickedAndGivesItBackWhenLeft) {
    shell().activateWindow();
    // Qt gives a widget focus only in the active window, so the focus checks below would fail
    // without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shell()));
    EXPECT_TRUE(keyboardRequests().isEmpty()) << "the overlay asked for the keyboard unprompted";

    QTest::mouseClick(field(), Qt::LeftButton);
    // The request may reach the host after the click has returned, so the test waits for it.
    // Comparing the full list also catches a second, unwanted request.
    ASSERT_TRUE(h().waitFor([&] { return keyboardRequests() == QList<bool>{true}; }));
    EXPECT_TRUE(field()->hasFocus());
    // Tab stays in the panel: it moves to "Answer now" and keeps the keyboard.
    QTest::keyClick(field(), Qt::Key_Tab);
    EXPECT_TRUE(answerNow()->hasFocus());
    // Settling gives a stray release time to arrive before the list is checked to be unchanged.
    h().settle();
    EXPECT_EQ(keyboardRequests(), QList<bool>{true});

    // Tab on past the last of the controls leaves them.
    QTest::keyClick(answerNow(), Qt::Key_Tab);
    ASSERT_TRUE(h().waitFor([&] { return keyboardRequests() == QList<bool>{true, false}; }));
    EXPECT_FALSE(answerNow()->hasFocus());
    // Clearing the log lets the sequences below be written from their start; from here the counts
    // run up to six requests.
    h().host.clearCalls();

    // Escape leaves the field: the keyboard goes back to the meeting.
    QTest::mouseClick(field(), Qt::LeftButton);
    field()->setText(QStringLiteral("draft"));
    // One press does two things: it clears the draft and gives up focus. A field with text in it
    // therefore does not need a second Escape to release the keyboard.
    QTest::keyClick(field(), Qt::Key_Escape);
    ASSERT_TRUE(h().waitFor([&] { return keyboardRequests() == QList<bool>{true, false}; }));
    EXPECT_FALSE(field()->hasFocus());

    // Focus moving elsewhere in the panel leaves it too.
    QTest::mouseClick(field(), Qt::LeftButton);
    ASSERT_TRUE(h().waitFor([&] { return keyboardRequests().size() == 3; }));
    // Focus is moved by code, with neither Tab nor Escape involved, so the release has to follow
    // from the focus change itself and not from the handling of a key.
    h().find<QWidget>(QStringLiteral("pauseButton"))->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(h().waitFor([&] {
        return keyboardRequests() == QList<bool>{true, false, true, false};
    }));

    // A pause while the field holds the keyboard gives it back.
    QTest::mouseClick(field(), Qt::LeftButton);
    // The log already holds two pairs of take and release, so the fifth entry is the new take and
    // the sixth must be the release caused by the pause.
    ASSERT_TRUE(h().waitFor([&] { return keyboardRequests().size() == 5; }));
    probe->setFlags(true, true, false);
    ASSERT_TRUE(h().waitFor([&] { return keyboardRequests().size() == 6; }));
    EXPECT_FALSE(keyboardRequests().last());
    // A click on the disabled field asks for nothing.
    QTest::mouseClick(field(), Qt::LeftButton);
    h().settle();
    EXPECT_EQ(keyboardRequests().size(), 6);

    // The candidate clicks back into the meeting: the hold ends there, and
    // the next click in the field asks again.
    probe->setFlags(true, false, false);
    // The field has to be enabled again before it is clicked, since a click on it while disabled
    // asks for nothing.
    h().settle();
    h().host.clearCalls();
    QTest::mouseClick(field(), Qt::LeftButton);
    ASSERT_TRUE(h().waitFor([&] { return keyboardRequests() == QList<bool>{true}; }));
    // A second top-level window stands for the meeting. Activating it takes activation from the
    // shell, which must count as leaving the controls even though no other widget of the panel was
    // given focus.
    QWidget meeting;
    meeting.show();
    meeting.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&meeting));
    ASSERT_TRUE(h().waitFor([&] { return keyboardRequests() == QList<bool>{true, false}; }));
    shell().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shell()));
    QTest::mouseClick(field(), Qt::LeftButton);
    // The third request shows that the hold was really dropped when the window lost activation. If
    // the controls still believed they had the keyboard, this click would add nothing and the list
    // would stay at two entries.
    EXPECT_TRUE(h().waitFor([&] { return keyboardRequests() == QList<bool>{true, false, true}; }));
}

// Heard answers arrive through the engine's own calls and the typed one through the probe. The
// button and the typed marker swap places: a heard answer shows the first, a typed one the second.
TEST_F(OverlayControlsTest, NotAQuestionOnlyOnAHeardAnswer) {
    auto *dismiss = h().find<QPushButton>(QStringLiteral("notAQuestionButton"));
    auto *typedMarker = h().find<QWidget>(QStringLiteral("liveTypedMarker"));
    EXPECT_FALSE(shown(dismiss)) << "shown with no answer";

    // Streaming, then final: both offer it.
    model().engine().onAnswerDelta(QStringLiteral("Tell me about yourself."),
                                   QStringLiteral("I run"));
    h().settle();
    EXPECT_TRUE(shown(dismiss));
    model().engine().onAnswer(QStringLiteral("Tell me about yourself."),
                              QStringLiteral("I run a store of twelve people."));
    h().settle();
    EXPECT_TRUE(shown(dismiss));
    EXPECT_FALSE(shown(typedMarker));
    EXPECT_EQ(dismiss->accessibleName(), QStringLiteral("Not a question"));

    // The candidate's own typed question is a question.
    probe->showAnswer(QStringLiteral("What is your notice period?"), QStringLiteral("Four weeks."),
                      {}, true);
    h().settle();
    EXPECT_FALSE(shown(dismiss));
    EXPECT_TRUE(shown(typedMarker));
    ShellHarness::screenshot(&shell(), QStringLiteral("overlay-controls-typed-live"));
}

TEST_F(OverlayControlsTest, SourcesCollapseToOneLineExpandAndAreReadWithTheCard) {
    probe->showAnswer(QStringLiteral("How do you handle rota conflicts?"),
                      QStringLiteral("I publish the rota three weeks ahead."), kThreeSources,
                      false);
    h().settle();
    // The pointer is fetched once and used for later answers as well, so the card must update its
    // sources line in place and not build a new one for each answer.
    SourcesLine *line = liveSources();
    ASSERT_NE(line, nullptr);
    auto *first = line->findChild<ElidedLabel *>(QStringLiteral("answerSourcesFirst"));
    auto *more = line->findChild<QLabel *>(QStringLiteral("answerSourcesMore"));
    auto *all = line->findChild<QLabel *>(QStringLiteral("answerSourcesAll"));
    auto *toggle = line->findChild<QPushButton *>(QStringLiteral("answerSourcesToggle"));
    EXPECT_TRUE(shown(line));
    EXPECT_FALSE(line->expanded());
    // The label may show a shortened text, so the check reads the full text it was given.
    EXPECT_EQ(first->fullText(), kThreeSources[0]);
    EXPECT_EQ(more->text(), QStringLiteral("…and 2 more"));
    EXPECT_FALSE(shown(all));
    EXPECT_TRUE(shown(toggle));
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Show all sources"));
    // At the smallest size the first source is cut to leave the rest its room;
    // wider, it is whole.
    const QSize smallest = shell().size();
    // The label being narrower than its full text would be when drawn on one line is what proves
    // the cut here.
    EXPECT_LT(first->width(), first->fontMetrics().horizontalAdvance(kThreeSources[0]));
    // The count must keep at least its preferred width, so the space is taken from the first
    // source and never from the "…and 2 more" beside it.
    EXPECT_TRUE(shown(more) && more->width() >= more->sizeHint().width());
    ShellHarness::screenshot(&shell(), QStringLiteral("overlay-sources-collapsed-520"));
    shell().resize(760, 600);
    h().settle();
    EXPECT_GE(first->width(), first->fontMetrics().horizontalAdvance(kThreeSources[0]))
        << "the first source is cut with room to spare";
    // Back to the small size, because the height check below is about the narrow layout, where the
    // line is most likely to wrap.
    shell().resize(smallest);
    h().settle();
    EXPECT_LE(line->height(), first->fontMetrics().height() + toggle->sizeHint().height())
        << "collapsed, the sources take one line";
    // Read with the card whether collapsed or not.
    const QString description =
        h().find<QWidget>(QStringLiteral("liveAnswerCard"))->accessibleDescription();
    // Checking all three entries while two of them are folded away shows that the description is
    // built from the list and not from the visible labels.
    for (const QString &source : kThreeSources) EXPECT_TRUE(description.contains(source));

    toggle->click();
    h().settle();
    EXPECT_TRUE(line->expanded());
    EXPECT_TRUE(shown(all));
    // The expanded label holds one source per line, so splitting it at the line breaks must give
    // back the same three strings in the same order.
    EXPECT_EQ(all->text().split(QLatin1Char('\n')), kThreeSources);
    // The full list already begins with the first source, so its own label has to go or the source
    // would appear twice.
    EXPECT_FALSE(shown(first));
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Show fewer sources"));
    toggle->click();
    h().settle();
    EXPECT_FALSE(line->expanded());
    EXPECT_TRUE(shown(first));

    // The next answer starts collapsed; one short source needs no toggle.
    probe->showAnswer(QStringLiteral("Why retail?"), QStringLiteral("I like people."),
                      {QStringLiteral("From your resume: Store Manager")}, false);
    h().settle();
    EXPECT_FALSE(line->expanded());
    // With one source there is nothing left to count, and the text fits, so neither reason for the
    // toggle applies.
    EXPECT_FALSE(shown(more));
    EXPECT_FALSE(shown(toggle));
    // No sources, no line.
    probe->showAnswer(QStringLiteral("Why retail?"), QStringLiteral("I like people."), {}, false);
    h().settle();
    EXPECT_FALSE(shown(line));
    // For a heard answer the description is made of its sources, so it has to become empty with
    // them and not keep those of the answer before.
    EXPECT_TRUE(
        h().find<QWidget>(QStringLiteral("liveAnswerCard"))->accessibleDescription().isEmpty());
}

// The number of sources alone cannot decide whether the toggle is needed: one short source has
// none, but one that is cut must offer it.
TEST_F(OverlayControlsTest, ALongSingleSourceCanBeOpened) {
    const QString longSource = QStringLiteral(
        "From “Quarterly business review, northern region, final version.pdf”: Stock "
        "shrinkage and the loss-prevention programme across nine stores");
    probe->showAnswer(QStringLiteral("Tell me about shrinkage."), QStringLiteral("We cut it."),
                      {longSource}, false);
    h().settle();
    auto *toggle = liveSources()->findChild<QPushButton *>(QStringLiteral("answerSourcesToggle"));
    EXPECT_TRUE(shown(toggle)) << "a cut source cannot be read in full";
}

TEST_F(OverlayControlsTest, TypedExchangesAreMarkedInTheHistory) {
    // The heard exchange is added first and the typed one second, so after prepending the typed
    // one is historyCard0 and the heard one historyCard1.
    probe->addToHistory(
        {QStringLiteral("Why retail?"), QStringLiteral("I like people."), false, {}});
    probe->addToHistory({QStringLiteral("What is your notice period?"),
                         QStringLiteral("Four weeks."),
                         true,
                         {kThreeSources[0]}});
    h().settle();
    QWidget *typedCard = nullptr;
    QWidget *heardCard = nullptr;
    // Both pointers stay null unless a card of that name is found, and the assertions after the
    // loop stop the test before either is used.
    for (QWidget *card : shell().findChildren<QWidget *>()) {
        if (card->objectName() == QStringLiteral("historyCard0")) typedCard = card;
        if (card->objectName() == QStringLiteral("historyCard1")) heardCard = card;
    }
    ASSERT_NE(typedCard, nullptr);
    ASSERT_NE(heardCard, nullptr);
    auto *marker = typedCard->findChild<QLabel *>(QStringLiteral("typedMarker"));
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->text(), QStringLiteral("Typed"));
    // Visibility is asked relative to the card, so the marker's state is tested without regard to
    // whether the history around it is in view.
    EXPECT_TRUE(marker->isVisibleTo(typedCard));
    // A heard history card has no marker widget at all, unlike the live card, where the marker
    // exists and is hidden.
    EXPECT_EQ(heardCard->findChild<QLabel *>(QStringLiteral("typedMarker")), nullptr);
    EXPECT_TRUE(typedCard->accessibleDescription().contains(QStringLiteral("Typed question")));
    EXPECT_TRUE(typedCard->accessibleDescription().contains(kThreeSources[0]));
    EXPECT_TRUE(heardCard->accessibleDescription().isEmpty());
}

TEST_F(OverlayControlsTest, ControlsFitAtTheMinimumAndDefaultSizes) {
    probe->showAnswer(
        QStringLiteral("How do you handle rota conflicts between long-serving staff?"),
        QStringLiteral("I publish the rota three weeks ahead and let people swap shifts "
                       "between themselves, so I only step in when a swap leaves a gap."),
        kThreeSources, false);
    // The oldest first; the newest entry is the live card's own.
    probe->addToHistory({QStringLiteral("What is your notice period?"),
                         QStringLiteral("Four weeks, and I can start on a Monday."),
                         true,
                         {QStringLiteral("From your resume: Store Manager, 2019–present")}});
    probe->addToHistory({QStringLiteral("How do you handle rota conflicts?"),
                         QStringLiteral("I publish the rota three weeks ahead."), false,
                         kThreeSources});
    h().settle();
    // The sources are expanded and the field filled before the sizes are tried, so the layout is
    // tested with much content competing for the small window.
    liveSources()->findChild<QPushButton *>(QStringLiteral("answerSourcesToggle"))->click();
    field()->setText(QStringLiteral("What does a typical week look like?"));
    for (const QSize size : {QSize(520, 420), QSize(1040, 820)}) {
        shell().resize(size);
        h().settle();
        QWidget *card = h().find<QWidget>(QStringLiteral("overlayCard"));
        for (const char *name : {"askField", "answerNowButton", "endSessionButton", "pauseButton",
                                 "overlayLogOutButton"}) {
            auto *widget = h().find<QWidget>(QString::fromLatin1(name));
            // The widget's corner is translated into the card's coordinates and its whole
            // rectangle must lie inside. One that starts within the card but ends a pixel past its
            // edge fails.
            const QRect inCard(widget->mapTo(card, QPoint(0, 0)), widget->size());
            EXPECT_TRUE(card->rect().contains(inCard)) << name << " at " << size.width();
        }
        // A button narrower than its size hint would have its label clipped, even while its
        // rectangle still lies inside the card.
        EXPECT_GE(answerNow()->width(), answerNow()->sizeHint().width())
            << "\"Answer now\" cut at " << size.width();
        EXPECT_GE(field()->width(), 160) << "no room to type at " << size.width();
        // The controls may not take their room from the answers: the scrolling list keeps its
        // minimum height at both sizes.
        EXPECT_GE(h().find<QWidget>(QStringLiteral("overlayScroll"))->height(),
                  OverlayView::kAnswerListMinimumHeight);
        // As the candidate would: the list scrolled to the sources.
        h().find<QScrollArea>(QStringLiteral("overlayScroll"))
            ->ensureWidgetVisible(liveSources(), 0, 0);
        ShellHarness::screenshot(&shell(), QStringLiteral("overlay-controls-%1").arg(size.width()));
        // Scrolled back to the top for the second picture, so each size leaves two: for 520,
        // "overlay-controls-520" and "overlay-controls-520-top".
        h().find<QScrollArea>(QStringLiteral("overlayScroll"))->verticalScrollBar()->setValue(0);
        ShellHarness::screenshot(&shell(),
                                 QStringLiteral("overlay-controls-%1-top").arg(size.width()));
    }
}

TEST(OverlayControlsStyle, EveryColourTheControlsNameIsTheTheme) {
    // A colour the theme lacks stays in the sheet as written, and Qt drops
    // the rules from there on: the disabled "Answer now" would look enabled.
    static QStringList warnings;
    // A static list keeps its content between runs in one process, so a repeated test has to empty
    // it first.
    warnings.clear();
    // Qt takes a plain function pointer here, so the lambda cannot capture anything; that is why
    // the list it writes to is static. While it is installed, messages are collected and not
    // printed.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { warnings << text; });
    {
        // The inner scope builds and destroys the widgets while the handler is in place. The
        // parent is declared first so that it is destroyed last; otherwise it would try to delete
        // children that live on the stack.
        QWidget parent;
        AskBar bar(&parent);
        SourcesLine sources(&parent);
        // The marker is a separate heap object that is needed just for its construction; deleting
        // it also takes it off its parent.
        delete typedMarker(&parent);
    }
    // The earlier handler is restored before the check, so a failing expectation does not leave
    // later tests with this one.
    qInstallMessageHandler(previous);
    // Messages that do not mention the theme are ignored for the verdict, but the full list is
    // printed when the check fails.
    EXPECT_TRUE(warnings.filter(QStringLiteral("AppTheme")).isEmpty())
        << warnings.join(QLatin1Char('\n')).toStdString();
}
