/*
 * Runs the update checks from start-up onwards and keeps their outcome for listeners to read.
 * initialize() reads the installed version, then the stored dismissal, then makes a first check
 * with a time limit; a finished check arms the timer for the next one, so the cycle feeds itself
 * until dispose(). A check fetches and validates the manifest, compares versions and writes the
 * result to the members before it notifies. Failures become a status and a message instead of
 * reaching the caller. Coroutines that touch members after a suspension await through _scope, so
 * they unwind once the controller is gone.
 */
#include "desktop_update.h"

#include "src/platform/bounded_wait.h"
#include "src/platform/package_info.h"
#include "src/platform/secure_storage.h"
#include "src/services/app_error.h"
#include "src/services/backend_client.h"
#include "src/services/desktop_audio_capture_service.h"
#include "src/services/json.h"

#include <QLoggingCategory>

#include <algorithm>

using toolkit::Milliseconds;
using toolkit::Value;
using toolkit::ValueMap;
using toolkit::WallTime;
using namespace std::chrono_literals;

namespace {

Q_LOGGING_CATEGORY(lcSession, "velquor.session")

constexpr std::chrono::seconds kRetryAfterFailure{1800};
// Bounds only the check made by _initialize(); checks from the timer pass no limit and wait as
// long as the fetch takes.
constexpr Milliseconds kStartupCheckTimeout = 4s;
// Exactly 24 hours already counts as over: an offer dismissed 23 hours ago stays hidden, one
// dismissed 24 hours ago shows again.
constexpr std::chrono::microseconds kDismissalLifetime = std::chrono::hours(24);

std::optional<QString> stringForm(const Value &value) {
    if (value.isNull()) return std::nullopt;
    return value.describe();
}

// Host alone, in lower case, for use in messages: an origin with host Example.org and port 8443
// gives example.org.
QString hostOf(const QString &origin) {
    return QUrl(origin).host().toLower();
}

// Coroutine bodies of the default operations take what they use by value, so
// nothing depends on the lifetime of the function objects that start them.
QCoro::Task<ValueMap> fetchRelease(BackendClient client) {
    ValueMap manifest = co_await client.fetchDesktopRelease();
    co_return manifest;
}

QCoro::Task<void> openThroughHost(std::shared_ptr<DesktopAudioCaptureService> capture,
                                  QString url) {
    co_await capture->openExternalUrl(url);
}

// The key is copied into the coroutine, but the storage stays a plain pointer and must exist until
// the read has finished.
QCoro::Task<std::optional<QString>> readKey(SecureStorage *storage, QString key) {
    std::optional<QString> value = co_await storage->read(key);
    co_return value;
}

QCoro::Task<void> writeKey(SecureStorage *storage, QString key, QString value) {
    co_await storage->write(key, value);
}

QCoro::Task<QString> readVersion(PackageInfo *packageInfo) {
    QString version = co_await packageInfo->version();
    co_return version;
}

// Awaits work and notes that it succeeded in a flag of the caller's frame,
// which stays readable when the caller's owner is gone.
QCoro::Task<void> noteSuccess(QCoro::Task<void> work, bool &succeeded) {
    co_await std::move(work);
    // Not reached when work throws, so the flag keeps its false. The referenced frame has to
    // outlive this task.
    succeeded = true;
}

}  // namespace

// --- Controller ---

DesktopUpdateController::Operations DesktopUpdateController::defaultOperations(
    const BackendClient &client, PackageInfo &packageInfo, SecureStorage &storage,
    toolkit::BinaryMessenger *messenger, toolkit::Clock &clock) {
    auto capture = std::make_shared<DesktopAudioCaptureService>(messenger);
    const QString key = QString::fromLatin1(kDismissalKey);
    Operations operations;
    // The client is copied into the closure, while package info, storage and clock are captured as
    // pointers.
    operations.fetchManifest = [client] { return fetchRelease(client); };
    operations.readInstalledVersion = [info = &packageInfo] { return readVersion(info); };
    operations.openUrl = [capture](QString url) {
        return openThroughHost(capture, std::move(url));
    };
    operations.readDismissal = [store = &storage, key] { return readKey(store, key); };
    operations.writeDismissal = [store = &storage, key](QString value) {
        return writeKey(store, key, std::move(value));
    };
    operations.now = [clock = &clock] { return clock->now(); };
    return operations;
}

