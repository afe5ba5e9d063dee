#pragma once

#include "host/platform/global_shortcut.h"
#include "host/platform/window_system.h"
#include "toolkit/method_result.h"

#include "toolkit/clock.h"
#include "toolkit/timer.h"
#include "toolkit/value.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace host {

// The window half of the capture plug-in: overlay mode and its layout,
// window protection, the tray item and the click-through shortcut. Works on
// the windows MainWindow keeps; events leave through the plug-in's emit.
class DesktopWindowSide : public QObject {
public:
    using Emit = std::function<void(toolkit::ValueMap event)>;

    // The sharing type the overlay reports: other programs can read (capture)
    // it, because no X11 or Wayland call keeps a window out of a capture.
    static constexpr unsigned kSharingTypeReadOnly = 1;

    // shortcut toggles click-through (Super+Shift+H), answerNowShortcut asks
    // for an answer now (Super+Shift+A).
    DesktopWindowSide(WindowSystem &windowSystem, GlobalShortcut &shortcut,
                      GlobalShortcut &answerNowShortcut, toolkit::Clock &clock, Emit emit,
                      QObject *parent = nullptr);
    ~DesktopWindowSide() override;

    // Channel methods (host/windows/overlay_window_commands.h).
    void showOverlay(toolkit::MethodResult result);
    void hideOverlay(toolkit::MethodResult result);
    void resizeOverlay(const toolkit::Value &arguments, toolkit::MethodResult result);
    void setClickThrough(const toolkit::Value &arguments, toolkit::MethodResult result);
    // A bare bool: the overlay takes the keyboard, or hands it back to the
    // window that had it before.
    void setOverlayKeyboardFocus(const toolkit::Value &arguments, toolkit::MethodResult result);
    // Tray item, shortcut and the main window's protection, once.
    void setUp();

    // The overlay once it exists, else the main window, else none.
    QWidget *appWindow() const;

    void reportWindowProtection();
    void reapplyWindowProtection();
    void applyPrimaryWindowProtection();
    void installPrimaryWindowProtectionObservers();
    void schedulePrimaryWindowProtection();
    void configureWindow(bool overlay);
    void installOverlayLifecycleObservers(QWidget *window);
    void installOverlayVisibilityObservers();
    void restoreOverlay(const QString &reason);

    void setupStatusItem();
    void setupShortcuts();
    void enableOverlayControls();
    void endSessionFromMenu();
    void showApplication();

    QSystemTrayIcon *statusItem() const { return statusItem_.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void overlayCommand(const QString &action);
    void clickThroughShortcutPressed();
    void emitDiagnostic(toolkit::ValueMap entries);
    // Runs restoreOverlay(reason) on a later turn of the event loop, once per
    // reason however often it was asked for meanwhile (a drag moves the
    // window many times a second).
    void scheduleRestore(const QString &reason);
    void schedulePrimaryProtection();

    WindowSystem &windowSystem_;
    GlobalShortcut &shortcut_;
    GlobalShortcut &answerNowShortcut_;
    toolkit::Clock &clock_;
    Emit emit_;

    std::optional<QRectF> normalWindowFrame;
    std::optional<Qt::WindowFlags> normalWindowStyleMask;
    QPointer<QWidget> overlayLifecycleWindow_;
    std::vector<QMetaObject::Connection> overlayLifecycleObservers;
    std::vector<QMetaObject::Connection> overlayVisibilityObservers;
    QPointer<QWidget> primaryProtectionWindow_;
    std::vector<QMetaObject::Connection> primaryWindowProtectionObservers;
    std::vector<std::unique_ptr<toolkit::Timer>> scheduledProtection_;
    QSet<QString> pendingRestores_;
    bool primaryProtectionPending_ = false;

    std::unique_ptr<QMenu> statusMenu_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    bool clickThroughMonitors = false;
    // The window that had the keyboard when the overlay took it (the meeting's).
    quintptr keyboardReturnsTo_ = 0;
    bool shortcutsInstalled = false;
};

}  // namespace host
