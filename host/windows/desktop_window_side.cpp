#include "desktop_window_side.h"

#include "host/windows/main_window.h"
#include "host/windows/overlay_geometry.h"
#include "host/windows/overlay_panel.h"

#include "protocol/desktop_audio_protocol.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QWindow>

namespace host {

Q_LOGGING_CATEGORY(lcWindowSide, "velquor.host")

using toolkit::MethodResult;
using toolkit::Value;
using toolkit::ValueMap;

namespace {

QWindow *handleOf(QWidget *window) {
    if (!window) return nullptr;
    // Called for its side effect: winId() creates the native window if there is none yet. Without
    // it windowHandle() could be null for a widget that was never shown.
    window->winId();
    return window->windowHandle();
}

// Tries the window's own screen, then the primary screen, then the caller's fallback, and last a
// fixed frame, so the callers have a rectangle to lay out in even with no screen attached. The
// window must not be null.
QRectF visibleFrameOf(QWidget *window, const std::optional<QRectF> &fallback) {
    QScreen *screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) return screen->availableGeometry();
    return fallback.value_or(overlay_geometry::kFallbackVisibleFrame);
}

// The overlay floats above the meeting on every workspace. The main window
// stays an ordinary window: kept above everything it would hide other
// programs' dialogs, and on X11 no level keeps a window out of a capture.
void keepAboveEverywhere(WindowSystem &windowSystem, QWidget *window) {
    if (qobject_cast<OverlayPanel *>(window)) {
        windowSystem.applyHints(handleOf(window),
                                WindowHints{.above = true, .allWorkspaces = true});
    }
}

}  // namespace

DesktopWindowSide::DesktopWindowSide(WindowSystem &windowSystem, GlobalShortcut &shortcut,
                                     GlobalShortcut &answerNowShortcut, toolkit::Clock &clock,
                                     Emit emit, QObject *parent)
    : QObject(parent),
      windowSystem_(windowSystem),
      shortcut_(shortcut),
      answerNowShortcut_(answerNowShortcut),
      clock_(clock),
      emit_(std::move(emit)) {}

DesktopWindowSide::~DesktopWindowSide() {
    // The members are destroyed before the QObject base drops its connections. Cutting them here
    // keeps a late signal from running a lambda on a half-destroyed object.
    for (auto &observers : {&overlayLifecycleObservers, &overlayVisibilityObservers,
                            &primaryWindowProtectionObservers}) {
        for (const auto &connection : *observers) QObject::disconnect(connection);
    }
}

void DesktopWindowSide::setUp() {
    setupStatusItem();
    setupShortcuts();
    installPrimaryWindowProtectionObservers();
    schedulePrimaryWindowProtection();
}

QWidget *DesktopWindowSide::appWindow() const {
    if (MainWindow::overlayPanel) return MainWindow::overlayPanel;
    if (MainWindow::sharedWindow) return MainWindow::sharedWindow;
    return nullptr;
}

void DesktopWindowSide::emitDiagnostic(ValueMap entries) {
    emit_(protocol::desktop_audio::diagnosticEvent(entries));
}

// No X11 or Wayland call keeps a window out of another program's capture:
// each place that would protect a window says so in a diagnostic instead.
void DesktopWindowSide::reportWindowProtection() {
    emitDiagnostic(
        {{QStringLiteral("windowProtection"), QStringLiteral("private_api_unavailable")}});
}

void DesktopWindowSide::reapplyWindowProtection() {
    QWidget *window = appWindow();
    if (!window) return;
    keepAboveEverywhere(windowSystem_, window);
    reportWindowProtection();
    emitDiagnostic({
        {QStringLiteral("overlayWindowNumber"), static_cast<qint64>(window->winId())},
        {QStringLiteral("overlayWindowClass"),
         QString::fromLatin1(window->metaObject()->className())},
        {QStringLiteral("overlayIsPanel"), qobject_cast<OverlayPanel *>(window) != nullptr},
        {QStringLiteral("overlaySharingType"), kSharingTypeReadOnly},
    });
}

void DesktopWindowSide::applyPrimaryWindowProtection() {
    MainWindow *window = MainWindow::sharedWindow;
    if (!window) return;
    reportWindowProtection();
    emitDiagnostic({{QStringLiteral("primaryWindowNumber"), static_cast<qint64>(window->winId())},
                    {QStringLiteral("primaryWindowProtection"), QStringLiteral("enabled")}});
}

void DesktopWindowSide::schedulePrimaryProtection() {
    // Several triggers in one turn, such as an activation together with a visibility change, lead
    // to a single application.
    if (primaryProtectionPending_) return;
    primaryProtectionPending_ = true;
    QPointer<DesktopWindowSide> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            // Cleared before the work, so a change that the work itself sets off can queue another
            // round and is not lost.
            self->primaryProtectionPending_ = false;
            self->applyPrimaryWindowProtection();
        },
        Qt::QueuedConnection);
}