// _serviceHost is computed from the member, not from the moved-from parameter, which works because
// _serviceOrigin is declared before it. Nothing is fetched yet; work begins with initialize() or
// checkNow().
DesktopUpdateController::DesktopUpdateController(Operations operations, toolkit::Clock &clock,
                                                 QString serviceOrigin)
    : _operations(std::move(operations)),
      _clock(clock),
      _serviceOrigin(std::move(serviceOrigin)),
      _serviceHost(hostOf(_serviceOrigin)) {}

DesktopUpdateController::~DesktopUpdateController() {
    // The timer's callback holds a bare this, so the timer goes before the members do.
    _checkTimer.reset();
}

// An optional update is offered unless this same version was dismissed within the last 24 hours. A
// newer latestVersion therefore shows at once, and a dismissal without a readable time does not
// count.
bool DesktopUpdateController::showOptional() const {
    if (_requirement != UpdateRequirement::optional) return false;
    if (!_release || _dismissedVersion != _release->latestVersion || !_dismissedAt) return true;
    const auto elapsed = _operations.now() - *_dismissedAt;
    // A negative span, as after the clock was set back, also ends the dismissal, so a time in the
    // future cannot hide the offer.
    return !(elapsed >= std::chrono::microseconds(0) && elapsed < kDismissalLifetime);
}

bool DesktopUpdateController::hasScheduledCheck() const {
    return _checkTimer && _checkTimer->isActive();
}

int DesktopUpdateController::addListener(std::function<void()> listener) {
    const int id = _nextListenerId++;
    _listeners.emplace_back(id, std::move(listener));
    return id;
}

void DesktopUpdateController::removeListener(int id) {
    std::erase_if(_listeners, [id](const auto &entry) { return entry.first == id; });
}

void DesktopUpdateController::_notify() {
    if (_isDisposed) return;
    // Iterates over a copy, because a listener may add or remove listeners and so invalidate a
    // loop over the live list.
    const auto snapshot = _listeners;
    for (const auto &[id, listener] : snapshot) {
        // Looks the id up again in the live list: a listener removed earlier in this round is
        // skipped, and one added meanwhile waits for the next notification.
        const bool registered =
            std::any_of(_listeners.begin(), _listeners.end(),
                        [id = id](const auto &entry) { return entry.first == id; });
        if (registered) listener();
    }
}

QCoro::Task<void> DesktopUpdateController::initialize() {
    if (!_initialization) _initialization = SharedOperation<void>::start(_initialize());
    return SharedOperation<void>::result(_initialization);
}

// Reads back the map that dismissOptional() stored. Text that decodes to something else changes
// nothing; an "at" that is no string leaves no time, which showOptional() treats as not dismissed.
void DesktopUpdateController::_readDismissalRecord(const QString &text) {
    const Value record = Json::decode(text.toUtf8());
    if (!record.isMap()) return;
    _dismissedVersion = _cleanVersion(stringForm(record[QStringLiteral("version")]));
    const Value &at = record[QStringLiteral("at")];
    _dismissedAt = at.isString() ? parseDateTime(at.toString()) : std::nullopt;
}

