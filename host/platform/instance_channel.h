#pragma once

#include <QByteArray>

#include <functional>

namespace host {

// The per-user channel between a running quillane and a second launch.
class InstanceChannel {
public:
    virtual ~InstanceChannel() = default;
    // Hands message to a running instance of this user. True when one took it;
    // false when none runs (or it did not answer in time).
    virtual bool sendToRunningInstance(const QByteArray &message) = 0;
    // Becomes the running instance: received runs on the main thread for every
    // message a later launch sends. False when the channel could not be opened.
    virtual bool listen(std::function<void(const QByteArray &message)> received) = 0;
    // Stops being the running instance; a later launch starts afresh.
    virtual void stopListening() = 0;
};

}  // namespace host
