#pragma once

#include <QString>

#include <optional>

namespace server {

// Where a session is in its life. Draft until first started; active while it
// is charged; paused by the user or after a quiet period; exhausted when the
// wallet ran dry; ended for good.
enum class SessionStatus { Draft, Active, Paused, Exhausted, Ended };

// The status's name as the client and the database spell it. These two are
// the only conversions: everything between the wire and the SQL boundary
// compares the enum.
inline QString toText(SessionStatus status) {
    switch (status) {
        case SessionStatus::Draft:
            return QStringLiteral("draft");
        case SessionStatus::Active:
            return QStringLiteral("active");
        case SessionStatus::Paused:
            return QStringLiteral("paused");
        case SessionStatus::Exhausted:
            return QStringLiteral("exhausted");
        case SessionStatus::Ended:
            return QStringLiteral("ended");
    }
    return {};
}

inline std::optional<SessionStatus> sessionStatusFromText(const QString &text) {
    for (const auto status : {SessionStatus::Draft, SessionStatus::Active, SessionStatus::Paused,
                              SessionStatus::Exhausted, SessionStatus::Ended}) {
        if (text == toText(status)) return status;
    }
    return std::nullopt;
}

}  // namespace server
