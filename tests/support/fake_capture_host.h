#pragma once

#include "toolkit/binary_messenger.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"
#include "toolkit/value.h"

#include <QHash>
#include <QList>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace testsupport {

// A scriptable stand-in for the native capture host: answers the method
// channel "velquor/desktop_audio" and emits events on
// "velquor/desktop_audio/events" over a real messenger.
//
// Unscripted calls get the answers of a healthy host: a granted permission
// report, an empty source list, null for everything else; "stop" also emits
// "Audio capture stopped" like the real host (see emitStopStatus).
class FakeCaptureHost {
public:
    struct Call {
        QString method;
        toolkit::Value arguments;
    };

    explicit FakeCaptureHost(toolkit::BinaryMessenger *hostEnd);
    ~FakeCaptureHost();

    // Scripted one-shot answers for a method, consumed in order.
    void replyValue(const QString &method, const toolkit::Value &value);
    void replyError(const QString &method, const QString &code, const QString &message,
                    const toolkit::Value &details = {});
    void replyNotImplemented(const QString &method);
    // The next call of method is held; answer it later through takeHeld().
    void hold(const QString &method);
    std::optional<toolkit::MethodResult> takeHeld(const QString &method);
    // Replaces the default answer of a method (used when nothing is scripted).
    void setDefault(const QString &method, const toolkit::Value &value);
    // Runs before the reply of every call, for hosts that emit events as they answer.
    std::function<void(const Call &)> onCall;

    const QList<Call> &calls() const { return calls_; }
    QList<Call> calls(const QString &method) const;
    int callCount(const QString &method) const;
    void clearCalls() { calls_.clear(); }

    bool isListening() const { return sink_.has_value() && sink_->isActive(); }
    int listenCount() const { return listens_; }
    int cancelCount() const { return cancels_; }

    // Events, sent in a later turn; dropped when nobody listens then, like the
    // real host's emit.
    void emitEvent(const toolkit::Value &event);
    void emitAudio(const QString &channel, const QByteArray &pcm);
    void emitStatus(const QString &message);
    void emitError(const QString &message);
    void emitLevel(const QString &channel, double value);
    void emitDiagnostic(const toolkit::ValueMap &entries);
    void emitOverlayAction(const QString &action);

    bool emitStopStatus = true;

    static toolkit::ValueMap grantedPermissions();

private:
    struct Scripted {
        enum Kind { Value, Error, NotImplemented, Hold } kind;
        toolkit::Value value;
        QString code;
        QString message;
        toolkit::Value details;
    };

    void handle(const QString &method, const toolkit::Value &arguments,
                toolkit::MethodResult result);

    toolkit::MethodChannel methods_;
    toolkit::EventChannel events_;
    QList<Call> calls_;
    QHash<QString, std::deque<Scripted>> scripted_;
    QHash<QString, toolkit::Value> defaults_;
    QHash<QString, std::deque<toolkit::MethodResult>> held_;
    std::optional<toolkit::EventSink> sink_;
    int listens_ = 0;
    int cancels_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace testsupport
