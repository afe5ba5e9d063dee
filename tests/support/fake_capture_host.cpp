/*
 * Answers method calls and sends events on two channels, driven by per-method queues that a test
 * fills in advance. An incoming call goes through handle(), which records it, runs onCall and then
 * uses the oldest scripted answer, or the default when the queue is empty. A held call parks its
 * result until the test takes it. Events go another way: the stream handler keeps the current
 * listener's sink, and emitEvent reaches it from a later turn, so a test has to run the event loop
 * to see one.
 */
#include "fake_capture_host.h"

#include <QCoreApplication>

namespace testsupport {

using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

FakeCaptureHost::FakeCaptureHost(toolkit::BinaryMessenger *hostEnd)
    : methods_(hostEnd, QStringLiteral("velquor/desktop_audio")),
      events_(hostEnd, QStringLiteral("velquor/desktop_audio/events")) {
    defaults_.insert(QStringLiteral("checkPermissions"), grantedPermissions());
    defaults_.insert(QStringLiteral("requestPermissions"), grantedPermissions());
    defaults_.insert(QStringLiteral("listAudioSources"), ValueList{});
    methods_.setMethodCallHandler(
        [this](const QString &method, const Value &arguments, toolkit::MethodResult result) {
            handle(method, arguments, std::move(result));
        });
    events_.setStreamHandler({
        [this](const Value &,
               toolkit::EventSink sink) -> std::optional<toolkit::PlatformException> {
            // A new listen replaces the stored sink, so events go to the latest listener; the
            // counters keep the totals across re-subscriptions.
            ++listens_;
            sink_ = sink;
            return std::nullopt;
        },
        [this](const Value &) -> std::optional<toolkit::PlatformException> {
            ++cancels_;
            sink_.reset();
            return std::nullopt;
        },
    });
}

// Both handlers capture this, so they are detached before the members they use are destroyed.
FakeCaptureHost::~FakeCaptureHost() {
    methods_.setMethodCallHandler({});
    events_.setStreamHandler({});
}

ValueMap FakeCaptureHost::grantedPermissions() {
    return ValueMap{
        {QStringLiteral("microphone"), true},
        {QStringLiteral("screenAudio"), true},
        {QStringLiteral("microphoneAuthorization"), QStringLiteral("authorized")},
        {QStringLiteral("screenCapturePreflight"), true},
        {QStringLiteral("bundleIdentifier"), QStringLiteral("app.velquor")},
        {QStringLiteral("bundlePath"), QStringLiteral("/usr/bin/quillane")},
    };
}

void FakeCaptureHost::replyValue(const QString &method, const Value &value) {
    scripted_[method].push_back({Scripted::Value, value, {}, {}, {}});
}

void FakeCaptureHost::replyError(const QString &method, const QString &code, const QString &message,
                                 const Value &details) {
    scripted_[method].push_back({Scripted::Error, {}, code, message, details});
}

void FakeCaptureHost::replyNotImplemented(const QString &method) {
    scripted_[method].push_back({Scripted::NotImplemented, {}, {}, {}, {}});
}

// Hold takes a place in the same queue as the other answers: replyValue, hold, replyValue answers
// the first and third calls and parks the second.
void FakeCaptureHost::hold(const QString &method) {
    scripted_[method].push_back({Scripted::Hold, {}, {}, {}, {}});
}

// Hands over the oldest held call and forgets it; the caller then has to answer it. Empty when no
// call of this method has been held yet, so a test lets the call arrive first.
std::optional<toolkit::MethodResult> FakeCaptureHost::takeHeld(const QString &method) {
    auto it = held_.find(method);
    if (it == held_.end() || it->empty()) return std::nullopt;
    toolkit::MethodResult result = it->front();
    it->pop_front();
    return result;
}

void FakeCaptureHost::setDefault(const QString &method, const Value &value) {
    defaults_.insert(method, value);
}

QList<FakeCaptureHost::Call> FakeCaptureHost::calls(const QString &method) const {
    QList<Call> matching;
    for (const Call &call : calls_) {
        if (call.method == method) matching.append(call);
    }
    return matching;
}

int FakeCaptureHost::callCount(const QString &method) const {
    return static_cast<int>(calls(method).size());
}

void FakeCaptureHost::handle(const QString &method, const Value &arguments,
                             toolkit::MethodResult result) {
    const Call call{method, arguments};
    calls_.append(call);
    // Runs before the script is looked up, so onCall can still queue the answer for this very
    // call, and it already finds the call in calls().
    if (onCall) onCall(call);

    auto it = scripted_.find(method);
    if (it != scripted_.end() && !it->empty()) {
        // Copied before pop_front, which destroys the queued element.
        const Scripted next = it->front();
        it->pop_front();
        switch (next.kind) {
            case Scripted::Value:
                result.success(next.value);
                return;
            case Scripted::Error:
                result.error(next.code, next.message, next.details);
                return;
            case Scripted::NotImplemented:
                result.notImplemented();
                return;
            case Scripted::Hold:
                // Nothing is sent here, so the client's call stays pending until the result from
                // takeHeld() is used.
                held_[method].push_back(result);
                return;
        }
    }
    // Reached only without a scripted answer: a scripted or held stop emits no status. The event
    // is queued, so the reply below is issued before the status is handed to the listener.
    if (method == QLatin1String("stop") && emitStopStatus) {
        emitStatus(QStringLiteral("Audio capture stopped"));
    }
    // A method without a default gets a default-constructed Value, which still counts as success.
    result.success(defaults_.value(method));
}

void FakeCaptureHost::emitEvent(const Value &event) {
    // Like the real host's emit: hop to the main queue first, then hand the
    // event to whichever listener is attached at that moment.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive = std::weak_ptr<bool>(alive_), this, event] {
            // The queued call belongs to the application object, so it can outlive this host. The
            // weak pointer is tested first because isListening() already reads a member.
            if (alive.lock() && isListening()) sink_->success(event);
        },
        Qt::QueuedConnection);
}

void FakeCaptureHost::emitAudio(const QString &channel, const QByteArray &pcm) {
    emitEvent(ValueMap{{QStringLiteral("type"), QStringLiteral("audio")},
                       {QStringLiteral("channel"), channel},
                       {QStringLiteral("data"), pcm}});
}

void FakeCaptureHost::emitStatus(const QString &message) {
    emitEvent(ValueMap{{QStringLiteral("type"), QStringLiteral("status")},
                       {QStringLiteral("message"), message}});
}

void FakeCaptureHost::emitError(const QString &message) {
    emitEvent(ValueMap{{QStringLiteral("type"), QStringLiteral("error")},
                       {QStringLiteral("message"), message}});
}

void FakeCaptureHost::emitLevel(const QString &channel, double value) {
    emitEvent(ValueMap{{QStringLiteral("type"), QStringLiteral("level")},
                       {QStringLiteral("channel"), channel},
                       {QStringLiteral("value"), value}});
}

// The entries are placed beside type at the top level of the event, not in a nested map.
void FakeCaptureHost::emitDiagnostic(const ValueMap &entries) {
    ValueMap event{{QStringLiteral("type"), QStringLiteral("diagnostic")}};
    for (const auto &[key, value] : entries) event.insert(key, value);
    emitEvent(event);
}

void FakeCaptureHost::emitOverlayAction(const QString &action) {
    emitEvent(ValueMap{{QStringLiteral("type"), QStringLiteral("overlayAction")},
                       {QStringLiteral("action"), action}});
}

}  // namespace testsupport
