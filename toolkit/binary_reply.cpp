/*
 * Keeps the answer in a state shared by all copies, whose destructor delivers the empty reply if
 * nobody sent one.
 */
#include "binary_reply.h"

namespace toolkit {

struct BinaryReply::State {
    Deliver deliver;
    bool sent = false;

    ~State() {
        if (!sent && deliver) deliver(QByteArray());
    }
};

BinaryReply::BinaryReply(Deliver deliver) : state_(std::make_shared<State>()) {
    state_->deliver = std::move(deliver);
}

void BinaryReply::send(const QByteArray &reply) const {
    if (state_->sent) return;
    // Set before delivering, so a nested send() from the deliver function is ignored.
    state_->sent = true;
    if (state_->deliver) state_->deliver(reply);
}

bool BinaryReply::isSent() const {
    return state_->sent;
}

}  // namespace toolkit
