#pragma once

#include <QString>

#include <stdexcept>

namespace server {

// A refusal with an HTTP status and a text for the caller; the router answers
// it as {"ok": false, "error": message}, with "code" when the refusal has one
// a program can act on, and a Retry-After header when waiting helps.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, const QString &message, QString code = {}, int retryAfterSeconds = 0)
        : std::runtime_error(message.toStdString()),
          status_(status),
          message_(message),
          code_(std::move(code)),
          retryAfterSeconds_(retryAfterSeconds) {}

    int status() const { return status_; }
    const QString &message() const { return message_; }
    const QString &code() const { return code_; }
    int retryAfterSeconds() const { return retryAfterSeconds_; }

private:
    int status_;
    QString message_;
    QString code_;
    int retryAfterSeconds_;
};

}  // namespace server
