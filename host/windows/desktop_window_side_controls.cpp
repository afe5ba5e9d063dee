// The tray item and the global shortcuts of the window side.
#include "host/windows/desktop_window_side.h"

#include "host/windows/main_window.h"

#include "protocol/desktop_audio_protocol.h"

#include <QAction>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

namespace host {

Q_LOGGING_CATEGORY(lcControls, "velquor.host")

using namespace protocol::desktop_audio;

namespace {

// A lightning bolt of our own, drawn at each size a tray may ask for so it
// stays sharp, in a warm yellow with a dark edge that reads on light and dark
// panels alike.
QIcon boltIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The bolt is laid out on a 24 by 24 grid and scaled to the pixmap, outline included. At
        // 48 the factor is 2, so the top point (13.5, 1.5) lands on (27, 3) and the 1.4 pen
        // becomes 2.8 pixels wide.
        painter.scale(size / 24.0, size / 24.0);
        QPainterPath bolt;
        bolt.moveTo(13.5, 1.5);
        bolt.lineTo(4.0, 13.5);
        bolt.lineTo(11.0, 13.5);
        bolt.lineTo(9.5, 22.5);
        bolt.lineTo(20.0, 9.5);
        bolt.lineTo(12.8, 9.5);
        bolt.closeSubpath();
        painter.setPen(
            QPen(QColor(0x3a, 0x2c, 0x00), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(QColor(0xf5, 0xc2, 0x1b));
        painter.drawPath(bolt);
        // Painting has to end before the icon takes the pixmap, which should not be shared while a
        // painter is still active on it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QWindow *handleOf(QWidget *window) {
    if (!window) return nullptr;
    // winId() is called for its side effect: it makes Qt create the native window, and before that
    // windowHandle() can be null.
    window->winId();
    return window->windowHandle();
}

}  // namespace

void DesktopWindowSide::setupStatusItem() {
    if (statusItem_) return;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qCWarning(lcControls) << "Velquor status item: the desktop has no system tray; the menu "
                                 "is not shown, the shortcut still works";
    }
    statusMenu_ = std::make_unique<QMenu>();
    statusMenu_->setObjectName(QStringLiteral("statusMenu"));
    statusMenu_->setAccessibleName(QStringLiteral("Velquor"));
    const auto addEntry = [this](const QString &title, const char *name,
                                 void (DesktopWindowSide::*action)()) {
        QAction *entry = statusMenu_->addAction(title);
        entry->setObjectName(QString::fromLatin1(name));
        connect(entry, &QAction::triggered, this, action);
    };
    addEntry(QStringLiteral("Enable Overlay Controls"), "enableOverlayControls",
             &DesktopWindowSide::enableOverlayControls);
    // "&&" is one literal ampersand; a single one would mark a mnemonic.
    addEntry(QStringLiteral("End Session && Hide"), "endSessionFromMenu",
             &DesktopWindowSide::endSessionFromMenu);
    statusMenu_->addSeparator();
    addEntry(QStringLiteral("Show Velquor"), "showApplication",
             &DesktopWindowSide::showApplication);

    // The installed icon (packaging/), so the tray, the menu and the window
    // list agree; the painted bolt where the product is not installed.
    statusItem_ = std::make_unique<QSystemTrayIcon>(
        QIcon::fromTheme(QStringLiteral("app.velquor.Velquor"), boltIcon()));
    statusItem_->setObjectName(QStringLiteral("statusItem"));
    statusItem_->setToolTip(QStringLiteral("Velquor"));
    statusItem_->setContextMenu(statusMenu_.get());
    // A left click opens the same menu, as a menu-bar item does.
    connect(statusItem_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && statusMenu_) {
                    statusMenu_->popup(QCursor::pos());
                }
            });
    statusItem_->show();
}

void DesktopWindowSide::overlayCommand(const QString &action) {
    if (QWidget *window = appWindow()) windowSystem_.setIgnoresMouseEvents(handleOf(window), false);
    emit_(overlayActionEvent(action));
}

void DesktopWindowSide::enableOverlayControls() {
    overlayCommand(name(overlay_action::kEnableControls));
}

void DesktopWindowSide::endSessionFromMenu() {
    overlayCommand(name(overlay_action::kEndSession));
}

void DesktopWindowSide::showApplication() {
    if (QWidget *window = appWindow()) windowSystem_.setIgnoresMouseEvents(handleOf(window), false);
    if (MainWindow::isOverlaySessionActive) {
        QPointer<DesktopWindowSide> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) self->restoreOverlay(QStringLiteral("status-menu"));
            },
            Qt::QueuedConnection);
        return;
    }
    // Outside a session the application lives in the main window. Should a
    // session's end never have given the view back, it comes back now: this
    // entry is the user's way back to the window whatever went wrong.
    MainWindow::showMainWindowWithView();
}

void DesktopWindowSide::setupShortcuts() {
    if (shortcutsInstalled) return;
    shortcutsInstalled = true;
    QPointer<DesktopWindowSide> self(this);
    shortcut_.install([self] {
        if (self) self->clickThroughShortcutPressed();
    });
    // The application decides whether there is anything to answer.
    answerNowShortcut_.install([self] {
        if (self) self->emit_(overlayActionEvent(name(overlay_action::kAnswerNow)));
    });
}

void DesktopWindowSide::setClickThrough(const toolkit::Value &arguments,
                                        toolkit::MethodResult result) {
    if (QWidget *window = appWindow()) {
        // A value that is not a boolean counts as false and switches click-through off.
        windowSystem_.setIgnoresMouseEvents(handleOf(window),
                                            arguments.isBool() && arguments.toBool());
    }
    result.success();
}

void DesktopWindowSide::setOverlayKeyboardFocus(const toolkit::Value &arguments,
                                                toolkit::MethodResult result) {
    // Only the overlay refuses the keyboard; the main window always takes it.
    QWidget *overlay = MainWindow::overlayPanel;
    QWindow *handle = overlay && overlay->isVisible() ? handleOf(overlay) : nullptr;
    if (!handle) {
        result.success();
        return;
    }
    if (arguments.isBool() && arguments.toBool()) {
        if (!handle->isActive()) keyboardReturnsTo_ = windowSystem_.activeWindow();
        // Set on the shown window: the widget's own flags would re-create it.
        handle->setFlag(Qt::WindowDoesNotAcceptFocus, false);
        handle->requestActivate();
    } else {
        handle->setFlag(Qt::WindowDoesNotAcceptFocus, true);
        // A click on another window has already moved the keyboard there.
        if (handle->isActive() && keyboardReturnsTo_ != 0 &&
            keyboardReturnsTo_ != handle->winId()) {
            windowSystem_.activateWindow(keyboardReturnsTo_);
        }
        keyboardReturnsTo_ = 0;
    }
    result.success();
}

void DesktopWindowSide::clickThroughShortcutPressed() {
    QWidget *window = appWindow();
    const bool wasClickThrough = window && windowSystem_.ignoresMouseEvents(handleOf(window));
    if (window) windowSystem_.setIgnoresMouseEvents(handleOf(window), !wasClickThrough);
    emit_(overlayActionEvent(wasClickThrough ? name(overlay_action::kEnableControls)
                                             : name(overlay_action::kClickThroughEnabled)));
}

}  // namespace host