// The order matters: the check compares against _installedVersion, and the dismissal must be known
// before listeners hear of an offer. The two reads have separate handlers, so a failure of one
// does not prevent the check.
QCoro::Task<void> DesktopUpdateController::_initialize() {
    try {
        const QString version =
            _cleanVersion(co_await _scope.guard(_operations.readInstalledVersion()));
        if (_isValidVersion(version)) _installedVersion = version;
    } catch (const std::exception &error) {
        qCInfo(lcSession) << "Installed version unreadable, using the built-in one:"
                          << error.what();
    }

    try {
        const std::optional<QString> record = co_await _scope.guard(_operations.readDismissal());
        if (record) _readDismissalRecord(*record);
    } catch (const std::exception &) {
        // A failure half-way may have set the version without the time, so both are cleared.
        _dismissedVersion.reset();
        _dismissedAt.reset();
    }
    co_await checkNow(kStartupCheckTimeout);
}

// Joins the check in flight or starts a new one. A joining caller's timeout has no effect; the
// limit given by the call that started the check holds.
QCoro::Task<bool> DesktopUpdateController::checkNow(std::optional<Milliseconds> timeout) {
    if (!_inFlightCheck) {
        // A check whose controller went away meanwhile found nothing.
        auto check = SharedOperation<bool>::start(
            toolkit::LifetimeScope::orWhenGone(_performCheck(timeout), false));
        // A check that never suspends is done before start() returns. Storing it would make
        // whenDone() clear the field at once and leave result() below with a null pointer.
        if (!check->isDone()) {
            _inFlightCheck = check;
            // Registered before any caller awaits, so it runs first: callers
            // resume with no check in flight.
            check->whenDone(_scope.whileAlive([this, weak = std::weak_ptr(check)] {
                // The weak pointer avoids a cycle, since the operation itself stores this
                // callback.
                if (_inFlightCheck == weak.lock()) _inFlightCheck.reset();
            }));
        } else {
            return SharedOperation<bool>::result(check);
        }
    }
    return SharedOperation<bool>::result(_inFlightCheck);
}

// Fetches the manifest, waiting no longer than timeout when one is given. Expiry ends only the
// wait: the fetch runs on as a shared operation and its late result is dropped.
QCoro::Task<ValueMap> DesktopUpdateController::_fetchWithin(std::optional<Milliseconds> timeout) {
    if (!timeout) {
        ValueMap manifest = co_await _operations.fetchManifest();
        co_return manifest;
    }
    auto fetch = SharedOperation<ValueMap>::start(_operations.fetchManifest());
    if (!fetch->isDone()) {
        // Named first: GCC 12 may destroy temporaries of a co_await
        // expression twice, which the captured shared_ptr would not survive.
        const std::function<void(std::function<void()>)> arm = [fetch](std::function<void()> done) {
            fetch->whenDone(std::move(done));
        };
        const Milliseconds limit = *timeout;
        const bool finished = co_await platform::waitForCompletion(_clock, limit, arm);
        if (!finished) {
            throw AppError(AppError::Kind::Timeout,
                           QStringLiteral("The release manifest did not arrive in time"));
        }
    }
    // Rethrows a failed fetch with its original type, which _performCheck() inspects.
    ValueMap manifest = co_await SharedOperation<ValueMap>::result(fetch);
    co_return manifest;
}

