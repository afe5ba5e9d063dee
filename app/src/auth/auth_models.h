#pragma once

#include <QString>

#include <exception>
#include <string>

// The signed-in user as the service describes them.
struct AuthUser {
    QString email;        // "" when the service sent none
    QString displayName;  // "User" when the service sent none

    bool operator==(const AuthUser &) const = default;
};

// A signed-in session: the user and the access token every backend request
// carries. The access token lives in memory only.
struct AuthSession {
    AuthUser user;
    QString accessToken;

    bool operator==(const AuthSession &) const = default;
};

// A sign-in failure whose message is meant for the user as it stands.
class AuthException : public std::exception {
public:
    explicit AuthException(QString message)
        : message_(std::move(message)), what_(message_.toStdString()) {}

    const QString &message() const { return message_; }
    const char *what() const noexcept override { return what_.c_str(); }

private:
    QString message_;
    std::string what_;
};
