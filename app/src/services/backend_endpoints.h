#pragma once

#include "toolkit/clock.h"

#include <chrono>

// One REST endpoint of the service: how BackendClient calls it and what a
// failure status says to the user. A POST goes through `_postJson` (one retry
// after a gateway status, a time-out or a socket error; the bearer header only
// with a non-empty token); every other method is a single attempt that always
// sends the bearer header, unless the endpoint is anonymous.
struct BackendEndpoint {
    enum class Failure {
        ErrorOrFallback,  // the body's "error" text (`_errorMessage`), else the text
        PrefixedBody,     // the text followed by the raw response body
        Fixed,            // the text alone; the body is not read
    };
    enum class Authorization { Bearer, Anonymous };

    const char *method;
    const char *path;  // below the API base
    toolkit::Milliseconds timeout;
    Failure failure;
    const char *failureText;
    Authorization authorization = Authorization::Bearer;
};

// Every endpoint the application calls, in one table. Request and response
// members are the operations' own (BackendClient's header says which).
namespace backend_endpoints {

using Failure = BackendEndpoint::Failure;
using Seconds = std::chrono::seconds;

// clang-format off
inline constexpr BackendEndpoint kStartSession{"POST", "/session/start", Seconds(15),
    Failure::ErrorOrFallback, "The interview session could not be started."};
inline constexpr BackendEndpoint kPauseSession{"POST", "/session/pause", Seconds(8),
    Failure::PrefixedBody, "Session could not be paused: "};
inline constexpr BackendEndpoint kEndSession{"POST", "/session/end", Seconds(5),
    Failure::PrefixedBody, "Session could not be ended: "};
inline constexpr BackendEndpoint kDeleteDraftSession{"DELETE", "/session/draft", Seconds(15),
    Failure::ErrorOrFallback, "The draft session could not be removed."};
inline constexpr BackendEndpoint kUpdateSessionProfile{"PUT", "/session/profile", Seconds(15),
    Failure::ErrorOrFallback, "The interview profile could not be updated."};
inline constexpr BackendEndpoint kSessionUsage{"GET", "/billing/session", Seconds(15),
    Failure::PrefixedBody, "Session usage could not be loaded: "};
// A failure status whose body is an object is still the caller's result.
inline constexpr BackendEndpoint kQuestion{"POST", "/question", Seconds(35),
    Failure::PrefixedBody, "Question endpoint error: "};
inline constexpr BackendEndpoint kNotAQuestion{"POST", "/question/not-a-question", Seconds(10),
    Failure::ErrorOrFallback, "The answer could not be reported as not a question."};
inline constexpr BackendEndpoint kLatestSession{"GET", "/session/latest", Seconds(15),
    Failure::ErrorOrFallback, "The last interview could not be loaded."};
inline constexpr BackendEndpoint kCandidateTurn{"POST", "/session/turn", Seconds(5),
    Failure::PrefixedBody, "Candidate turn could not be saved: "};
// A multipart form on a connection of its own; its transport failures have
// texts of their own too (uploadResume).
inline constexpr BackendEndpoint kUploadResume{"POST", "/resume", Seconds(120),
    Failure::ErrorOrFallback, "Resume upload failed. Please retry."};

inline constexpr BackendEndpoint kWallet{"GET", "/billing/wallet", Seconds(15),
    Failure::ErrorOrFallback, "Your interview-minute balance could not be loaded."};
inline constexpr BackendEndpoint kCheckoutSession{"POST", "/billing/checkout-session", Seconds(15),
    Failure::ErrorOrFallback, "Secure checkout could not be opened."};
inline constexpr BackendEndpoint kPrivacyStatus{"GET", "/privacy/status", Seconds(15),
    Failure::ErrorOrFallback, "Privacy status could not be loaded."};
inline constexpr BackendEndpoint kConsent{"POST", "/privacy/consent", Seconds(15),
    Failure::ErrorOrFallback, "Consent could not be saved."};
inline constexpr BackendEndpoint kPrivacyExport{"GET", "/privacy/export", Seconds(30),
    Failure::ErrorOrFallback, "Your data could not be exported."};
inline constexpr BackendEndpoint kDeleteInterviewData{"POST", "/privacy/delete-interview-data",
    Seconds(30), Failure::ErrorOrFallback, "Interview data could not be cleared."};
inline constexpr BackendEndpoint kDeleteAccount{"DELETE", "/account", Seconds(45),
    Failure::ErrorOrFallback, "The account could not be deleted."};
inline constexpr BackendEndpoint kReferralInfo{"GET", "/referrals/me", Seconds(15),
    Failure::ErrorOrFallback, "Referral information could not be loaded."};
inline constexpr BackendEndpoint kClaimReferral{"POST", "/referrals/claim", Seconds(15),
    Failure::ErrorOrFallback, "Referral code could not be applied."};
inline constexpr BackendEndpoint kReportAiAnswer{"POST", "/feedback/ai", Seconds(15),
    Failure::ErrorOrFallback, "The report could not be submitted."};
inline constexpr BackendEndpoint kDesktopRelease{"GET", "/desktop/release", Seconds(15),
    Failure::Fixed, "Update information is unavailable.", BackendEndpoint::Authorization::Anonymous};
// clang-format on

}  // namespace backend_endpoints
