#pragma once

#include <QString>

#include <stdexcept>

namespace server {

// A refusal by the server's own rules, independent of how it reaches the
// client: the API layer maps each kind to an HTTP status in one place
// (api/http_errors.cpp), the sockets close with its message.
class DomainError : public std::runtime_error {
public:
    enum class Kind {
        NotFound,             // no such thing for this user
        Conflict,             // not possible in the thing's present state
        OutOfTime,            // the wallet holds no interview time
        ConsentRequired,      // the user has not accepted the current policies
        UnsupportedDocument,  // a document of a kind the server cannot read
        UnreadableDocument,   // a document that could not be read
        AnswerFailed,         // the answer engine produced nothing
    };

    DomainError(Kind kind, const QString &message, QString code = {})
        : std::runtime_error(message.toStdString()),
          kind_(kind),
          message_(message),
          code_(std::move(code)) {}

    Kind kind() const { return kind_; }
    const QString &message() const { return message_; }
    // A word a program can act on ("consent_required"), empty when none.
    const QString &code() const { return code_; }

private:
    Kind kind_;
    QString message_;
    QString code_;
};

}  // namespace server
