#pragma once

#include "desktop_release.h"
#include "shared_operation.h"

#include "src/platform/build_info.h"
#include "toolkit/clock.h"
#include "toolkit/lifetime_scope.h"
#include "toolkit/value.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class BackendClient;
class PackageInfo;
class SecureStorage;
namespace toolkit {
class BinaryMessenger;
}

enum class UpdateCheckStatus { notStarted, checking, ready, unavailable };

// Decides from the release manifest whether the build may keep running, should
// offer an update or must be replaced, checks again on the manifest's
// schedule, remembers a dismissed offer and opens the download page.
class DesktopUpdateController {
public:
    static constexpr const char *kDismissalKey = "desktop_update_dismissal_v1";

    // The six replaceable operations.
    struct Operations {
        std::function<QCoro::Task<toolkit::ValueMap>()> fetchManifest;
        std::function<QCoro::Task<QString>()> readInstalledVersion;
        std::function<QCoro::Task<void>(QString)> openUrl;
        std::function<QCoro::Task<std::optional<QString>>()> readDismissal;
        std::function<QCoro::Task<void>(QString)> writeDismissal;
        std::function<toolkit::WallTime()> now;
    };

    // The application's operations: the backend's manifest, the build's
    // package information, the host's URL opener (through a capture-service
    // instance of the controller's own on `messenger`), the secure storage
    // and the clock. The references must outlive the controller.
    static Operations defaultOperations(const BackendClient &client, PackageInfo &packageInfo,
                                        SecureStorage &storage, toolkit::BinaryMessenger *messenger,
                                        toolkit::Clock &clock);

    // `clock` schedules the checks and bounds the start-up check.
    DesktopUpdateController(Operations operations, toolkit::Clock &clock,
                            QString serviceOrigin = buildinfo::serviceOrigin());
    ~DesktopUpdateController();
    DesktopUpdateController(const DesktopUpdateController &) = delete;
    DesktopUpdateController &operator=(const DesktopUpdateController &) = delete;

    const QString &installedVersion() const { return _installedVersion; }
    const std::optional<DesktopRelease> &release() const { return _release; }
    UpdateRequirement requirement() const { return _requirement; }
    UpdateCheckStatus status() const { return _status; }
    const std::optional<QString> &errorMessage() const { return _errorMessage; }
    const std::optional<QString> &dismissedVersion() const { return _dismissedVersion; }
    const std::optional<toolkit::WallTime> &dismissedAt() const { return _dismissedAt; }
    bool openingDownload() const { return _openingDownload; }
    bool hasCompletedCheck() const { return _hasCompletedCheck; }
    // The last check found nothing listening at the service's address
    // (refused, unreachable), as opposed to a service that answered badly.
    bool serviceUnreachable() const { return _serviceUnreachable; }
    const QString &serviceOrigin() const { return _serviceOrigin; }
    bool requiredOnNextLaunch() const { return _requiredOnNextLaunch; }
    bool isDisposed() const { return _isDisposed; }
    bool showOptional() const;
    // Whether a next check is scheduled.
    bool hasScheduledCheck() const;

    // A parameterless change callback; returns an id for removeListener.
    int addListener(std::function<void()> listener);
    void removeListener(int id);

    // Memoised: every call awaits the same one-time start-up.
    QCoro::Task<void> initialize();
    // True when the manifest was accepted; concurrent calls share one check.
    QCoro::Task<bool> checkNow(std::optional<toolkit::Milliseconds> timeout = std::nullopt);
    // Never fails.
    QCoro::Task<void> dismissOptional();
    // True when the address was handed to the system; never fails.
    QCoro::Task<bool> openDownload();
    // Stops scheduling and notification.
    void dispose();

private:
    QCoro::Task<void> _initialize();
    QCoro::Task<bool> _performCheck(std::optional<toolkit::Milliseconds> timeout);
    QCoro::Task<toolkit::ValueMap> _fetchWithin(std::optional<toolkit::Milliseconds> timeout);
    void _schedule(std::chrono::seconds delay);
    void _notify();
    void _readDismissalRecord(const QString &text);

    Operations _operations;
    toolkit::Clock &_clock;
    QString _serviceOrigin;
    QString _serviceHost;

    QString _installedVersion = buildinfo::version();
    std::optional<DesktopRelease> _release;
    UpdateRequirement _requirement = UpdateRequirement::none;
    UpdateCheckStatus _status = UpdateCheckStatus::notStarted;
    std::optional<QString> _errorMessage;
    std::optional<QString> _dismissedVersion;
    std::optional<toolkit::WallTime> _dismissedAt;
    bool _openingDownload = false;
    bool _hasCompletedCheck = false;
    bool _serviceUnreachable = false;
    bool _requiredOnNextLaunch = false;
    bool _isDisposed = false;
    std::unique_ptr<toolkit::Timer> _checkTimer;
    std::shared_ptr<SharedOperation<bool>> _inFlightCheck;
    std::shared_ptr<SharedOperation<void>> _initialization;

    std::vector<std::pair<int, std::function<void()>>> _listeners;
    int _nextListenerId = 1;
    // Last, so that it ends first: a coroutine resumed after the controller
    // was destroyed unwinds instead of touching the members above.
    toolkit::LifetimeScope _scope;
};
