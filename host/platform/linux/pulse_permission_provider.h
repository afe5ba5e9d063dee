#pragma once

#include "host/platform/permission_provider.h"
#include "pulse_connection.h"

namespace host {

// There are no privacy prompts on a plain Linux desktop: the microphone counts
// as authorized when the sound server offers an input source, and screen audio
// when it is reachable and offers monitor sources to record outputs from.
class PulsePermissionProvider : public PermissionProvider {
public:
    explicit PulsePermissionProvider(PulseClient &client) : client_(client) {}

    int microphoneAuthorizationStatus() override;
    QCoro::Task<bool> requestMicrophoneAccess() override;
    bool preflightScreenCaptureAccess() override;
    void requestScreenCaptureAccess() override {}
    std::optional<QString> bundleIdentifier() override;
    QString bundlePath() override;

private:
    PulseClient &client_;
};

}  // namespace host
