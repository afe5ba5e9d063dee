#pragma once

#include <QString>

class QNetworkAccessManager;
class UrlLauncher;
class FilePicker;
class SecureStorage;
class PackageInfo;

namespace toolkit {
class BinaryMessenger;
class Clock;
}  // namespace toolkit

// What the screens reach outside themselves. The entry point fills it with the
// process's real objects; screen tests fill it with fakes. Every pointer must
// outlive the screens that use it.
struct AppEnvironment {
    toolkit::BinaryMessenger *messenger = nullptr;  // the App's end of the host channels
    toolkit::Clock *clock = nullptr;
    QNetworkAccessManager *network = nullptr;  // the one HTTP client of the process
    UrlLauncher *urlLauncher = nullptr;
    FilePicker *filePicker = nullptr;
    SecureStorage *secureStorage = nullptr;
    PackageInfo *packageInfo = nullptr;
    QString apiBaseUrl;  // the service origin followed by "/api"
};
