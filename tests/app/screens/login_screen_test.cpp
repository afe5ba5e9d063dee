#include "screen_capture.h"
#include "screen_fixtures.h"

#include "src/auth/auth_controller.h"
#include "src/screens/login_screen.h"
#include "src/services/app_error.h"
#include "src/theme/app_theme.h"
#include "src/theme/progress_spinner.h"
#include "support/accessibility_walk.h"

#include <QFontMetrics>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace screentest;
using testsupport::pumpUntil;

const QString kGoogle = QStringLiteral("Continue with Google");
const QString kCancel = QStringLiteral("Cancel sign-in");

// Members are destroyed from the bottom up, so root takes its child screen with it before the
// controller and then the repository go. Keep that order, since the screen uses the controller and
// the controller the repository.
class LoginScreenTest : public ::testing::Test {
protected:
    void build(int width = 1100, int height = 780) {
        root.resize(width, height);
        AppTheme::light().apply(&root);
        screen = new LoginScreen(auth, &root);
        screen->resize(root.size());
        root.show();
        ASSERT_TRUE(pumpUntil([this] { return screen->isVisible(); }));
    }
    QAbstractButton *google() { return findByName<QAbstractButton>(screen, kGoogle); }
    // Empty stands for a hidden label too, so comparing with QString() means that no error is
    // showing.
    QString error() {
        auto *label = screen->findChild<QLabel *>("signInError");
        return label->isVisibleTo(screen) ? label->text() : QString();
    }
    bool idle() { return !screen->busy() && google()->isEnabled() && !shows(screen, kCancel); }

    ScriptedAuthRepository repository;
    AuthController auth{repository};
    QWidget root;
    LoginScreen *screen = nullptr;
};

TEST_F(LoginScreenTest, BusyShowsCancelInsteadOfASpinnerAndIgnoresASecondPress) {
    build();
    EXPECT_TRUE(idle());
    EXPECT_EQ(error(), QString());
    testsupport::saveScreen(root, "login_idle");

    press(screen, kGoogle);
    // The repository counts an attempt before it parks, so once there is a waiter signIns is
    // already 1.
    ASSERT_TRUE(pumpUntil([this] { return repository.signInGate.hasWaiters(); }));
    EXPECT_TRUE(screen->busy());
    EXPECT_FALSE(google()->isEnabled());
    EXPECT_TRUE(shows(screen, kCancel));
    for (auto *spinner : screen->findChildren<ProgressSpinner *>())
        EXPECT_FALSE(spinner->isVisibleTo(screen));
    testsupport::saveScreen(root, "login_busy");

    // The disabled button does nothing, and a press that gets through anyway
    // (a double click racing the repaint) starts no second attempt.
    QTest::mouseClick(google(), Qt::LeftButton);
    // This wait can end only if the second call is turned away: a real second attempt would park
    // at the gate, which is released further down, and signIns would be 2.
    testsupport::await(screen->_run([this] { return auth.signInWithGoogle(); }));
    EXPECT_EQ(repository.signIns, 1);

    // Success: the controller turns authenticated; the screen leaves that
    // to the gate and just stops being busy.
    repository.signInGate.release();
    ASSERT_TRUE(pumpUntil([this] { return auth.status() == AuthStatus::authenticated; }));
    EXPECT_TRUE(pumpUntil([this] { return !screen->busy(); }));
    EXPECT_EQ(error(), QString());
}

TEST_F(LoginScreenTest, CancelEndsIdleWithoutTextAndTheNextPressStartsAFreshAttempt) {
    build();
    press(screen, kGoogle);
    ASSERT_TRUE(pumpUntil([this] { return repository.signInGate.hasWaiters(); }));
    press(screen, kCancel);
    // Cancelling sets the flag and opens the gate, so the attempt ends in an AuthException with
    // its own text. Unlike other AuthException texts, that one must not reach the label.
    ASSERT_TRUE(pumpUntil([this] { return idle(); }));
    EXPECT_TRUE(repository.cancelled);
    EXPECT_EQ(error(), QString());
    EXPECT_EQ(auth.status(), AuthStatus::loading);  // untouched by a failed attempt

    press(screen, kGoogle);
    ASSERT_TRUE(pumpUntil([this] { return repository.signInGate.hasWaiters(); }));
    EXPECT_EQ(repository.signIns, 2);
    EXPECT_TRUE(screen->busy());
    repository.signInGate.release();
    ASSERT_TRUE(pumpUntil([this] { return auth.status() == AuthStatus::authenticated; }));
}

