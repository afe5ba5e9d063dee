/*
 * Carries messages between two linked ends by queueing each hop on the event loop. send() posts
 * the message, dispatch() at the peer hands it to the channel's handler, and the reply object
 * brings the answer back through another queued call.
 */
#include "binary_messenger.h"

#include <QThread>

namespace toolkit {

std::pair<std::unique_ptr<BinaryMessenger>, std::unique_ptr<BinaryMessenger>>
BinaryMessenger::createPair() {
    // Uses new because the constructor is private and out of reach for std::make_unique.
    std::unique_ptr<BinaryMessenger> host(new BinaryMessenger);
    std::unique_ptr<BinaryMessenger> app(new BinaryMessenger);
    host->peer_ = app.get();
    app->peer_ = host.get();
    return {std::move(host), std::move(app)};
}

BinaryMessenger::~BinaryMessenger() = default;

void BinaryMessenger::send(const QString &channel, const QByteArray &message,
                           ReplyCallback callback) {
    Q_ASSERT_X(QThread::currentThread() == thread(), "BinaryMessenger::send",
               "messages are sent from the messenger's own thread only");
    // A reply may be given long after this end was destroyed, so the reply path holds a guarded
    // pointer and gives up once it is null.
    QPointer<BinaryMessenger> self(this);
    auto deliverReply = [self, callback = std::move(callback)](const QByteArray &reply) {
        if (!self || !callback) return;
        QMetaObject::invokeMethod(
            self.data(), [callback, reply] { callback(reply); }, Qt::QueuedConnection);
    };
    // Passing this as the context object makes Qt discard the queued call if the messenger is
    // destroyed first, which keeps the captured this valid.
    QMetaObject::invokeMethod(
        this,
        [this, channel, message, deliverReply = std::move(deliverReply)]() mutable {
            BinaryReply reply(std::move(deliverReply));
            if (peer_) peer_->dispatch(channel, message, std::move(reply));
            // Without a peer the reply goes out of scope unanswered and so
            // answers "not implemented".
        },
        Qt::QueuedConnection);
}

void BinaryMessenger::setMessageHandler(const QString &channel, MessageHandler handler) {
    if (handler) {
        // Shared ownership lets dispatch() hold on to a handler that is replaced during its own
        // call.
        handlers_.insert(channel, std::make_shared<MessageHandler>(std::move(handler)));
    } else {
        handlers_.remove(channel);
    }
}

bool BinaryMessenger::hasMessageHandler(const QString &channel) const {
    return handlers_.contains(channel);
}

void BinaryMessenger::dispatch(const QString &channel, const QByteArray &message,
                               BinaryReply reply) {
    // Keep the handler alive even if it replaces itself while running.
    const std::shared_ptr<MessageHandler> handler = handlers_.value(channel);
    if (handler) (*handler)(message, std::move(reply));
}

}  // namespace toolkit
