#include "host/capture/desktop_audio_capture.h"

#include "toolkit/engine.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMainWindow>

Q_LOGGING_CATEGORY(lcHost, "velquor.host")

int main(int argc, char *argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velquor"));
    QApplication::setOrganizationDomain(QStringLiteral("velquor.app"));

    toolkit::Engine engine;
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Velquor"));
    window.resize(960, 720);
    window.setCentralWidget(engine.rootView());

    // The plug-in is in place before the application library starts, so its
    // first calls find the channels answered.
    host::DesktopAudioCapture &capture = host::DesktopAudioCapture::shared();
    capture.attach(engine.messenger());
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&capture] { capture.stopCapture(); });

    if (!engine.run(toolkit::Engine::defaultLibraryPath())) {
        qCCritical(lcHost) << "Velquor engine:" << engine.errorString();
        return 1;
    }
    window.show();
    return application.exec();
}
