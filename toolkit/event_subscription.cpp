#include "event_subscription.h"

#include "callback_awaiter.h"
#include "standard_codec.h"

#include <QVariant>

namespace toolkit {

namespace {

// The messenger remembers which listen owns a channel's handler, so that an
// old subscription never removes the handler of a newer one.
QByteArray ownerKey(const QString &channel) {
    return "toolkit.eventListener:" + channel.toUtf8();
}

}  // namespace

EventSubscription::EventSubscription(BinaryMessenger *messenger, QString channel, quint64 token)
    : messenger_(messenger), channel_(std::move(channel)), token_(token) {
    if (messenger_)
        messenger_->setProperty(ownerKey(channel_).constData(), QVariant::fromValue(token_));
}

EventSubscription::~EventSubscription() {
    if (cancelled_ || !messenger_) return;
    if (detach()) messenger_->send(channel_, cancelCall());
}

bool EventSubscription::detach() {
    cancelled_ = true;
    const QByteArray key = ownerKey(channel_);
    if (messenger_->property(key.constData()).toULongLong() != token_) return false;
    messenger_->setMessageHandler(channel_, {});
    messenger_->setProperty(key.constData(), QVariant());
    return true;
}

QByteArray EventSubscription::cancelCall() {
    return StandardCodec::encodeMethodCall(QStringLiteral("cancel"), Value());
}

QCoro::Task<void> EventSubscription::cancel() {
    if (cancelled_ || !messenger_) {
        cancelled_ = true;
        co_return;
    }
    // A newer listen owns the channel now; the host stream is not ours to end.
    if (!detach()) co_return;
    const QByteArray call = cancelCall();
    const QPointer<BinaryMessenger> messenger = messenger_;
    const QString channel = channel_;
    co_await CallbackAwaiter<QByteArray>([&](std::function<void(QByteArray)> done) {
        messenger->send(channel, call,
                        [done = std::move(done)](const QByteArray &reply) { done(reply); });
    });
}

}  // namespace toolkit
