/*
 * Connects the host's method and event channels to the rest of the application. Commands go out as
 * method calls whose replies are awaited, while events come back through one subscription and are
 * sorted by their "type" entry into six broadcast streams. start() opens that subscription before
 * capture begins and stop() closes it again, unless keepListening() asked for it to stay.
 * Coroutines that touch members after an await first copy the shared _alive flag, because the
 * instance may be destroyed while they are suspended.
 */
#include "desktop_audio_capture_service.h"

#include "app_error.h"

#include <QLoggingCategory>
#include <QStringList>

Q_LOGGING_CATEGORY(lcAudio, "velquor.audio")

using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

DesktopAudioCaptureService::DesktopAudioCaptureService(toolkit::BinaryMessenger *messenger)
    : _methods(messenger, QString::fromLatin1(kMethodChannel)),
      _events(messenger, QString::fromLatin1(kEventChannel)) {}

// Only marks the instance as gone, so that suspended coroutines return without touching its
// members. Stopping the host has to be awaited, which a destructor cannot do; dispose() is the
// place for that.
DesktopAudioCaptureService::~DesktopAudioCaptureService() {
    *_alive = false;
}

QCoro::Task<void> DesktopAudioCaptureService::start(std::optional<QString> bundleIdentifier) {
    const auto alive = _alive;
    co_await stop();
    if (!*alive) co_return;

    // The stop() above leaves the subscription in place when listening is kept, so a second one is
    // opened only if there is none. Listening before the host starts gives the first events of a
    // capture a receiver.
    if (!_eventSubscription) _listen();

    ValueMap arguments;
    // A null and an empty identifier are treated alike: the key is left out and the host receives
    // an empty map.
    if (bundleIdentifier && !bundleIdentifier->isEmpty()) {
        arguments.insert(QStringLiteral("bundleIdentifier"), *bundleIdentifier);
    }
    const QString method = QStringLiteral("start");
    const Value argumentValue(std::move(arguments));
    co_await _methods.invokeMethod(method, argumentValue);
}

QCoro::Task<void> DesktopAudioCaptureService::stop() {
    const auto alive = _alive;
    const QString method = QStringLiteral("stop");
    co_await _methods.invokeMethod(method);
    // A failing host call throws before this line and leaves the subscription in place, which is
    // why dispose() cancels it itself.
    if (!*alive || _keepListening) co_return;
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
    const QString method = QStringLiteral("checkPermissions");
    co_return co_await _permissionReport(method);
}

QCoro::Task<ValueMap> DesktopAudioCaptureService::requestPermissions() {
    const QString method = QStringLiteral("requestPermissions");
    co_return co_await _permissionReport(method);
}

QCoro::Task<void> DesktopAudioCaptureService::openPermissionSettings(bool microphone) {
    const QString method = QStringLiteral("openPermissionSettings");
    const Value kind(microphone ? QStringLiteral("microphone") : QStringLiteral("screenAudio"));
    co_await _methods.invokeMethod(method, kind);
}

QCoro::Task<QList<DesktopAudioCaptureService::AudioSource>>
DesktopAudioCaptureService::listAudioSources() {
    const QString method = QStringLiteral("listAudioSources");
    const Value reply = co_await _methods.invokeMethod(method);
    QList<AudioSource> sources;
    for (const Value &item : reply.toList()) {
        if (!item.isMap()) continue;
        AudioSource source;
        // AudioSource holds only strings, so each value is turned into text whatever its type;
        // items that are not maps were skipped above.
        for (const auto &[key, value] : item.toMap()) source.insert(key, value.describe());
        sources.append(source);
    }
    co_return sources;
}

QCoro::Task<void> DesktopAudioCaptureService::showOverlay() {
    const QString method = QStringLiteral("showOverlay");
    co_await _methods.invokeMethod(method);
}

QCoro::Task<void> DesktopAudioCaptureService::hideOverlay() {
    const QString method = QStringLiteral("hideOverlay");
    co_await _methods.invokeMethod(method);
}

QCoro::Task<void> DesktopAudioCaptureService::resizeOverlay(double dx, double dy) {
    const QString method = QStringLiteral("resizeOverlay");
    const Value delta(ValueMap{{QStringLiteral("dx"), dx}, {QStringLiteral("dy"), dy}});
    co_await _methods.invokeMethod(method, delta);
}

QCoro::Task<void> DesktopAudioCaptureService::openExternalUrl(QString url) {
    const QString method = QStringLiteral("openExternalUrl");
    const Value argument(url);
    co_await _methods.invokeMethod(method, argument);
}

QCoro::Task<void> DesktopAudioCaptureService::dispose() {
    const auto alive = _alive;
    std::exception_ptr stopError;
    try {
        co_await stop();
    } catch (...) {
        // The streams are closed all the same, so nothing keeps listening to a
        // disposed service; the caller still learns that the host failed.
        stopError = std::current_exception();
    }
    if (!*alive) co_return;
    // stop() leaves the subscription alone while this flag is set or when the host call fails, so
    // it is cleared and the cancel is made explicitly here.
    _keepListening = false;
    co_await _cancelListen();
    if (!*alive) co_return;
    _interviewerAudioController.close();
    _candidateAudioController.close();
    _statusController.close();
    _levelController.close();
    _diagnosticController.close();
    _overlayActionController.close();
    // Rethrown last, so that a host failure cannot prevent the streams from being closed.
    if (stopError) std::rethrow_exception(stopError);
}

QString DesktopAudioCaptureService::diagnosticLogLine(const ValueMap &event) {
    QStringList parts;
    for (const auto &[key, value] : event) {
        if (key == QLatin1String("type")) continue;
        parts << key + u'=' + value.describe();
    }
    return parts.join(u' ');
}

void DesktopAudioCaptureService::_routeEvent(const Value &event) {
    if (!event.isMap()) return;
    const ValueMap &map = event.toMap();
    const Value &type = map.value(QStringLiteral("type"));
    // An empty kind equals none of the names below, so an event without a type falls through to
    // the audio branch.
    const std::optional<QString> kind =
        type.isNull() ? std::nullopt : std::optional<QString>(type.describe());

    // Errors share the status stream as plain text, so a listener can tell them apart only by
    // their wording.
    if (kind == QLatin1String("status") || kind == QLatin1String("error")) {
        const Value &message = map.value(QStringLiteral("message"));
        _statusController.add(message.isNull() ? QStringLiteral("Audio capture update")
                                               : message.describe());
    } else if (kind == QLatin1String("level")) {
        _levelController.add(map);
    } else if (kind == QLatin1String("overlayAction")) {
        const Value &action = map.value(QStringLiteral("action"));
        _overlayActionController.add(action.isNull() ? QString() : action.describe());
    } else if (kind == QLatin1String("diagnostic")) {
        _diagnosticController.add(map);
        qCDebug(lcAudio).noquote() << diagnosticLogLine(map);
    } else {
        // Events with a missing or unknown type end up here. They count as audio only if they
        // carry bytes and name one of the two channels; anything else is dropped.
        const Value &data = map.value(QStringLiteral("data"));
        if (!data.isBytes()) return;
        const Value &channel = map.value(QStringLiteral("channel"));
        if (channel == Value("interviewer")) {
            _interviewerAudioController.add(data.toBytes());
        } else if (channel == Value("candidate")) {
            _candidateAudioController.add(data.toBytes());
        }
    }
}
