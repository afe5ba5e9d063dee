#pragma once

#include "host/platform/window_system.h"
#include "host/windows/overlay_drag_view.h"
#include "host/windows/overlay_panel.h"

#include "toolkit/binary_messenger.h"
#include "toolkit/method_result.h"
#include "toolkit/value.h"

#include <QFileDialog>
#include <QMainWindow>
#include <QPointer>

#include <optional>

namespace host {

// The host's own window: it shows the application's view outside a session
// and serves the file channel. The process-wide window state (which window
// holds the view, the overlay, whether a session shows it) lives here as
// static members, touched only on the main thread.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr const char *kDefaultExportName = "velquor-export.json";

    // Takes view (the engine's root view) as its content and registers itself
    // and the view as the process's main window and host view.
    MainWindow(QWidget *view, WindowSystem &windowSystem);
    ~MainWindow() override;

    // Installs the file channel's handler on messenger, holding this window
    // weakly: once it is gone every call is answered null.
    void openFileChannel(toolkit::BinaryMessenger *messenger);
    void handleFileCall(const QString &method, const toolkit::Value &arguments,
                        toolkit::MethodResult result);
    void pickResume(toolkit::MethodResult result);
    void saveTextFile(const toolkit::Value &arguments, toolkit::MethodResult result);
    // Writes content as UTF-8 in place of path in one step: readers see the
    // old file or the whole new one. The system's error text on failure.
    static std::optional<QString> writeTextFile(const QString &path, const QString &content);

    // Brings this window to the front and gives it the keyboard.
    void bringToFront();

    // Moves the view into the overlay (created on first use) and shows it
    // without taking the focus; hides this window.
    static void presentNativeOverlay();
    // Moves the view back here, hides the overlay, shows this window.
    static void dismissNativeOverlay();
    // The view back in the main window, which comes to the front, and no
    // overlay: the end of a session, and the way back from any state in which
    // a session ended without giving the view back.
    static void showMainWindowWithView();
    // Brings the overlay back on screen and to the front during a session;
    // the visibility report.
    static toolkit::ValueMap restoreOverlayVisibility(const QString &reason);

    static inline QPointer<MainWindow> sharedWindow;
    static inline QPointer<QWidget> hostController;
    // Kept for the life of the process once created.
    static inline QPointer<OverlayPanel> overlayPanel;
    static inline QPointer<OverlayDragView> overlayDragView;
    static inline bool isOverlaySessionActive = false;

    QPointer<QFileDialog> resumePanel;
    QPointer<QFileDialog> exportPanel;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    static WindowHints overlayHints();

    WindowSystem &windowSystem_;
};

}  // namespace host