void DesktopWindowSide::installPrimaryWindowProtectionObservers() {
    // Drops what an earlier call attached, so running this again does not make each change fire
    // twice.
    for (const auto &connection : primaryWindowProtectionObservers) QObject::disconnect(connection);
    primaryWindowProtectionObservers.clear();
    if (primaryProtectionWindow_) primaryProtectionWindow_->removeEventFilter(this);
    primaryProtectionWindow_ = MainWindow::sharedWindow.data();
    if (QWidget *window = primaryProtectionWindow_) {
        // Activation comes through the event filter; screen and visibility
        // changes from the native window.
        window->installEventFilter(this);
        if (QWindow *handle = handleOf(window)) {
            primaryWindowProtectionObservers.push_back(connect(
                handle, &QWindow::screenChanged, this, [this] { schedulePrimaryProtection(); }));
            primaryWindowProtectionObservers.push_back(
                connect(handle, &QWindow::visibilityChanged, this,
                        [this] { schedulePrimaryProtection(); }));
        }
    }
    // Connected even without a main window. applyPrimaryWindowProtection looks the window up when
    // it runs, so application activation also covers one created later.
    primaryWindowProtectionObservers.push_back(connect(qGuiApp,
                                                       &QGuiApplication::applicationStateChanged,
                                                       this, [this](Qt::ApplicationState state) {
                                                           if (state == Qt::ApplicationActive)
                                                               schedulePrimaryProtection();
                                                       }));
}

void DesktopWindowSide::schedulePrimaryWindowProtection() {
    // Again once the window manager has mapped and placed the window.
    for (const auto delay : {0, 200, 1000}) {
        QPointer<DesktopWindowSide> self(this);
        // The timers are kept in scheduledProtection_ so that they stay owned until they fire. A
        // pass that finds no main window does nothing.
        scheduledProtection_.push_back(clock_.singleShot(toolkit::Milliseconds(delay), [self] {
            if (self) self->applyPrimaryWindowProtection();
        }));
    }
}

void DesktopWindowSide::showOverlay(MethodResult result) {
    MainWindow::presentNativeOverlay();
    QPointer<DesktopWindowSide> self(this);
    // Layout waits for a later turn, after the overlay has been presented, and the reply is sent
    // only once layout and protection have been applied. The caller can therefore take success as
    // the sign that the overlay is in place.
    QMetaObject::invokeMethod(
        this,
        [self, result] {
            if (self) {
                self->configureWindow(true);
                self->reapplyWindowProtection();
            }
            result.success();
        },
        Qt::QueuedConnection);
}

void DesktopWindowSide::hideOverlay(MethodResult result) {
    // Must come before the dismissal, while appWindow() still finds the window that overlay mode
    // changed. Afterwards it could return the main window, which would then be given the overlay's
    // saved frame.
    configureWindow(false);
    MainWindow::dismissNativeOverlay();
    QPointer<DesktopWindowSide> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, result] {
            if (self) self->applyPrimaryWindowProtection();
            result.success();
        },
        Qt::QueuedConnection);
}

void DesktopWindowSide::configureWindow(bool overlay) {
    QWidget *window = appWindow();
    if (!window) return;
    if (overlay) {
        if (!normalWindowFrame) {
            normalWindowFrame = QRectF(window->geometry());
            normalWindowStyleMask = window->windowFlags();
        }
        const QRectF visible = visibleFrameOf(window, std::nullopt);
        window->setMinimumSize(overlay_geometry::kMinimumSize.toSize());
        window->setGeometry(
            overlay_geometry::frameOnAppearance(QRectF(window->geometry()), visible).toRect());
        keepAboveEverywhere(windowSystem_, window);
        reportWindowProtection();
        installOverlayLifecycleObservers(window);
        return;
    }
    if (normalWindowFrame) {
        // Changing a visible window's flags would re-create it; they only
        // differ if someone changed them in overlay mode.
        if (normalWindowStyleMask && *normalWindowStyleMask != window->windowFlags()) {
            const bool visible = window->isVisible();
            window->setWindowFlags(*normalWindowStyleMask);
            if (visible) window->show();
        }
        window->setMinimumSize(0, 0);
        window->setGeometry(normalWindowFrame->toRect());
        normalWindowFrame.reset();
        normalWindowStyleMask.reset();
    }
    keepAboveEverywhere(windowSystem_, window);
    reportWindowProtection();
    windowSystem_.setIgnoresMouseEvents(handleOf(window), false);
}

void DesktopWindowSide::resizeOverlay(const Value &arguments, MethodResult result) {
    QWidget *window = appWindow();
    const std::optional<QPointF> delta = overlay_geometry::resizeDelta(arguments);
    if (!window || !delta) {
        result.error(protocol::desktop_audio::name(protocol::desktop_audio::error::kInvalidResize),
                     QStringLiteral("The overlay resize movement was invalid."));
        return;
    }
    const QRectF frame(window->geometry());
    // Without any screen the window can only shrink.
    const QRectF visible = visibleFrameOf(window, frame);
    window->setGeometry(
        overlay_geometry::resizedFrame(frame, QSizeF(window->minimumSize()), visible, *delta)
            .toRect());
    result.success();
}

