#pragma once

#include <QString>

#include <exception>
#include <string>

// A failure of an application operation: a kind and a user-readable message.
// Screens show message(), toString() adds the kind's prefix ("Bad state: ",
// "Exception: "), which screens strip before showing a text.
class AppError : public std::exception {
public:
    enum class Kind {
        State,    // wrong lifecycle state, session no longer available
        Service,  // a backend request failed; message says why
        Timeout,  // a request or connection exceeded its time-out
        Socket,   // connection refused, reset, or host unreachable
        Network,  // any other transport failure (TLS, connection closed mid-response)
        Format,   // a body that should be JSON is not
        Type,     // JSON of the wrong shape (for example not an object)
    };

    AppError(Kind kind, QString message);

    static AppError state(const QString &message) { return {Kind::State, message}; }
    static AppError service(const QString &message) { return {Kind::Service, message}; }

    Kind kind() const { return kind_; }
    const QString &message() const { return message_; }
    QString toString() const;
    // The text form of any failure the application handles: an AppError's
    // toString(), a channel error's, or a standard exception's what().
    static QString describe(const std::exception_ptr &error);
    const char *what() const noexcept override { return what_.c_str(); }

private:
    Kind kind_;
    QString message_;
    std::string what_;
};
