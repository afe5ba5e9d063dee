#pragma once

#include "toolkit/value.h"

#include <QString>
#include <QStringList>

#include <optional>

// The interview languages a backend says its speech recognition hears, from
// the optional "recognizedLanguages" member of its wallet reply (language
// tags). A backend that says nothing leaves every language available, as
// before backends said anything.
class RecognizedLanguages {
public:
    // What the setup screen marks a language with, and Start refuses it with.
    static constexpr const char *kUnavailableText = "Not available on this server";

    RecognizedLanguages() = default;

    // Says nothing when the member is absent or not a list; entries that are
    // not text are passed over.
    static RecognizedLanguages fromReply(const toolkit::ValueMap &reply);

    // Whether a session in this language code would be recognised: always
    // when nothing was stated; otherwise when a stated tag is the code or a
    // prefix of it ("en" covers "en-GB"), ignoring case.
    bool covers(const QString &code) const;

    bool operator==(const RecognizedLanguages &other) const = default;

private:
    std::optional<QStringList> _tags;
};
