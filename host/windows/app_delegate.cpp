/*
 * Decides whether this launch goes on and how it answers later ones. At start it first tries to
 * hand its message to a running instance: if that succeeds the launch gives up, otherwise it
 * starts listening. A later message brings the overlay forward during a session, else the main
 * window if there is one. Shutdown stops listening before it stops capture.
 */
#include "app_delegate.h"

#include "host/windows/main_window.h"

#include <QLoggingCategory>
#include <QPointer>

namespace host {

Q_LOGGING_CATEGORY(lcDelegate, "velquor.host")

AppDelegate::AppDelegate(InstanceChannel &channel, std::function<void()> stopCapture,
                         QObject *parent)
    : QObject(parent), channel_(channel), stopCapture_(std::move(stopCapture)) {}

bool AppDelegate::applicationWillFinishLaunching() {
    // Asking first means we never hear our own message.
    if (channel_.sendToRunningInstance(QByteArray(kDuplicateLaunch))) {
        qCInfo(lcDelegate) << "Velquor is already running; asked it to show itself";
        return false;
    }
    QPointer<AppDelegate> self(this);
    // The message's contents are not needed: any message means "show yourself".
    channel_.listen([self](const QByteArray &) {
        if (self) self->showExistingInstance();
    });
    return true;
}

void AppDelegate::showExistingInstance() {
    // Queued, so the window work runs on a later turn of the event loop and not inside the
    // channel's callback.
    QMetaObject::invokeMethod(
        this,
        [] {
            if (MainWindow::isOverlaySessionActive) {
                MainWindow::restoreOverlayVisibility(QStringLiteral("duplicate-launch"));
            } else if (MainWindow::sharedWindow) {
                qCInfo(lcDelegate)
                    << "Velquor second launch: bringing the main window to the front";
                MainWindow::sharedWindow->bringToFront();
            }
        },
        Qt::QueuedConnection);
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() {
    // A session keeps the program alive even with its last window closed.
    return !MainWindow::isOverlaySessionActive;
}

void AppDelegate::applicationWillTerminate() {
    channel_.stopListening();
    if (stopCapture_) stopCapture_();
}

}  // namespace host
