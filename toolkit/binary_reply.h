#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

namespace toolkit {

// The one-shot answer to a message received on a named channel. Copies share
// one answer: the first send() wins, later ones are ignored. When the last copy
// goes away unanswered, the sender receives the empty "not implemented" reply,
// so every call is answered exactly once.
class BinaryReply {
public:
    using Deliver = std::function<void(const QByteArray &)>;

    explicit BinaryReply(Deliver deliver);

    void send(const QByteArray &reply) const;
    bool isSent() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace toolkit
