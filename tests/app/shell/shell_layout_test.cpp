// Layout of the signed-in screen's layers at the window's smallest and default
// sizes: the account panel over its scrim and the consent dialog. Pictures of
// each land under build/screens/ when VELQUOR_SCREENSHOTS is set.

#include "shell_fixture.h"

#include "support/loopback_backend.h"
#include "support/virtual_clock.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

using shelltest::openDialog;
using shelltest::ShellHarness;
using testsupport::FakeFilePicker;
using testsupport::LoopbackBackend;
using testsupport::ScriptedReply;
using toolkit::ValueMap;

namespace {

struct WindowSize {
    const char *name;
    QSize size;
};
// The main window's minimum and the size it opens at.
const WindowSize kWindowSizes[] = {{"smallest", {520, 420}}, {"default", {1200, 820}}};

// The rectangle of `widget` in the coordinates of `root`.
QRect rectIn(const QWidget *widget, const QWidget *root) {
    return {widget->mapTo(root, QPoint(0, 0)), widget->size()};
}

class ShellLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(backend.start());
        // No consent yet: Start asks for it first.
        shelltest::scriptStartupLoads(backend, 1800, false);
        harness.emplace(clock, backend.apiBase(), QStringLiteral("token-1"));
    }
    void TearDown() override { harness.reset(); }

    ShellHarness &h() { return *harness; }

    testsupport::VirtualClock clock;
    LoopbackBackend backend;
    QTemporaryDir dir;
    std::optional<ShellHarness> harness;
};

}  // namespace

TEST_F(ShellLayoutTest, AccountPanelIsOpaqueOverItsScrimAndFitsTheWindow) {
    for (const WindowSize &window : kWindowSizes) {
        SCOPED_TRACE(window.name);
        DesktopShell &shell = h().open(window.size);
        auto *panel = h().find<QWidget>(QStringLiteral("accountPanel"));
        auto *scrim = h().find<QWidget>(QStringLiteral("accountScrim"));
        h().click(QStringLiteral("accountButton"));
        ASSERT_TRUE(h().waitFor(
            [&] { return panel->isVisible() && panel->geometry().right() == shell.width() - 1; }));
        EXPECT_TRUE(scrim->isVisible());
        EXPECT_EQ(scrim->geometry(), shell.rect());
        ShellHarness::screenshot(&shell, QStringLiteral("account-panel-%1").arg(window.name));

        // No entry is squeezed, and each one, Log out at the bottom included,
        // is whole inside the panel once scrolled to.
        auto *entries = panel->findChild<QScrollArea *>();
        ASSERT_NE(entries, nullptr);
        for (auto *button : panel->findChildren<QAbstractButton *>()) {
            const std::string name = button->accessibleName().toStdString();
            EXPECT_GE(button->height(), button->minimumSizeHint().height()) << name;
            entries->ensureWidgetVisible(button, 0, 0);
            h().settle();
            EXPECT_TRUE(panel->rect().contains(rectIn(button, panel))) << name;
        }
        entries->verticalScrollBar()->setValue(0);

        // Nothing of the setup screen reads through: the panel looks the same
        // whatever lies below it, while the scrim only dims what it covers.
        const QRect panelArea = panel->geometry();
        const QRect dimmedArea(0, 0, panelArea.left(), shell.height());
        const QImage over = shell.grab().toImage();
        h().find<QWidget>(QStringLiteral("setupCard"))->hide();
        h().settle();
        const QImage overNothing = shell.grab().toImage();
        EXPECT_EQ(over.copy(panelArea), overNothing.copy(panelArea));
        EXPECT_NE(over.copy(dimmedArea), overNothing.copy(dimmedArea));
        h().find<QWidget>(QStringLiteral("setupCard"))->show();

        // A press on the scrim closes the panel.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5),
                          scrim->mapToGlobal(QPointF(5, 5)), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(scrim, &press);
        EXPECT_TRUE(h().waitFor([&] { return !panel->isVisible(); }));
        EXPECT_FALSE(scrim->isVisible());
        h().close();
    }
}

TEST_F(ShellLayoutTest, ConsentDialogSitsTightOverItsButtonsAndScrollsWhenShort) {
    // A band of more than this between the agreement and the buttons reads as
    // a gap in the dialog.
    constexpr int kMostSpaceAboveButtons = 40;
    h().open();
    QFile resume(dir.filePath(QStringLiteral("cv.docx")));
    ASSERT_TRUE(resume.open(QIODevice::WriteOnly));
    resume.close();
    h().picker.choose({FakeFilePicker::local(resume.fileName())});
    h().click(QStringLiteral("resumeButton"));
    ASSERT_TRUE(h().waitFor([&] { return h().model().hasResume(); }));
    h().click(QStringLiteral("startButton"));
    QDialog *dialog = nullptr;
    ASSERT_TRUE(h().waitFor([&] { return (dialog = openDialog("consentDialog")) != nullptr; }));

    auto *checkbox = dialog->findChild<QWidget *>(QStringLiteral("consentCheckbox"));
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    auto *scroll = dialog->findChild<QScrollArea *>();
    ASSERT_TRUE(checkbox && buttons && scroll);
    QWidget *agreement = checkbox->parentWidget()->findChildren<QLabel *>().last();
    ASSERT_EQ(agreement->accessibleName(), checkbox->accessibleName());

    const WindowSize sizes[] = {{"smallest", dialog->minimumSizeHint()},
                                {"default", dialog->size()}};
    for (const WindowSize &size : sizes) {
        SCOPED_TRACE(size.name);
        dialog->resize(size.size);
        h().settle();
        ShellHarness::screenshot(dialog, QStringLiteral("consent-dialog-%1").arg(size.name));
        const QRect actions = rectIn(buttons, dialog);
        EXPECT_TRUE(dialog->rect().contains(actions)) << "the buttons are whole";
        const bool scrolls = scroll->verticalScrollBar()->maximum() > 0;
        if (QString::fromLatin1(size.name) == QLatin1String("default")) {
            EXPECT_FALSE(scrolls) << "the explanation fits the dialog it opened";
            const int band = actions.top() - rectIn(agreement, dialog).bottom();
            EXPECT_LE(band, kMostSpaceAboveButtons);
        } else {
            EXPECT_TRUE(scrolls || dialog->height() == sizes[1].size.height())
                << "a shorter dialog scrolls its explanation";
        }
    }
    dialog->findChild<QAbstractButton *>(QStringLiteral("consentCancel"))->click();
    ASSERT_TRUE(h().waitFor([&] { return openDialog("consentDialog") == nullptr; }));
}
