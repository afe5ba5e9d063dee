#pragma once

#include "toolkit/binary_messenger.h"
#include "toolkit/event_sink.h"
#include "toolkit/value.h"

#include <QObject>

#include <mutex>
#include <optional>
#include <vector>

namespace host {

// The event channel's host end: the one listener's sink, and the trips that
// carry events from any thread to the main thread, in the order they were
// emitted. Events nobody listens to are dropped.
class CaptureEventOutlet : public QObject {
public:
    explicit CaptureEventOutlet(QObject *parent = nullptr) : QObject(parent) {}

    // Installs the listen and cancel handlers on the event channel. Once.
    void attach(toolkit::BinaryMessenger *messenger);

    // From any thread: the event leaves on the next trip, which starts now.
    void emit(toolkit::ValueMap event);
    // From a capture run's queue: the event waits for the end of the burst,
    // when the queue runs dry and calls send().
    void hold(toolkit::ValueMap event);
    // Starts a trip with the events that wait, unless one is under way.
    void send();

private:
    void deliver();

    // Main thread.
    std::optional<toolkit::EventSink> sink_;

    std::mutex mutex_;
    std::vector<toolkit::ValueMap> waiting_;  // mutex_
    bool onTheirWay_ = false;                 // mutex_
};

}  // namespace host
