#pragma once

#include "host/platform/system_opener.h"

#include "toolkit/method_result.h"
#include "toolkit/value.h"

#include <QString>

namespace host {

// openPermissionSettings and openExternalUrl: the desktop's settings for the
// microphone or the meeting audio, and secure links in the user's browser.
class LinkOpener {
public:
    explicit LinkOpener(SystemOpener &opener) : opener_(opener) {}

    void openPermissionSettings(const toolkit::Value &arguments, toolkit::MethodResult result);
    void openExternalUrl(const toolkit::Value &arguments, toolkit::MethodResult result);

    // https with a host, or plain http to this machine.
    static bool isSecureExternalUrl(const QString &text);

private:
    SystemOpener &opener_;
};

}  // namespace host
