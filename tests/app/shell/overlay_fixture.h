/*
 * Builds a session overlay that tests can drive and reads it back through its widgets. SetUp gives
 * the test its own configuration folder, scripts the backend's replies, builds the harness on the
 * shared clock and backend, and only then starts the session, so each layer finds the one below it
 * ready. The free functions look widgets up by object name on every call, so they show the overlay
 * as it stands at that moment. Tests feed the engine directly and settle the harness before
 * reading anything.
 */
#pragma once

// A running session's overlay over a started engine (loopback backend, fake
// capture host, virtual clock), with helpers that read its cards.

#include "shell_fixture.h"

#include "src/screens/answer_text_view.h"
#include "src/screens/overlay_widgets.h"
#include "support/loopback_backend.h"
#include "support/virtual_clock.h"

#include <QFrame>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

// The history cards as shown, newest first: each one's object name carries its place.
inline QList<QWidget *> historyCards(DesktopShell &shell) {
    // Anchored at both ends, so a child whose name merely starts with historyCard is not taken for
    // a card.
    static const QRegularExpression pattern(QStringLiteral("^historyCard(\\d+)$"));
    QList<std::pair<int, QWidget *>> numbered;
    for (QFrame *frame : shell.findChildren<QFrame *>()) {
        const QRegularExpressionMatch match = pattern.match(frame->objectName());
        if (match.hasMatch()) numbered.append({match.captured(1).toInt(), frame});
    }
    // findChildren returns cards in the order of the object tree, not of their place. Sorting by
    // the parsed number also puts 10 after 9, which sorting by name would not.
    std::sort(numbered.begin(), numbered.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<QWidget *> cards;
    for (const auto &[place, card] : numbered) cards << card;
    return cards;
}

inline QStringList cardCaptions(DesktopShell &shell) {
    QStringList captions;
    // The cast is unchecked: it holds as long as only HistoryCard frames carry a numbered
    // historyCard name.
    for (QWidget *card : historyCards(shell))
        captions << static_cast<HistoryCard *>(card)->caption->accessibleName();
    return captions;
}

inline QString liveAnswerText(DesktopShell &shell) {
    // The view is not checked for null, so the overlay must already be built when this is called.
    return shell.findChild<AnswerTextView *>(QStringLiteral("liveAnswer"))->text();
}

inline QList<bool> reportButtonsShown(DesktopShell &shell) {
    QList<bool> shown;
    // One entry per card, in the order of historyCards, so index 0 belongs to the newest answer.
    // isVisibleTo(card) leaves out whether the card itself is on screen.
    for (QWidget *card : historyCards(shell))
        shown << card->findChild<QPushButton *>(QStringLiteral("reportAnswerButton"))
                     ->isVisibleTo(card);
    return shown;
}

inline bool liveCardShown(DesktopShell &shell) {
    // Asked relative to the overlay's face, so a hidden ancestor further up does not make the live
    // card count as hidden.
    return shell.findChild<QWidget *>(QStringLiteral("liveAnswerCard"))
        ->isVisibleTo(shell.findChild<QWidget *>(QStringLiteral("overlayFace")));
}

class OverlayPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reading size is remembered in the user's configuration folder:
        // each test starts from a folder of its own.
        ASSERT_TRUE(config.isValid());
        // Null when the variable is unset, which TearDown tells apart from set but empty.
        previousConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        ASSERT_TRUE(backend.start());
        backend.acceptWebSockets(QStringLiteral("/api/companion/stt"));
        backend.acceptWebSockets(QStringLiteral("/api/live/"));
        // The replies are in place before the harness exists, so requests made while the shell
        // opens already find an answer.
        backend.setDefault("GET", QStringLiteral("/api/billing/wallet"),
                           testsupport::ScriptedReply::json(
                               200, toolkit::ValueMap{{QStringLiteral("balanceSeconds"), 1800}}));
        backend.setDefault("GET", QStringLiteral("/api/privacy/status"),
                           testsupport::ScriptedReply::json(
                               200, toolkit::ValueMap{{QStringLiteral("current"), true}}));
        backend.setDefault(
            "POST", QStringLiteral("/api/session/start"),
            testsupport::ScriptedReply::json(
                200, toolkit::ValueMap{{QStringLiteral("status"), QStringLiteral("active")}}));
        backend.setDefault(
            "POST", QStringLiteral("/api/session/pause"),
            testsupport::ScriptedReply::json(
                200, toolkit::ValueMap{
                         {QStringLiteral("usage"),
                          toolkit::ValueMap{{QStringLiteral("status"), QStringLiteral("paused")},
                                            {QStringLiteral("balanceSeconds"), 1500},
                                            {QStringLiteral("sessionConsumedSeconds"), 300}}}}));
        backend.setDefault(
            "POST", QStringLiteral("/api/session/end"),
            testsupport::ScriptedReply::json(200, toolkit::ValueMap{{QStringLiteral("ok"), true}}));
        backend.setDefault(
            "POST", QStringLiteral("/api/feedback/ai"),
            testsupport::ScriptedReply::json(200, toolkit::ValueMap{{QStringLiteral("ok"), true}}));
        harness.emplace(clock, backend.apiBase(), QStringLiteral("token-1"));
        h().open(QSize(520, 420));
        // A running session as the start sequence leaves it.
        testsupport::await(model().engine().start(QString(), QStringLiteral("sess_abcdef"),
                                                  QStringLiteral("token-1"),
                                                  QStringLiteral("en-US")));
        // The engine is started first and awaited; the model then enters the session under the
        // same id.
        model().enterRunningSession(QStringLiteral("sess_abcdef"));
        h().settle();
    }
    void TearDown() override {
        // The harness goes while the test's own folder is still configured, so nothing it does on
        // the way out can reach the user's real one.
        harness.reset();
        if (previousConfigHome.isNull()) {
            qunsetenv("XDG_CONFIG_HOME");
        } else {
            qputenv("XDG_CONFIG_HOME", previousConfigHome);
        }
    }

    shelltest::ShellHarness &h() { return *harness; }
    DesktopShell &shell() { return *harness->shell; }
    InterviewSessionModel &model() { return harness->model(); }
    // Answers "Question 1?" to "Question <count>?", then the interviewer
    // moves on, so every answer is in the history.
    void answerMany(int count) {
        for (int n = 1; n <= count; ++n)
            model().engine().onAnswer(QStringLiteral("Question %1?").arg(n),
                                      QStringLiteral("Answer %1.").arg(n));
        // Words that do not continue the last question push its answer out of the live card and
        // into the history.
        model().engine().onInterviewerText(QStringLiteral("unrelated words"));
        h().settle();
    }
    // Leaves the answer in the live card, unlike answerMany, which ends by moving on.
    void answer(const QString &question, const QString &text) {
        model().engine().onAnswer(question, text);
        h().settle();
    }

    // Members are destroyed in reverse order. The harness is built on the clock and the backend,
    // so it stays declared after both.
    QTemporaryDir config;
    QByteArray previousConfigHome;
    testsupport::VirtualClock clock;
    testsupport::LoopbackBackend backend;
    std::optional<shelltest::ShellHarness> harness;
};
