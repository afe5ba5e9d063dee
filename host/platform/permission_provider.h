#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace host {

// Microphone authorization values as the permission report numbers them.
enum class MicrophoneAuthorization : int {
    NotDetermined = 0,
    Restricted = 1,
    Denied = 2,
    Authorized = 3,
};

// The status and preflight queries may block on a platform service; the
// plug-in calls them off the main thread. The requests run on the main thread.
class PermissionProvider {
public:
    virtual ~PermissionProvider() = default;
    virtual int microphoneAuthorizationStatus() = 0;
    // Completes on the main thread with whether access was granted.
    virtual QCoro::Task<bool> requestMicrophoneAccess() = 0;
    virtual bool preflightScreenCaptureAccess() = 0;
    virtual void requestScreenCaptureAccess() = 0;
    virtual std::optional<QString> bundleIdentifier() = 0;
    virtual QString bundlePath() = 0;
};

}  // namespace host
