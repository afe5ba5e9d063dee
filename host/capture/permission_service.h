#pragma once

#include "host/platform/off_main_thread.h"
#include "host/platform/permission_provider.h"

#include "protocol/desktop_audio_protocol.h"

#include "toolkit/callback_awaiter.h"
#include "toolkit/method_result.h"

#include <QCoroTask>
#include <QObject>

namespace host {

// checkPermissions and requestPermissions: the microphone's authorization and
// the meeting audio's access, asked of the platform off the main thread.
// Permission queries report no errors: a failed query counts as not granted.
class PermissionService : public QObject {
public:
    explicit PermissionService(PermissionProvider &permissions, QObject *parent = nullptr)
        : QObject(parent), permissions_(permissions) {}

    void check(toolkit::MethodResult result);
    // The prompt may take a while; the reply comes on the main thread.
    void request(toolkit::MethodResult result);

    static QString microphoneAuthorizationName(int status);

private:
    protocol::desktop_audio::PermissionReport report(int microphoneStatus, bool microphone,
                                                     bool access) const;
    toolkit::CallbackAwaiter<OffMainOutcome<int>> microphoneStatusOffMain();
    toolkit::CallbackAwaiter<OffMainOutcome<bool>> preflightOffMain();
    QCoro::Task<void> runCheck(toolkit::MethodResult result);
    QCoro::Task<void> runRequest(toolkit::MethodResult result);

    PermissionProvider &permissions_;
};

}  // namespace host
