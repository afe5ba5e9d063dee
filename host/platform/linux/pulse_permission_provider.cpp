/*
 * Answers permission questions by asking the sound server afresh on each call, and treats a
 * PlatformError from it as a refusal, so callers see no exception of that type.
 */
#include "pulse_permission_provider.h"

#include <QCoreApplication>

namespace host {

int PulsePermissionProvider::microphoneAuthorizationStatus() {
    try {
        std::shared_ptr<PulseConnection> connection = client_.connection();
        const QString source = connection->server().defaultSource;
        // A default source that is named but can't be looked up counts as missing.
        if (!source.isEmpty() && connection->source(source)) {
            return static_cast<int>(MicrophoneAuthorization::Authorized);
        }
    } catch (const PlatformError &) {
    }
    return static_cast<int>(MicrophoneAuthorization::Denied);
}

// Never suspends: the sound server is queried on the calling thread, and no user is asked.
QCoro::Task<bool> PulsePermissionProvider::requestMicrophoneAccess() {
    co_return microphoneAuthorizationStatus() == static_cast<int>(MicrophoneAuthorization::Authorized);
}

bool PulsePermissionProvider::preflightScreenCaptureAccess() {
    try {
        std::shared_ptr<PulseConnection> connection = client_.connection();
        for (const PulseConnection::Source &source : connection->sources()) {
            // A valid sink index marks a monitor source, and one is enough.
            if (source.monitorOfSink != PA_INVALID_INDEX) return true;
        }
    } catch (const PlatformError &) {
    }
    return false;
}

std::optional<QString> PulsePermissionProvider::bundleIdentifier() {
    return QString::fromLatin1(PulseConnection::kOwnApplicationId);
}

QString PulsePermissionProvider::bundlePath() { return QCoreApplication::applicationDirPath(); }

}  // namespace host
