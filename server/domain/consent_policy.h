#pragma once

#include "protocol/consent_policy.h"
#include "storage/store.h"

#include <QList>
#include <QString>

#include <optional>

namespace server {

// The policy version a user must accept; an acceptance of any other version
// does not count.
inline const QString kConsentPolicyVersion = QString::fromLatin1(protocol::kConsentPolicyVersion);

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
