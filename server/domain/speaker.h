#pragma once

#include <QString>

#include <optional>

namespace server {

// Whose voice a turn or a speech stream carries.
enum class Speaker { Interviewer, Candidate };

// The speaker's name on the wire and in the database; any other text is no
// speaker at all (the caller refuses it rather than guessing one).
inline QString toText(Speaker speaker) {
    return speaker == Speaker::Interviewer ? QStringLiteral("interviewer")
                                           : QStringLiteral("candidate");
}

inline std::optional<Speaker> speakerFromText(const QString &text) {
    for (const auto speaker : {Speaker::Interviewer, Speaker::Candidate}) {
        if (text == toText(speaker)) return speaker;
    }
    return std::nullopt;
}

}  // namespace server
