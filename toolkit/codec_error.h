#pragma once

#include <stdexcept>
#include <string>

namespace toolkit {

// Raised by StandardCodec when bytes do not hold a well-formed message, or a
// value is too large to encode. what() says which rule was broken and where.
class CodecError : public std::runtime_error {
public:
    explicit CodecError(const std::string &message) : std::runtime_error(message) {}
};

}  // namespace toolkit