// A failed check leaves _release and _requirement from the last accepted one in place, so a
// required update stays required while the service is away.
QCoro::Task<bool> DesktopUpdateController::_performCheck(std::optional<Milliseconds> timeout) {
    _status = UpdateCheckStatus::checking;
    _errorMessage.reset();
    _notify();

    bool accepted = false;
    bool nothingAnswered = false;
    try {
        const ValueMap manifest = co_await _scope.guard(_fetchWithin(timeout));
        DesktopRelease release = DesktopRelease::fromJson(manifest, _serviceOrigin);
        // Parsing and comparing come before the assignment below; if either throws, no new release
        // is paired with an old requirement.
        const UpdateRequirement found = updateRequirement(_installedVersion, release);
        _release = std::move(release);
        // A required update blocks only when the first check finds it; once
        // the application is in use it becomes an offer for the next launch.
        if (_hasCompletedCheck && found == UpdateRequirement::required &&
            _requirement != UpdateRequirement::required) {
            // Example: the first check found none and a later one finds required, so the gate
            // stays open and only the flag records it. A requirement that was already required
            // takes the other branch and stays so.
            _requirement = UpdateRequirement::optional;
            _requiredOnNextLaunch = true;
        } else {
            _requirement = found;
            _requiredOnNextLaunch = false;
        }
        accepted = true;
    } catch (const std::exception &error) {
        qCInfo(lcSession) << "Update check failed:" << error.what();
        const auto *appError = dynamic_cast<const AppError *>(&error);
        // A timeout or a rejected manifest leaves this false, since something may well be
        // listening there.
        nothingAnswered = appError && appError->kind() == AppError::Kind::Socket;
    }

    _serviceUnreachable = nothingAnswered;
    // Set after a failed check too, so the wait for the first check ends either way.
    _hasCompletedCheck = true;
    if (accepted) {
        _status = UpdateCheckStatus::ready;
        _schedule(_release->checkInterval);
    } else {
        _status = UpdateCheckStatus::unavailable;
        _errorMessage =
            QStringLiteral("Unable to check for updates. Check your internet connection.");
        _schedule(kRetryAfterFailure);
    }
    _notify();
    co_return accepted;
}

// Replaces a pending timer, so a manual check moves the next automatic one. A check that ends
// after dispose() arms nothing.
void DesktopUpdateController::_schedule(std::chrono::seconds delay) {
    if (_isDisposed) return;
    _checkTimer.reset();
    _checkTimer = _clock.singleShot(delay, [this] {
        // Fire and forget: the check records its own outcome.
        checkNow();
    });
}

// Updates memory and notifies before the write, so the offer disappears without waiting for
// storage. No member is touched after the suspension, hence no _scope guard.
QCoro::Task<void> DesktopUpdateController::dismissOptional() {
    if (!_release) co_return;
    const QString version = _release->latestVersion;
    const WallTime at = _operations.now();
    _dismissedVersion = version;
    _dismissedAt = at;
    _notify();
    const QString record = QString::fromUtf8(Json::encode(Value(ValueMap{
        {QStringLiteral("version"), version}, {QStringLiteral("at"), formatLocalDateTime(at)}})));
    try {
        co_await _operations.writeDismissal(record);
    } catch (const std::exception &error) {
        // The dismissal still holds for this run.
        qCInfo(lcSession) << "Update dismissal not stored:" << error.what();
    }
}

// Returns false at once without a release or an address, or while an earlier open is running, so a
// double click opens one page.
QCoro::Task<bool> DesktopUpdateController::openDownload() {
    if (!_release || _release->downloadUrl.isEmpty() || _openingDownload) co_return false;
    _openingDownload = true;
    _errorMessage.reset();
    _notify();
    bool opened = false;
    // Copied before suspending, because a check may replace _release meanwhile.
    const QString url = _release->downloadUrl.toString(QUrl::FullyEncoded);
    try {
        // opened lives in this frame, so it still tells the outcome when guard() throws OwnerGone.
        QCoro::Task<void> opening = noteSuccess(_operations.openUrl(url), opened);
        co_await _scope.guard(std::move(opening));
    } catch (const std::exception &) {
        opened = false;
    } catch (const toolkit::OwnerGone &) {
        // Nobody is left to show a failure, but the caller still learns
        // whether the page opened.
        co_return opened;
    }
    if (!opened) {
        _errorMessage = QStringLiteral("The download page could not be opened. Please visit %1.")
                            .arg(_serviceHost);
    }
    _openingDownload = false;
    _notify();
    co_return opened;
}

// A check already in flight still finishes and updates the members, but _notify() and _schedule()
// then return early.
void DesktopUpdateController::dispose() {
    _isDisposed = true;
    _checkTimer.reset();
    _listeners.clear();
}
