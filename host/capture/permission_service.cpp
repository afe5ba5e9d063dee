#include "permission_service.h"

#include <QLoggingCategory>
#include <QPointer>

#include <exception>

namespace host {

Q_LOGGING_CATEGORY(lcPermissions, "velquor.host")

namespace {
constexpr int kDenied = static_cast<int>(MicrophoneAuthorization::Denied);
constexpr int kAuthorized = static_cast<int>(MicrophoneAuthorization::Authorized);
}  // namespace

QString PermissionService::microphoneAuthorizationName(int status) {
    switch (status) {
        case 0:
            return QStringLiteral("notDetermined");
        case 1:
            return QStringLiteral("restricted");
        case 2:
            return QStringLiteral("denied");
        case 3:
            return QStringLiteral("authorized");
        default:
            return QStringLiteral("unknown");
    }
}

protocol::desktop_audio::PermissionReport PermissionService::report(int microphoneStatus,
                                                                    bool microphone,
                                                                    bool access) const {
    return protocol::desktop_audio::PermissionReport{
        .microphone = microphone,
        .screenAudio = access,
        .microphoneAuthorization = microphoneAuthorizationName(microphoneStatus),
        .screenCapturePreflight = access,
        .bundleIdentifier = permissions_.bundleIdentifier().value_or(QString()),
        .bundlePath = permissions_.bundlePath(),
    };
}

// The permission queries ask the sound server, which may take up to its
// deadline to answer: they run off the main thread.
toolkit::CallbackAwaiter<OffMainOutcome<int>> PermissionService::microphoneStatusOffMain() {
    PermissionProvider *permissions = &permissions_;
    return offMainThread<int>(
        [permissions] { return permissions->microphoneAuthorizationStatus(); });
}

toolkit::CallbackAwaiter<OffMainOutcome<bool>> PermissionService::preflightOffMain() {
    PermissionProvider *permissions = &permissions_;
    return offMainThread<bool>(
        [permissions] { return permissions->preflightScreenCaptureAccess(); });
}

void PermissionService::check(toolkit::MethodResult result) {
    auto task = runCheck(std::move(result));
    Q_UNUSED(task);
}

QCoro::Task<void> PermissionService::runCheck(toolkit::MethodResult result) {
    QPointer<PermissionService> self(this);
    // Awaiters are named: GCC 12 may destroy a temporary in co_await twice.
    auto statusQuery = microphoneStatusOffMain();
    auto status = co_await statusQuery;
    if (!self) co_return;
    auto preflightQuery = preflightOffMain();
    auto preflight = co_await preflightQuery;
    if (!self) co_return;
    const int microphone = status.value.value_or(kDenied);
    result.success(
        report(microphone, microphone == kAuthorized, preflight.value.value_or(false)).encode());
}

void PermissionService::request(toolkit::MethodResult result) {
    auto task = runRequest(std::move(result));
    Q_UNUSED(task);
}

QCoro::Task<void> PermissionService::runRequest(toolkit::MethodResult result) {
    QPointer<PermissionService> self(this);
    try {
        auto beforeQuery = microphoneStatusOffMain();
        auto before = co_await beforeQuery;
        if (!self) co_return;
        const int status = before.value.value_or(kDenied);
        bool microphone = false;
        if (status == static_cast<int>(MicrophoneAuthorization::NotDetermined)) {
            microphone = co_await permissions_.requestMicrophoneAccess();
            if (!self) co_return;
        } else {
            microphone = status == kAuthorized;
        }
        auto preflightQuery = preflightOffMain();
        auto preflight = co_await preflightQuery;
        if (!self) co_return;
        bool access = preflight.value.value_or(false);
        if (!access) {
            permissions_.requestScreenCaptureAccess();
            auto againQuery = preflightOffMain();
            auto again = co_await againQuery;
            if (!self) co_return;
            access = again.value.value_or(false);
        }
        auto afterQuery = microphoneStatusOffMain();
        auto after = co_await afterQuery;
        if (!self) co_return;
        result.success(report(after.value.value_or(kDenied), microphone, access).encode());
    } catch (const std::exception &e) {
        // An unexpected failure still answers the call so the application is
        // never left waiting.
        qCWarning(lcPermissions) << "Velquor permissions: request failed:" << e.what();
        if (self) result.success(report(kDenied, false, false).encode());
    }
}

}  // namespace host
