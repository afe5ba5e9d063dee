#pragma once

#include <QCoroTask>
#include <QUrl>

// Opens an address in the user's default browser.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // True when the desktop accepted the address.
    virtual QCoro::Task<bool> openUrl(QUrl url) = 0;
};

class DesktopUrlLauncher : public UrlLauncher {
public:
    QCoro::Task<bool> openUrl(QUrl url) override;
};
