#pragma once

namespace protocol {

// The version of the Terms, Privacy Policy, AI notice and audio-processing
// notice that the App shows and the server requires. Both compile this one
// definition, so a new version of the documents is one change here, shipped
// with the App and the server together.
inline constexpr char kConsentPolicyVersion[] = "2026-08-27";

}  // namespace protocol
