#include "desktop_audio_capture_service.h"

#include "app_error.h"

#include "protocol/desktop_audio_protocol.h"

#include <QLoggingCategory>
#include <QStringList>

Q_LOGGING_CATEGORY(lcAudio, "velquor.audio")

using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;
namespace wire = protocol::desktop_audio;

DesktopAudioCaptureService::DesktopAudioCaptureService(toolkit::BinaryMessenger *messenger)
    : _methods(messenger, wire::name(wire::kMethodChannel)),
      _events(messenger, wire::name(wire::kEventChannel)) {}

DesktopAudioCaptureService::~DesktopAudioCaptureService() = default;

// Method names and arguments are named locals: GCC 12 may destroy a temporary
// passed to a coroutine by value twice.
QCoro::Task<void> DesktopAudioCaptureService::start(std::optional<QString> bundleIdentifier) {
    co_await _scope.guard(stop());

    if (!_eventSubscription) _listen();

    const QString method = wire::name(wire::method::kStart);
    const Value argumentValue = wire::StartArguments{std::move(bundleIdentifier)}.encode();
    co_await _methods.invokeMethod(method, argumentValue);
}

QCoro::Task<void> DesktopAudioCaptureService::stop() {
    const QString method = wire::name(wire::method::kStop);
    co_await _scope.guard(_methods.invokeMethod(method));
    if (_keepListening) co_return;
    co_await _cancelListen();
}

void DesktopAudioCaptureService::keepListening() {
    _keepListening = true;
    if (!_eventSubscription) _listen();
}

void DesktopAudioCaptureService::_listen() {
    _eventSubscription =
        _events.listen({[this](const Value &event) { _routeEvent(event); }, {}, {}});
}

QCoro::Task<void> DesktopAudioCaptureService::_cancelListen() {
    if (!_eventSubscription) co_return;
    // Detach first: a start() racing with this cancel must not see the old
    // subscription, and the old one must not deliver any more events.
    std::unique_ptr<toolkit::EventSubscription> subscription = std::move(_eventSubscription);
    // Only the local subscription is used from here on, so no _alive check is needed after the
    // wait.
    co_await subscription->cancel();
}

QCoro::Task<ValueMap> DesktopAudioCaptureService::_permissionReport(QString method) {
    const Value reply = co_await _methods.invokeMethod(method);
    // A null reply counts as an empty report, while any other reply that is not a map is a Type
    // error.
    if (reply.isNull()) co_return ValueMap();
    if (!reply.isMap()) {
        throw AppError(AppError::Kind::Type, QStringLiteral("%1 replied with a %2, not a map")
                                                 .arg(method, Value::typeName(reply.type())));
    }
    // A fresh copy: the caller owns what it is given.
    co_return ValueMap(reply.toMap());
}

QCoro::Task<ValueMap> DesktopAudioCaptureService::checkPermissions() {
    const QString method = wire::name(wire::method::kCheckPermissions);
    co_return co_await _permissionReport(method);
}

QCoro::Task<ValueMap> DesktopAudioCaptureService::requestPermissions() {
    const QString method = wire::name(wire::method::kRequestPermissions);
    co_return co_await _permissionReport(method);
}

QCoro::Task<void> DesktopAudioCaptureService::openPermissionSettings(bool microphone) {
    const QString method = wire::name(wire::method::kOpenPermissionSettings);
    const Value kind = wire::encodePermissionKind(microphone ? wire::PermissionKind::microphone
                                                             : wire::PermissionKind::screenAudio);
    co_await _methods.invokeMethod(method, kind);
}

QCoro::Task<QList<DesktopAudioCaptureService::AudioSource>>
DesktopAudioCaptureService::listAudioSources() {
    const QString method = wire::name(wire::method::kListAudioSources);
    const Value reply = co_await _methods.invokeMethod(method);
    QList<AudioSource> sources;
    for (const Value &item : reply.toList()) {
        if (!item.isMap()) continue;
        AudioSource source;
        for (const auto &[key, value] : item.toMap()) source.insert(key, value.describe());
        sources.append(source);
    }
    co_return sources;
}

