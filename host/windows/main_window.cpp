#include "main_window.h"

#include "host/windows/overlay_geometry.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLoggingCategory>
#include <QScreen>
#include <QWindow>

namespace host {

Q_LOGGING_CATEGORY(lcMainWindow, "velquor.host")

namespace {

// The one raw occlusion bit the report carries: the window has pixels on
// screen. X11 tells us exposure, not how much of the window is covered.
constexpr unsigned kOcclusionVisible = 1u << 1;

QList<QRectF> visibleFrames() {
    QList<QRectF> frames;
    for (QScreen *screen : QGuiApplication::screens()) frames.append(screen->availableGeometry());
    return frames;
}

QString yesNo(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

MainWindow::MainWindow(QWidget *view, WindowSystem &windowSystem) : windowSystem_(windowSystem) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Velquor"));
    setAccessibleName(QStringLiteral("Velquor"));
    setMinimumSize(520, 420);
    // Roomy enough for the sign-in and setup screens side by side, within
    // the screen with some desktop left around it.
    QSize size(1200, 820);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        size = size.boundedTo(screen->availableGeometry().size() - QSize(80, 80));
    }
    resize(size.expandedTo(minimumSize()));
    if (view) setCentralWidget(view);
    sharedWindow = this;
    hostController = view;
}

// A QMainWindow deletes its central widget along with its other children, so the view is released
// first. During a session it sits in the panel and the check skips this.
MainWindow::~MainWindow() {
    // The view belongs to the engine, which outlives this window.
    if (hostController && centralWidget() == hostController) takeCentralWidget();
}

void MainWindow::bringToFront() {
    // Shows a hidden window and also undoes a minimised state, which raise() alone would not.
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent *event) {
    // Closing the window is quitting the program, except while the overlay
    // carries a session: then the window is only put away.
    event->accept();
    if (!isOverlaySessionActive) QCoreApplication::quit();
}

WindowHints MainWindow::overlayHints() {
    return WindowHints{.above = true, .allWorkspaces = true, .skipTaskbarAndPager = true};
}

void MainWindow::presentNativeOverlay() {
    if (!sharedWindow || !hostController) return;
    // Has to be set before the closing call to restoreOverlayVisibility(), which would otherwise
    // report an inactive session and do nothing.
    isOverlaySessionActive = true;
    if (!overlayPanel) overlayPanel = new OverlayPanel();
    OverlayPanel *panel = overlayPanel;
    // On a repeated call the view is already in the panel, so neither this nor setContent()
    // changes anything, though the panel is centred again.
    if (sharedWindow->centralWidget() == hostController) sharedWindow->takeCentralWidget();
    panel->setContent(hostController);
    if (!overlayDragView) overlayDragView = new OverlayDragView(panel);
    overlayDragView->setGeometry(0, 0, panel->width(), int(overlay_geometry::kDragStripHeight));
    overlayDragView->show();
    overlayDragView->raise();

    // Centred on the screen the main window was on.
    QScreen *screen =
        sharedWindow->screen() ? sharedWindow->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame = panel->geometry();
        frame.moveCenter(screen->availableGeometry().center());
        panel->move(frame.topLeft());
    }
    // The window manager reads these when it maps the window, and forgets
    // them when the window is hidden: set them before every show.
    panel->winId();
    // The hints need a window handle, which the winId() call brings into being.
    sharedWindow->windowSystem_.applyHints(panel->windowHandle(), overlayHints());
    panel->show();
    panel->raise();
    sharedWindow->hide();
    restoreOverlayVisibility(QStringLiteral("session-start"));
}

void MainWindow::dismissNativeOverlay() {
    if (!sharedWindow || !hostController || !overlayPanel) return;
    qCInfo(lcMainWindow).noquote()
        << QStringLiteral("Velquor overlay explicitly hidden reason=session-end frame=%1")
               .arg(overlay_geometry::frameString(overlayPanel->geometry()));
    showMainWindowWithView();
}

void MainWindow::showMainWindowWithView() {
    if (!sharedWindow || !hostController) return;
    if (sharedWindow->centralWidget() != hostController) {
        QWidget *view = hostController;
        if (overlayPanel && overlayPanel->content() == view) overlayPanel->takeContent();
        sharedWindow->setCentralWidget(view);
        view->show();
    }
    if (overlayPanel) overlayPanel->hide();
    sharedWindow->bringToFront();
    isOverlaySessionActive = false;
}

toolkit::ValueMap MainWindow::restoreOverlayVisibility(const QString &reason) {
    // Outside a session the report holds just reason and active, so a reader must check active
    // before using the other keys.
    if (!isOverlaySessionActive || !overlayPanel) {
        return toolkit::ValueMap{{QStringLiteral("reason"), reason},
                                 {QStringLiteral("active"), false}};
    }
    OverlayPanel *panel = overlayPanel;
    const QList<QRectF> frames = visibleFrames();
    // Both answers are taken before anything is moved or shown: they describe the overlay as it
    // was found, while frame in the report is the result.
    const bool wasOnScreen = overlay_geometry::isOnScreen(panel->geometry(), frames);
    const bool wasVisible = panel->isVisible();
    bool repositioned = false;
    if (!wasOnScreen) {
        QScreen *screen = panel->screen();
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (!screen && !QGuiApplication::screens().isEmpty())
            screen = QGuiApplication::screens().first();
        if (screen) {
            panel->setGeometry(
                overlay_geometry::centredFrame(panel->geometry(), screen->availableGeometry())
                    .toRect());
            repositioned = true;
        }
    }
    // A minimised overlay is this platform's hidden application.
    if (panel->isMinimized()) panel->showNormal();
    if (!panel->isVisible()) {
        panel->winId();
        if (sharedWindow)
            sharedWindow->windowSystem_.applyHints(panel->windowHandle(), overlayHints());
        panel->show();
    }
    panel->raise();

    const QString frame = overlay_geometry::frameString(panel->geometry());
    // Gives 2 when exposed and 0 otherwise. Exposure arrives as an event, so it can still be 0
    // right after show().
    const unsigned occlusion =
        panel->windowHandle() && panel->windowHandle()->isExposed() ? kOcclusionVisible : 0;
    qCInfo(lcMainWindow).noquote()
        << QStringLiteral(
               "Velquor overlay restore reason=%1 visible=%2 onScreen=%3 repositioned=%4 "
               "frame=%5 occlusion=%6")
               .arg(reason, yesNo(wasVisible), yesNo(wasOnScreen), yesNo(repositioned), frame)
               .arg(occlusion);
    return toolkit::ValueMap{
        {QStringLiteral("reason"), reason},
        {QStringLiteral("active"), true},
        {QStringLiteral("wasVisible"), wasVisible},
        {QStringLiteral("wasOnScreen"), wasOnScreen},
        {QStringLiteral("repositioned"), repositioned},
        {QStringLiteral("frame"), frame},
        {QStringLiteral("occlusionState"), occlusion},
        {QStringLiteral("screenCount"), static_cast<int>(QGuiApplication::screens().size())},
    };
}

}  // namespace host
