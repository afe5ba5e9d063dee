#pragma once

#include "domain/domain_error.h"
#include "http/api_error.h"

#include <exception>
#include <optional>

namespace server {

// The one table from a refusal of the server's rules to its HTTP status.
int httpStatusOf(DomainError::Kind kind);

// The router's error mapping: the HTTP refusal for a DomainError (its
// message and code kept), none for anything else.
std::optional<ApiError> httpErrorOf(const std::exception &error);

}  // namespace server
