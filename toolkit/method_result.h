#pragma once

#include "binary_reply.h"
#include "value.h"

#include <QString>

namespace toolkit {

// The host's one-shot answer to a method call: a value, an error, or "not
// implemented". Copies share one answer; only the first counts, and a call left
// unanswered when the last copy goes away is answered "not implemented".
class MethodResult {
public:
    explicit MethodResult(BinaryReply reply) : reply_(std::move(reply)) {}

    void success(const Value &result = {}) const;
    void error(const QString &code, const Value &message = {}, const Value &details = {}) const;
    void notImplemented() const;
    bool isAnswered() const { return reply_.isSent(); }

private:
    BinaryReply reply_;
};

}  // namespace toolkit