QCoro::Task<void> DesktopAudioCaptureService::showOverlay() {
    const QString method = wire::name(wire::method::kShowOverlay);
    co_await _methods.invokeMethod(method);
}

QCoro::Task<void> DesktopAudioCaptureService::hideOverlay() {
    const QString method = wire::name(wire::method::kHideOverlay);
    co_await _methods.invokeMethod(method);
}

QCoro::Task<void> DesktopAudioCaptureService::resizeOverlay(double dx, double dy) {
    const QString method = wire::name(wire::method::kResizeOverlay);
    const Value delta = wire::ResizeArguments{dx, dy}.encode();
    co_await _methods.invokeMethod(method, delta);
}

QCoro::Task<void> DesktopAudioCaptureService::setOverlayKeyboardFocus(bool take) {
    const QString method = wire::name(wire::method::kSetOverlayKeyboardFocus);
    co_await _methods.invokeMethod(method, Value(take));
}

QCoro::Task<void> DesktopAudioCaptureService::openExternalUrl(QString url) {
    const QString method = wire::name(wire::method::kOpenExternalUrl);
    const Value argument(url);
    co_await _methods.invokeMethod(method, argument);
}

QCoro::Task<void> DesktopAudioCaptureService::dispose() {
    std::exception_ptr stopError;
    try {
        co_await _scope.guard(stop());
    } catch (const toolkit::OwnerGone &) {
        throw;
    } catch (...) {
        // The streams are closed all the same, so nothing keeps listening to a
        // disposed service; the caller still learns that the host failed.
        stopError = std::current_exception();
    }
    _keepListening = false;
    co_await _scope.guard(_cancelListen());
    _interviewerAudioController.close();
    _candidateAudioController.close();
    _statusController.close();
    _levelController.close();
    _diagnosticController.close();
    _overlayActionController.close();
    if (stopError) std::rethrow_exception(stopError);
}

QString DesktopAudioCaptureService::diagnosticLogLine(const ValueMap &event) {
    QStringList parts;
    for (const auto &[key, value] : event) {
        if (key == QLatin1String(wire::key::kType)) continue;
        parts << key + u'=' + value.describe();
    }
    return parts.join(u' ');
}

void DesktopAudioCaptureService::_routeEvent(const Value &event) {
    if (!event.isMap()) return;
    const ValueMap &map = event.toMap();
    switch (wire::eventKind(map).value_or(wire::EventKind::audio)) {
        case wire::EventKind::status:
        case wire::EventKind::error: {
            const Value &message = map.value(wire::name(wire::key::kMessage));
            _statusController.add(message.isNull() ? QStringLiteral("Audio capture update")
                                                   : message.describe());
            return;
        }
        case wire::EventKind::level:
            _levelController.add(map);
            return;
        case wire::EventKind::overlayAction: {
            const Value &action = map.value(wire::name(wire::key::kAction));
            _overlayActionController.add(action.isNull() ? QString() : action.describe());
            return;
        }
        case wire::EventKind::diagnostic:
            _diagnosticController.add(map);
            qCDebug(lcAudio).noquote() << diagnosticLogLine(map);
            return;
        case wire::EventKind::audio:
            break;
    }
    // Audio pieces, and any event of a kind this side does not know.
    const Value &data = map.value(wire::name(wire::key::kData));
    if (!data.isBytes()) return;
    const std::optional<wire::AudioChannel> channel =
        wire::audioChannel(map.value(wire::name(wire::key::kChannel)));
    if (channel == wire::AudioChannel::interviewer) {
        _interviewerAudioController.add(data.toBytes());
    } else if (channel == wire::AudioChannel::candidate) {
        _candidateAudioController.add(data.toBytes());
    }
}
