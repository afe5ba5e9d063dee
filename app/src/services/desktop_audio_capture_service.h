#pragma once

#include "toolkit/binary_messenger.h"
#include "toolkit/broadcast_stream.h"
#include "toolkit/event_channel.h"
#include "toolkit/lifetime_scope.h"
#include "toolkit/method_channel.h"
#include "toolkit/value.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

// The application's client of the host's capture and overlay channels: calls
// the host's methods and fans the host's events out to six broadcast streams.
class DesktopAudioCaptureService {
public:
    // One meeting-audio source: "name" and "bundleIdentifier", as strings.
    using AudioSource = QMap<QString, QString>;

    explicit DesktopAudioCaptureService(toolkit::BinaryMessenger *messenger);
    ~DesktopAudioCaptureService();
    DesktopAudioCaptureService(const DesktopAudioCaptureService &) = delete;
    DesktopAudioCaptureService &operator=(const DesktopAudioCaptureService &) = delete;

    // Channel failures surface unchanged: toolkit::PlatformException carries the
    // host's code and message, toolkit::MissingPluginException a missing host.
    QCoro::Task<void> start(std::optional<QString> bundleIdentifier = std::nullopt);
    QCoro::Task<void> stop();
    QCoro::Task<toolkit::ValueMap> checkPermissions();
    QCoro::Task<toolkit::ValueMap> requestPermissions();
    QCoro::Task<void> openPermissionSettings(bool microphone);
    QCoro::Task<QList<AudioSource>> listAudioSources();
    QCoro::Task<void> showOverlay();
    QCoro::Task<void> hideOverlay();
    QCoro::Task<void> resizeOverlay(double dx, double dy);
    QCoro::Task<void> setOverlayKeyboardFocus(bool take);
    QCoro::Task<void> openExternalUrl(QString url);
    // Stops capture, ends the listen, then closes the six streams. The
    // instance is not used again.
    QCoro::Task<void> dispose();

    // Listens to the host's events from now until dispose, whether capture runs
    // or not: the host's own controls (the tray's "End Session & Hide") send
    // actions while a session is paused, when no capture runs. Without it the
    // events are heard only between start and stop. Only one instance per host
    // should keep listening (the host serves a single listener).
    void keepListening();

    toolkit::BroadcastStream<QByteArray> &interviewerAudio() { return _interviewerAudioController; }
    toolkit::BroadcastStream<QByteArray> &candidateAudio() { return _candidateAudioController; }
    toolkit::BroadcastStream<QString> &statuses() { return _statusController; }
    toolkit::BroadcastStream<toolkit::ValueMap> &levels() { return _levelController; }
    toolkit::BroadcastStream<toolkit::ValueMap> &diagnostics() { return _diagnosticController; }
    toolkit::BroadcastStream<QString> &overlayActions() { return _overlayActionController; }

    bool isListening() const { return _eventSubscription != nullptr; }

    // The development log line for one diagnostic event: every entry but
    // "type", as key=value in map order, separated by single spaces.
    static QString diagnosticLogLine(const toolkit::ValueMap &event);

private:
    QCoro::Task<toolkit::ValueMap> _permissionReport(QString method);
    void _routeEvent(const toolkit::Value &event);
    void _listen();
    QCoro::Task<void> _cancelListen();

    toolkit::MethodChannel _methods;
    toolkit::EventChannel _events;

    toolkit::BroadcastStream<QByteArray> _interviewerAudioController;
    toolkit::BroadcastStream<QByteArray> _candidateAudioController;
    toolkit::BroadcastStream<QString> _statusController;
    toolkit::BroadcastStream<toolkit::ValueMap> _levelController;
    toolkit::BroadcastStream<toolkit::ValueMap> _diagnosticController;
    toolkit::BroadcastStream<QString> _overlayActionController;
    std::unique_ptr<toolkit::EventSubscription> _eventSubscription;
    bool _keepListening = false;
    // Last: pending coroutines end before the members above go.
    toolkit::LifetimeScope _scope;
};
