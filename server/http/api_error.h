#pragma once

#include <QString>

#include <stdexcept>

namespace server {

// A refusal with an HTTP status and a text for the caller; the router answers
// it as {"ok": false, "error": message}.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, const QString &message)
        : std::runtime_error(message.toStdString()), status_(status), message_(message) {}

    int status() const { return status_; }
    const QString &message() const { return message_; }

private:
    int status_;
    QString message_;
};

}  // namespace server
