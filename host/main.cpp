#include "host/capture/desktop_audio_capture.h"
#include "host/platform/linux/linux_capture_platform.h"
#include "host/platform/linux/local_socket_instance_channel.h"
#include "host/platform/linux/x11_global_shortcut.h"
#include "host/platform/linux/x11_window_system.h"
#include "host/windows/app_delegate.h"
#include "host/windows/desktop_window_side.h"
#include "host/windows/main_window.h"
#include "host/windows/overlay_window_commands.h"

#include "toolkit/engine.h"
#include "toolkit/real_clock.h"

#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcHost, "velquor.host")

int main(int argc, char *argv[]) {
    // On a Wayland desktop we run through XWayland: a Wayland client can
    // neither keep itself above other windows, nor place itself, nor grab a
    // global key. A platform the user chose is left alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velquor"));
    QApplication::setOrganizationDomain(QStringLiteral("velquor.app"));
    // The menu entry's name: the desktop matches windows to it (and to its
    // icon) by this and by the window class "Velquor" (StartupWMClass).
    QGuiApplication::setDesktopFileName(QStringLiteral("app.velquor.Velquor"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("app.velquor.Velquor")));
    // The main window's close command decides about quitting; the overlay
    // and dialogs never do.
    QApplication::setQuitOnLastWindowClosed(false);

    // A second launch only asks the running one to show itself, before any
    // window, sound-server connection or application code exists.
    host::LocalSocketInstanceChannel instanceChannel;
    // The capture exists only once this launch is the running one.
    host::DesktopAudioCapture *runningCapture = nullptr;
    host::AppDelegate delegate(instanceChannel, [&runningCapture] {
        if (runningCapture) runningCapture->stopCapture();
    });
    if (!delegate.applicationWillFinishLaunching()) return 0;

    // The one clock, and the capture plug-in, outlive the engine: the
    // application library's last calls while it unloads still find the
    // channels answered.
    toolkit::RealClock clock;
    host::LinuxCapturePlatform capturePlatform;
    host::DesktopAudioCapture capture(capturePlatform.platform(), clock);
    runningCapture = &capture;
    toolkit::Engine engine;
    host::X11WindowSystem windowSystem;
    host::X11GlobalShortcut shortcut;
    host::X11GlobalShortcut answerNowShortcut('a');
    host::MainWindow window(engine.rootView(), windowSystem);
    window.openFileChannel(engine.messenger());

    // The plug-in is in place before the application library starts, so its
    // first calls find the channels answered.
    host::DesktopWindowSide windowSide(
        windowSystem, shortcut, answerNowShortcut, clock,
        [&capture](toolkit::ValueMap event) { capture.emit(std::move(event)); });
    capture.attach(engine.messenger());
    const host::OverlayWindowCommands overlayCommands(capture.methods(), windowSide);
    windowSide.setUp();
    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [&delegate] { delegate.applicationWillTerminate(); });

    if (!engine.run(toolkit::Engine::defaultLibraryPath())) {
        qCCritical(lcHost) << "Velquor engine:" << engine.errorString();
        return 1;
    }
    window.show();
    // A window tool that destroys the main window ends the program as its
    // close button would.
    windowSystem.observeDestruction(window.windowHandle(), [] {
        if (host::AppDelegate::applicationShouldTerminateAfterLastWindowClosed()) {
            QCoreApplication::quit();
        }
    });
    const int status = application.exec();
    runningCapture = nullptr;
    return status;
}
