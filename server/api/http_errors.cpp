/*
 * Turns the exceptions of the domain layer into HTTP errors, so that domain code need not know
 * status codes.
 */
#include "http_errors.h"

namespace server {

int httpStatusOf(DomainError::Kind kind) {
    switch (kind) {
        case DomainError::Kind::NotFound:
            return 404;
        case DomainError::Kind::Conflict:
            return 409;
        case DomainError::Kind::OutOfTime:
            return 402;
        case DomainError::Kind::ConsentRequired:
            return 403;
        case DomainError::Kind::UnsupportedDocument:
            return 415;
        case DomainError::Kind::UnreadableDocument:
            return 422;
        case DomainError::Kind::AnswerFailed:
            return 502;
    }
    // The switch has no default, so compilers can warn about a new kind; a value outside the enum
    // ends here.
    return 500;
}

std::optional<ApiError> httpErrorOf(const std::exception &error) {
    const auto *refusal = dynamic_cast<const DomainError *>(&error);
    if (!refusal) return std::nullopt;
    return ApiError(httpStatusOf(refusal->kind()), refusal->message(), refusal->code());
}

}  // namespace server
