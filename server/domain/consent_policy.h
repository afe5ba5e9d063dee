#pragma once

#include "storage/store.h"

#include <QList>
#include <QString>

#include <optional>

namespace server {

// The version of the Terms, Privacy Policy, AI notice and audio-processing
// notice that a user must accept; an acceptance of any other version does not
// count. The App sends the same text, so a change here goes with a release.
inline const QString kConsentPolicyVersion = QStringLiteral("2026-08-27");

// The user's acceptance of the current policies, if any.
inline std::optional<ConsentRecord> currentConsent(const QList<ConsentRecord> &consents) {
    std::optional<ConsentRecord> current;
    for (const auto &c : consents) {
        const bool complete =
            c.termsAccepted && c.privacyAccepted && c.aiAccepted && c.voiceAccepted;
        if (c.policyVersion == kConsentPolicyVersion && complete) current = c;
    }
    return current;
}

}  // namespace server
