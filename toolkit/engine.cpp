#include "engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QVBoxLayout>

namespace toolkit {

Engine::Engine(QObject *parent) : QObject(parent), rootView_(new QWidget) {
    auto [host, app] = BinaryMessenger::createPair();
    hostMessenger_ = std::move(host);
    appMessenger_ = std::move(app);
    rootView_->setObjectName(QStringLiteral("engineRootView"));
    auto *layout = new QVBoxLayout(rootView_);
    layout->setContentsMargins(0, 0, 0, 0);
    context_.messenger = appMessenger_.get();
    context_.rootView = rootView_;
}

Engine::~Engine() {
    // The view goes first: its widgets belong to the library and may hold its channels.
    delete rootView_.data();
    // The library stays loaded: objects of its code may still sit in the event
    // queue, and unloading under them would crash at exit.
}

bool Engine::run(const QString &libraryPath) {
    library_.setFileName(libraryPath);
    if (!library_.load()) {
        error_ = QStringLiteral("Could not load %1: %2").arg(libraryPath, library_.errorString());
        return false;
    }
    const auto entry = reinterpret_cast<AppEntryPoint>(library_.resolve(kAppEntryPointName));
    if (!entry) {
        error_ = QStringLiteral("%1 has no entry point %2")
                     .arg(libraryPath, QString::fromLatin1(kAppEntryPointName));
        return false;
    }
    const int status = entry(&context_);
    if (status != 0) {
        error_ = QStringLiteral("The application failed to start (status %1)").arg(status);
        return false;
    }
    return true;
}

QString Engine::defaultLibraryPath() {
    // The same place in the build tree and once installed (bin/ and
    // lib/velquor/ side by side), so the program needs no search path.
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("../lib/velquor/libApp.so"));
}

}  // namespace toolkit
