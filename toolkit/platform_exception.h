#pragma once

#include "value.h"

#include <QString>

#include <exception>
#include <string>

namespace toolkit {

// An error reply on a method channel: an upper-case code, a sentence message
// (or null) and optional details. Its text form is
// "PlatformException(CODE, message, details, null)", so callers that match on
// the code inside the text (for example "SYSTEM_AUDIO_START_FAILED") can.
class PlatformException : public std::exception {
public:
    PlatformException(QString code, Value message, Value details = {});

    const QString &code() const { return code_; }
    // The message, or an empty string when the peer sent null.
    QString message() const { return message_.toString(); }
    const Value &messageValue() const { return message_; }
    const Value &details() const { return details_; }

    QString toString() const;
    const char *what() const noexcept override { return what_.c_str(); }

private:
    QString code_;
    Value message_;
    Value details_;
    std::string what_;
};

}  // namespace toolkit
