#pragma once

#include "subscription.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>

#include <functional>
#include <memory>
#include <vector>

namespace toolkit {

// A broadcast event source: any number of listeners; each added event goes to
// the listeners present when it is added, in a later turn of the event loop and
// in order; an event that finds no listener is dropped. After close() nothing
// more is delivered or accepted. Single-threaded (the main thread).
template <typename T>
class BroadcastStream {
public:
    using Listener = std::function<void(const T &)>;

    BroadcastStream() : state_(std::make_shared<State>()) {}
    ~BroadcastStream() { close(); }
    BroadcastStream(const BroadcastStream &) = delete;
    BroadcastStream &operator=(const BroadcastStream &) = delete;

    [[nodiscard]] Subscription listen(Listener listener) {
        if (state_->closed) return {};
        auto entry = std::make_shared<Entry>(Entry{std::move(listener), true});
        state_->listeners.push_back(entry);
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, entry] {
            entry->active = false;
            if (auto state = weak.lock()) std::erase(state->listeners, entry);
        });
    }

    void add(const T &event) {
        if (state_->closed || state_->listeners.empty()) return;
        // Snapshot: a listener that arrives after this call does not see it.
        auto targets = state_->listeners;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state = state_, targets = std::move(targets), event] {
                for (const auto &entry : targets) {
                    if (state->closed) return;
                    if (entry->active) entry->listener(event);
                }
            },
            Qt::QueuedConnection);
    }

    void close() {
        state_->closed = true;
        for (const auto &entry : state_->listeners) entry->active = false;
        state_->listeners.clear();
    }

    bool isClosed() const { return state_->closed; }
    bool hasListener() const { return !state_->listeners.empty(); }

private:
    struct Entry {
        Listener listener;
        bool active;
    };
    struct State {
        std::vector<std::shared_ptr<Entry>> listeners;
        bool closed = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace toolkit
