#pragma once

#include "binary_reply.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

namespace toolkit {

// One end of the link between host and application library. Each end sends
// messages on named channels to the handlers registered at the other end.
//
// Everything happens on the thread that owns the messenger (the main thread):
// a message reaches the peer's handler in a later turn of the event loop, and
// the reply reaches the sender's callback in a later turn again, never inside
// send(). Messages keep their order per direction. A message for a channel with
// no handler at the peer, or sent while the peer is gone, is answered with the
// empty reply ("not implemented"). Every callback is called exactly once, as
// long as the sending messenger exists.
class BinaryMessenger : public QObject {
    Q_OBJECT

public:
    using ReplyCallback = std::function<void(const QByteArray &reply)>;
    using MessageHandler = std::function<void(const QByteArray &message, BinaryReply reply)>;

    // Two linked ends: first for the host, second for the application library.
    static std::pair<std::unique_ptr<BinaryMessenger>, std::unique_ptr<BinaryMessenger>>
    createPair();

    ~BinaryMessenger() override;

    void send(const QString &channel, const QByteArray &message, ReplyCallback callback = {});
    // Replaces the handler of a channel; an empty handler removes it.
    void setMessageHandler(const QString &channel, MessageHandler handler);
    bool hasMessageHandler(const QString &channel) const;

private:
    BinaryMessenger() = default;
    void dispatch(const QString &channel, const QByteArray &message, BinaryReply reply);

    QPointer<BinaryMessenger> peer_;
    QHash<QString, std::shared_ptr<MessageHandler>> handlers_;
};

}  // namespace toolkit
