#pragma once

#include "binary_messenger.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

namespace toolkit {

// The application's listen of an event channel. cancel() stops delivery at
// once and completes when the host has acknowledged the cancel; destroying an
// uncancelled subscription cancels it without waiting. A subscription that a
// newer listen on the same channel replaced ends quietly, without touching the
// host's stream.
class EventSubscription {
public:
    EventSubscription(BinaryMessenger *messenger, QString channel, quint64 token);
    ~EventSubscription();
    EventSubscription(const EventSubscription &) = delete;
    EventSubscription &operator=(const EventSubscription &) = delete;

    QCoro::Task<void> cancel();
    bool isCancelled() const { return cancelled_; }

private:
    // Marks the subscription cancelled and removes the channel handler, unless
    // a newer listen replaced it; returns whether this listen still owned it.
    bool detach();
    static QByteArray cancelCall();

    QPointer<BinaryMessenger> messenger_;
    QString channel_;
    quint64 token_;
    bool cancelled_ = false;
};

}  // namespace toolkit