TEST_F(LoginScreenTest, FailuresShowTheirOwnTextOrTheGenericOneAndTheNextPressClearsIt) {
    const QString generic = QStringLiteral("Sign-in could not be completed. Please try again.");
    // An AuthException is shown word for word. The other exception types here fall back to the
    // generic sentence, so "boom" must not appear.
    const struct {
        const char *name;
        std::exception_ptr failure;
        QString shown;
    } cases[] = {
        {"expired", std::make_exception_ptr(AuthException("Sign-in expired. Please try again.")),
         QStringLiteral("Sign-in expired. Please try again.")},
        {"browser",
         std::make_exception_ptr(AuthException("Could not open your browser for Google sign-in.")),
         QStringLiteral("Could not open your browser for Google sign-in.")},
        {"server text", std::make_exception_ptr(AuthException("Unknown sign-in request.")),
         QStringLiteral("Unknown sign-in request.")},
        {"time-out",
         std::make_exception_ptr(AppError(AppError::Kind::Timeout, "The request timed out.")),
         generic},
        {"anything else", std::make_exception_ptr(std::runtime_error("boom")), generic},
    };
    build();
    // The same screen serves all cases, so from the second one on each press starts with the
    // previous error showing.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        press(screen, kGoogle);
        ASSERT_TRUE(pumpUntil([this] { return repository.signInGate.hasWaiters(); }));
        // Pressing again cleared the previous error while the attempt runs.
        EXPECT_EQ(error(), QString());
        // The failure can be set only once the attempt is parked, since signInWithGoogle() clears
        // signInFailure when it starts.
        repository.failSignIn(c.failure);
        ASSERT_TRUE(pumpUntil([this] { return !screen->busy(); }));
        EXPECT_EQ(error(), c.shown);
        EXPECT_TRUE(google()->isEnabled());
        EXPECT_TRUE(shows(screen, c.shown));  // the error is announced by its text
    }
    testsupport::saveScreen(root, "login_error");
}

TEST_F(LoginScreenTest, TheScreenGoingAwayDuringAnAttemptIsHarmless) {
    build();
    press(screen, kGoogle);
    ASSERT_TRUE(pumpUntil([this] { return repository.signInGate.hasWaiters(); }));
    // Deleting the child also takes it out of root, so root does not delete it again. The attempt
    // is still parked and resumes below without its screen.
    delete screen;
    repository.failSignIn(std::make_exception_ptr(AuthException("Sign-in expired.")));
    testsupport::drainEvents();
    EXPECT_EQ(auth.status(), AuthStatus::loading);
}

TEST_F(LoginScreenTest, TheLayoutStacksBelow900Wide) {
    const struct {
        int width;
        bool compact;
        const char *picture;
    } cases[] = {{899, true, "login_compact_899"},
                 {900, false, "login_wide_900"},
                 {420, true, "login_compact_420"},
                 {960, false, "login_wide_960"},
                 {1500, false, "login_wide_1500"}};
    build();
    auto *hero = screen->findChild<QWidget *>("heroVisual");
    auto *card = screen->findChild<QWidget *>("authCard");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        root.resize(c.width, 760);
        screen->resize(root.size());
        // Going from 960 to 1500 leaves compact() unchanged, so this wait can end at once;
        // draining the events afterwards lets the layout catch up before anything is measured.
        ASSERT_TRUE(pumpUntil([&] { return screen->compact() == c.compact; }));
        testsupport::drainEvents();
        EXPECT_EQ(hero->isVisibleTo(screen), !c.compact);
        if (c.compact) {
            EXPECT_GT(card->width(), 300);
        } else {
            EXPECT_EQ(card->width(), 410);
        }
        // Nothing of the card is cut off sideways, and the main area (at most
        // 1160 wide) stays centred.
        const QRect inScreen(card->mapTo(screen, QPoint(0, 0)), card->size());
        EXPECT_GE(inScreen.left(), 0);
        EXPECT_LE(inScreen.right(), screen->width());
        auto *main = screen->findChild<QWidget *>("loginMain");
        const QRect area(main->mapTo(screen, QPoint(0, 0)), main->size());
        EXPECT_LE(area.width(), 1160);
        // Integer halves differ slightly: an area 1160 wide centred in 1500 spans 170 to 1329, so
        // its centre is 749 against 750. The tolerance of 12 covers this.
        EXPECT_NEAR(area.center().x(), screen->width() / 2, 12);
        // The headline keeps its two lines whole at every width.
        auto *headline = screen->findChild<QLabel *>("heroHeadline");
        // Whole division ignores spare pixels: with a line spacing of 40, heights from 80 to 119
        // count as two lines.
        EXPECT_EQ(headline->height() / QFontMetrics(headline->font()).lineSpacing(), 2);
        testsupport::saveScreen(root, c.picture);
    }
}

}  // namespace

TEST_F(LoginScreenTest, ScreenReaderHearsEachNameOnce) {
    build();
    const auto nodes = testsupport::accessibleTree(&root);
    EXPECT_EQ(testsupport::namesAnnouncedTwice(nodes), QStringList());
    QStringList names;
    for (const auto &node : nodes) names << node.name;
    EXPECT_TRUE(names.contains(kGoogle));
}