// Moves the watch to the given window, detaching from the previous one first. Null only detaches.
// The application-wide observers are requested in either case.
void DesktopWindowSide::installOverlayLifecycleObservers(QWidget *window) {
    for (const auto &connection : overlayLifecycleObservers) QObject::disconnect(connection);
    overlayLifecycleObservers.clear();
    if (overlayLifecycleWindow_) overlayLifecycleWindow_->removeEventFilter(this);
    overlayLifecycleWindow_ = window;
    if (window) {
        // Moves, resizes and activation through the event filter.
        window->installEventFilter(this);
        if (QWindow *handle = handleOf(window)) {
            overlayLifecycleObservers.push_back(
                connect(handle, &QWindow::screenChanged, this,
                        [this] { scheduleRestore(QStringLiteral("windowScreenChanged")); }));
            overlayLifecycleObservers.push_back(
                connect(handle, &QWindow::visibilityChanged, this,
                        [this] { scheduleRestore(QStringLiteral("windowVisibilityChanged")); }));
        }
    }
    installOverlayVisibilityObservers();
}

void DesktopWindowSide::installOverlayVisibilityObservers() {
    // Installed once and kept for the life of this object, also while no overlay is shown. The
    // workspace observer in particular may be registered only once. Triggers that arrive outside a
    // session are dropped in restoreOverlay.
    if (!overlayVisibilityObservers.empty()) return;
    overlayVisibilityObservers.push_back(
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive)
                        scheduleRestore(QStringLiteral("applicationActivated"));
                }));
    overlayVisibilityObservers.push_back(
        connect(qGuiApp, &QGuiApplication::screenAdded, this,
                [this] { scheduleRestore(QStringLiteral("screenAdded")); }));
    overlayVisibilityObservers.push_back(
        connect(qGuiApp, &QGuiApplication::screenRemoved, this,
                [this] { scheduleRestore(QStringLiteral("screenRemoved")); }));
    overlayVisibilityObservers.push_back(
        connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this,
                [this] { scheduleRestore(QStringLiteral("primaryScreenChanged")); }));
    QPointer<DesktopWindowSide> self(this);
    // This is a plain callback, not a Qt connection, so the destructor cannot disconnect it. The
    // guarded pointer makes a call after destruction do nothing.
    windowSystem_.observeWorkspaceChanges([self] {
        if (self) self->scheduleRestore(QStringLiteral("workspaceChanged"));
    });
}

bool DesktopWindowSide::eventFilter(QObject *watched, QEvent *event) {
    if (watched == overlayLifecycleWindow_) {
        switch (event->type()) {
            case QEvent::Move:
                scheduleRestore(QStringLiteral("windowMoved"));
                break;
            case QEvent::Resize:
                scheduleRestore(QStringLiteral("windowResized"));
                break;
            case QEvent::WindowActivate:
                scheduleRestore(QStringLiteral("windowActivated"));
                break;
            default:
                break;
        }
    }
    // A separate test and not an else branch: without an overlay panel, appWindow() falls back to
    // the main window, so one widget can hold both roles and then needs both reactions.
    if (watched == primaryProtectionWindow_ && event->type() == QEvent::WindowActivate) {
        schedulePrimaryProtection();
    }
    // Events are only observed here. The base class returns false, so the window still handles
    // them itself.
    return QObject::eventFilter(watched, event);
}

// Merges by reason and not overall: thirty moves and two resizes before the queued calls run give
// two restores, one for windowMoved and one for windowResized.
void DesktopWindowSide::scheduleRestore(const QString &reason) {
    if (pendingRestores_.contains(reason)) return;
    pendingRestores_.insert(reason);
    QPointer<DesktopWindowSide> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, reason] {
            if (!self) return;
            // Removed before restoring, so a move or resize that the restore causes can be queued
            // again under the same reason.
            self->pendingRestores_.remove(reason);
            self->restoreOverlay(reason);
        },
        Qt::QueuedConnection);
}

void DesktopWindowSide::restoreOverlay(const QString &reason) {
    const ValueMap report = MainWindow::restoreOverlayVisibility(reason);
    // MainWindow decides whether a session is active. If not, the trigger ends here without
    // touching protection or emitting a diagnostic.
    if (!report.value(QStringLiteral("active")).toBool()) return;
    // Stacking and protection are applied again after the window has been brought back, since the
    // window manager may have dropped its hints while it was hidden.
    reapplyWindowProtection();
    emitDiagnostic({{QStringLiteral("overlayVisibility"), report}});
}

}  // namespace host
