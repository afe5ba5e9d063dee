#pragma once

#include "binary_messenger.h"
#include "event_sink.h"
#include "event_subscription.h"
#include "platform_exception.h"
#include "value.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace toolkit {

// A named stream of events from the host to the application library.
//
// Handshake: the application's listen() installs its event handler and sends
// the method call "listen"; the host's stream handler receives it with a fresh
// EventSink. The application's cancel sends "cancel"; the host's onCancel runs
// and the sink stops delivering. Events travel as success or error replies of
// StandardCodec; an empty message ends the stream. One listener per channel and
// end: a new listen replaces the previous one.
class EventChannel {
public:
    struct Listener {
        std::function<void(const Value &event)> onEvent;
        std::function<void(const PlatformException &error)> onError;
        std::function<void()> onDone;
    };

    struct StreamHandler {
        // Return an error to refuse the listen.
        std::function<std::optional<PlatformException>(const Value &arguments, EventSink sink)>
            onListen;
        std::function<std::optional<PlatformException>(const Value &arguments)> onCancel;
    };

    EventChannel(BinaryMessenger *messenger, QString name);

    const QString &name() const { return name_; }

    // Application side.
    std::unique_ptr<EventSubscription> listen(Listener listener, const Value &arguments = {}) const;

    // Host side; an empty handler (no onListen) removes it.
    void setStreamHandler(StreamHandler handler) const;

private:
    QPointer<BinaryMessenger> messenger_;
    QString name_;
};

}  // namespace toolkit
