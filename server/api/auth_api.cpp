/*
 * Signs a desktop app in through the browser and keeps its session alive with rotating tokens. The
 * app posts a code challenge to start and opens the returned link; the form behind it ties a user
 * to the request, while the app polls exchange with the matching verifier until tokens come back.
 * The request record in the store links the two sides, so each step reads and updates it there.
 * After that, refresh swaps one token pair for the next, logout ends the session, and authenticate
 * turns an access token into an identity.
 */
#include "auth_api.h"

#include "http/api_error.h"
#include "http/html_pages.h"
#include "http/request_body.h"
#include "secure_random.h"
#include "session_sockets.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace server {

namespace {

using Method = QHttpServerRequest::Method;

// A SHA-256 digest is 32 bytes, or 256 bits; at 6 bits a character, unpadded base64url needs 43
// characters.
const QRegularExpression kChallengePattern(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
// RFC 7636: 43 to 128 unreserved characters.
const QRegularExpression kVerifierPattern(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
const QRegularExpression kEmailPattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));

// Reads one field of a URL-encoded form. A missing key gives an empty string, which the checks in
// approve turn down.
QString formValue(const QByteArray &body, const QString &key) {
    // Forms encode spaces as "+", which QUrlQuery leaves alone.
    QByteArray encoded = body;
    // Must come before decoding, while a typed plus is still "%2B". "a%2Bb+c" becomes "a%2Bb%20c"
    // and decodes to "a+b c"; the other way round, both would end up as spaces.
    encoded.replace('+', "%20");
    return QUrlQuery(QString::fromLatin1(encoded)).queryItemValue(key, QUrl::FullyDecoded);
}

// In approve this runs after simplified(), which has already turned tabs and line breaks into
// spaces, so it catches what is left, such as NUL or escape.
bool hasControlCharacters(const QString &text) {
    for (const auto ch : text) {
        if (ch.category() == QChar::Other_Control) return true;
    }
    return false;
}

}  // namespace

AuthApi::AuthApi(ServerContext &context) : context_(context) {}

// The handlers capture this, so the object has to outlive the router's use of them. Logout is the
// one route here with true as its first option, and the one handler that reads request.user().
void AuthApi::registerRoutes(ApiRouter &router) {
    const RouteOptions open{false, BodyKind::Json, 4 * 1024};
    // A copy, so that the rate limit set on it does not carry over to the other routes that start
    // from the same options.
    RouteOptions startOptions = open;
    startOptions.rate = &RateLimiter::kSignInStart;
    router.add(Method::Post, QStringLiteral("/api/auth/desktop/start"), startOptions,
               [this](RequestContext &r) { return start(r); });
    RouteOptions exchangeOptions = open;
    exchangeOptions.rate = &RateLimiter::kExchange;
    router.add(Method::Post, QStringLiteral("/api/auth/desktop/exchange"), exchangeOptions,
               [this](RequestContext &r) { return exchange(r); });
    router.add(Method::Post, QStringLiteral("/api/auth/refresh"), open,
               [this](RequestContext &r) { return refresh(r); });
    router.add(Method::Post, QStringLiteral("/api/auth/logout"), {true, BodyKind::None, 4 * 1024},
               [this](RequestContext &r) { return logout(r); });
    router.add(Method::Get, QStringLiteral("/signin/<arg>"), {false, BodyKind::None, 0},
               [this](RequestContext &r) { return signInPage(r); });
    router.add(Method::Post, QStringLiteral("/signin/<arg>"), {false, BodyKind::Form, 4 * 1024},
               [this](RequestContext &r) { return approve(r); });
}

// Returns nothing for an unknown, revoked or expired token alike, so the caller cannot tell the
// cases apart. A token counts as expired from the very millisecond of its expiry time.
std::optional<Identity> AuthApi::authenticate(const QByteArray &accessToken) {
    // Bounds the input before any hashing or store lookup.
    if (accessToken.isEmpty() || accessToken.size() > 256) return std::nullopt;
    // The store holds hashes, not tokens, so the lookup has to hash in the same way as
    // issueSession does.
    const auto token =
        context_.store.tokenByAccessHash(secure_random::sha256(QString::fromLatin1(accessToken)));
    if (!token || token->revokedAtMs || token->accessExpiresAtMs <= context_.nowMs()) {
        return std::nullopt;
    }
    return Identity{token->userId, token->id, token->familyId};
}

// Opens a sign-in request. The app keeps its verifier to itself and sends just the challenge,
// which exchange later compares with the verifier's hash.
Reply AuthApi::start(RequestContext &request) {
    const auto challenge =
        request_body::requireString(request.body, QStringLiteral("codeChallenge"), 128);
    if (!kChallengePattern.match(challenge).hasMatch()) {
        throw ApiError(400, QStringLiteral("\"codeChallenge\" must be an S256 code challenge."));
    }
    const auto platform = request_body::requireString(request.body, QStringLiteral("platform"), 16);
    if (platform != QStringLiteral("linux") && platform != QStringLiteral("macos")) {
        throw ApiError(400, QStringLiteral("This platform is not supported."));
    }
    const auto now = context_.nowMs();
    AuthRequestRecord record;
    record.id = secure_random::urlSafe(32);
    record.codeChallenge = challenge;
    record.platform = platform;
    record.createdAtMs = now;
    record.expiresAtMs = now + kRequestLifetimeMs;
    context_.store.transaction([&] {
        // Requests that were never used are of no further interest a while
        // after they expire.
        context_.store.deleteAuthRequestsExpiredBefore(now - kRequestLifetimeMs);
        // The cutoff above lies one lifetime in the past, so a request stays for at least that
        // long after expiring. During that time exchange can still answer 410 for it instead of
        // 404.
        context_.store.insertAuthRequest(record);
    });
    return Reply::json(
        {{"ok", true},
         {"requestId", record.id},
         {"browserUrl", context_.publicOrigin + QStringLiteral("/signin/") + record.id}});
}

// Trades an approved request for a session. The app may call this repeatedly: until approval it
// gets 202 and the request stays unused.
Reply AuthApi::exchange(RequestContext &request) {
    const auto requestId =
        request_body::requireString(request.body, QStringLiteral("requestId"), 128);
    const auto verifier =
        request_body::requireString(request.body, QStringLiteral("codeVerifier"), 128);
    const auto now = context_.nowMs();
    QJsonObject session;
    int status = 200;
    // Checking, consuming and issuing share one transaction, so a throw after the request is
    // consumed does not leave it spent without a session.
    context_.store.transaction([&] {
        const auto record = context_.store.authRequest(requestId);
        if (!record) throw ApiError(404, QStringLiteral("Sign-in request not found."));
        // Comes before the state checks, so whether a request is used, expired or pending is told
        // only to a caller who holds the verifier.
        if (!kVerifierPattern.match(verifier).hasMatch() ||
            secure_random::pkceChallenge(verifier) != record->codeChallenge) {
            throw ApiError(400, QStringLiteral("The sign-in verifier does not match."));
        }
        if (record->consumedAtMs) {
            throw ApiError(409, QStringLiteral("This sign-in request was already used."));
        }
        if (now >= record->expiresAtMs) {
            throw ApiError(410, QStringLiteral("Sign-in expired. Please try again."));
        }
        if (record->approvedUserId.isEmpty()) {
            // The return leaves just the lambda; the status carries the outcome out to the reply
            // below.
            status = 202;
            return;
        }
        const auto user = context_.store.userById(record->approvedUserId);
        // The result of consuming is checked too, so a session is issued only when this call is
        // the one that used up the request.
        if (!user || !context_.store.consumeAuthRequest(requestId, now)) {
            throw ApiError(409, QStringLiteral("This sign-in request was already used."));
        }
        session = issueSession(*user);
    });
    if (status == 202) return Reply::json({{"state", "pending"}}, 202);
    return Reply::json(session);
}

// Replaces a token pair with a new one in the same family, revoking the old record as it goes.
Reply AuthApi::refresh(RequestContext &request) {
    const auto token =
        request_body::requireString(request.body, QStringLiteral("refreshToken"), 256);
    const auto now = context_.nowMs();
    QJsonObject session;
    bool reused = false;
    context_.store.transaction([&] {
        const auto record = context_.store.tokenByRefreshHash(secure_random::sha256(token));
        // Revoked records must stay findable by hash, or a reused token would look merely unknown
        // and its family would live on. A token revoked by logout takes this branch as well.
        if (record && record->revokedAtMs) {
            // A refresh token is good for one rotation. Seeing it again means
            // two parties hold it; neither can be told apart, so the whole
            // family ends and the user signs in again.
            context_.store.revokeTokenFamily(record->familyId, now);
            // The socket registry may be absent; the revocation in the store does not depend on
            // it.
            if (context_.sockets) {
                context_.sockets->closeSignIn(record->familyId,
                                              QStringLiteral("This sign-in was revoked."));
            }
            reused = true;
            // A normal return rather than a throw, since an exception here would undo the
            // revocation just made.
            return;
        }
        // The family's own expiry is a hard limit: once it passes, a new sign-in is needed however
        // recently the tokens were rotated.
        if (!record || record->refreshExpiresAtMs <= now || record->familyExpiresAtMs <= now) {
            throw ApiError(401, QStringLiteral("Your sign-in has expired. Please sign in again."));
        }
        const auto user = context_.store.userById(record->userId);
        if (!user)
            throw ApiError(401, QStringLiteral("Your sign-in has expired. Please sign in again."));
        // One record holds both hashes, so this also stops the old access token, whose revocation
        // authenticate checks.
        context_.store.revokeToken(record->id, now);
        session = issueSession(*user, &*record);
    });
    // Outside the transaction, so that the revocation is kept.
    if (reused)
        throw ApiError(401, QStringLiteral("Your sign-in has expired. Please sign in again."));
    return Reply::json(session);
}

// Revoking the current record is enough to end the sign-in, because refresh revoked the earlier
// ones in the family as it rotated them. Sockets are closed by family, since one may have been
// opened under an earlier token.
Reply AuthApi::logout(RequestContext &request) {
    context_.store.revokeToken(request.user().tokenId, context_.nowMs());
    if (context_.sockets)
        context_.sockets->closeSignIn(request.user().familyId, QStringLiteral("You signed out."));
    return Reply::json({{"ok", true}});
}

namespace {

Reply noIdentityProvider() {
    return Reply::html(html_pages::noIdentityProvider(), 503);
}

}  // namespace

Reply AuthApi::signInPage(RequestContext &request) {
    if (!context_.config.devStandIns) return noIdentityProvider();
    const auto record = context_.store.authRequest(request.pathArgument);
    if (!record) {
        return Reply::html(
            html_pages::message(QStringLiteral("Sign-in link not found"),
                                QStringLiteral("Start the sign-in again from the Velquor app.")),
            404);
    }
    // Approval closes the link even before the app has exchanged it, so a second visit cannot show
    // the form again.
    if (context_.nowMs() >= record->expiresAtMs || record->consumedAtMs ||
        !record->approvedUserId.isEmpty()) {
        return Reply::html(
            html_pages::message(QStringLiteral("Sign-in link expired"),
                                QStringLiteral("This link was already used or has expired. Start "
                                               "the sign-in again from the Velquor app.")),
            410);
    }
    return Reply::html(html_pages::signInForm(record->platform, record->createdAtMs));
}

Reply AuthApi::approve(RequestContext &request) {
    if (!context_.config.devStandIns) return noIdentityProvider();
    // This early read serves only to redraw the form after an input error; the decision rests on
    // the fresh read inside the transaction.
    const auto pending = context_.store.authRequest(request.pathArgument);
    const auto form = [&](const QString &error) {
        return Reply::html(
            pending ? html_pages::signInForm(pending->platform, pending->createdAtMs, error)
                    : html_pages::message(QStringLiteral("Sign-in link not found"), error),
            400);
    };
    const auto body = request.http.body();
    const auto email = formValue(body, QStringLiteral("email")).trimmed().toLower();
    const auto displayName = formValue(body, QStringLiteral("displayName")).simplified();
    if (email.size() > 254 || !kEmailPattern.match(email).hasMatch()) {
        return form(QStringLiteral("Enter a valid email address."));
    }
    if (displayName.isEmpty() || displayName.size() > 80 || hasControlCharacters(displayName)) {
        return form(QStringLiteral("Enter your name (up to 80 characters)."));
    }
    bool approved = false;
    // Keeps the expiry check, the user and the approval together. An early return leaves approved
    // false, which gives the 410 page below.
    context_.store.transaction([&] {
        const auto record = context_.store.authRequest(request.pathArgument);
        if (!record || context_.nowMs() >= record->expiresAtMs) return;
        const auto user = findOrCreateUser(email, displayName);
        approved = context_.store.approveAuthRequest(record->id, user.id);
    });
    if (!approved) {
        return Reply::html(
            html_pages::message(QStringLiteral("Sign-in link expired"),
                                QStringLiteral("This link was already used or has expired. Start "
                                               "the sign-in again from the Velquor app.")),
            410);
    }
    return Reply::html(
        html_pages::message(QStringLiteral("You are signed in"),
                            QStringLiteral("Return to the Velquor app; it continues on its own.")));
}

// Expects a normalised email and a surrounding transaction, as approve provides, so that the
// lookup and insert act as one. For an existing user the display name typed in the form is
// ignored.
UserRecord AuthApi::findOrCreateUser(const QString &email, const QString &displayName) {
    if (auto existing = context_.store.userByEmail(email)) return *existing;
    UserRecord user;
    user.id = QStringLiteral("usr_") + secure_random::urlSafe(24);
    user.email = email;
    user.displayName = displayName;
    // Draws again until no user holds the code, so the store must be able to look codes up before
    // the insert.
    do {
        user.referralCode = secure_random::readableCode(8);
    } while (context_.store.userByReferralCode(user.referralCode));
    // Widened before multiplying, so the product is computed in 64 bits; 30 free minutes give 1800
    // seconds.
    user.balanceSeconds = qint64(context_.config.freeMinutes) * 60;
    user.createdAtMs = context_.nowMs();
    context_.store.insertUser(user);
    // Records the opening balance as a wallet entry of the same amount, so the two agree from the
    // start. With no free minutes there is nothing to record.
    if (user.balanceSeconds > 0) {
        context_.store.insertWalletEntry({user.id, QStringLiteral("grant"), user.balanceSeconds,
                                          QStringLiteral("free beta minutes"), user.createdAtMs});
    }
    return user;
}

// Creates and stores a token pair, continuing the family of rotatedFrom or starting a new one when
// it is null. The plain tokens exist only in the returned object, so a lost reply cannot be
// rebuilt from the store.
QJsonObject AuthApi::issueSession(const UserRecord &user, const TokenRecord *rotatedFrom) {
    const auto now = context_.nowMs();
    const auto accessToken = secure_random::token256();
    const auto refreshToken = secure_random::token256();
    TokenRecord record;
    record.id = secure_random::urlSafe(24);
    record.userId = user.id;
    record.accessHash = secure_random::sha256(accessToken);
    record.refreshHash = secure_random::sha256(refreshToken);
    record.accessExpiresAtMs = now + kAccessLifetimeMs;
    // The first record lends its id to the family, and later rotations pass that id on.
    record.familyId = rotatedFrom ? rotatedFrom->familyId : record.id;
    // Copied unchanged on rotation, so refreshing never extends the family's life.
    record.familyExpiresAtMs =
        rotatedFrom ? rotatedFrom->familyExpiresAtMs : now + kFamilyLifetimeMs;
    // Capped by the family: if a refresh token would last 30 days but the family has 5 left, it
    // gets 5.
    record.refreshExpiresAtMs = std::min(now + kRefreshLifetimeMs, record.familyExpiresAtMs);
    context_.store.insertToken(record);
    return {
        {"ok", true},
        {"user",
         QJsonObject{{"id", user.id}, {"email", user.email}, {"displayName", user.displayName}}},
        {"accessToken", accessToken},
        {"refreshToken", refreshToken},
        {"accessTokenExpiresAt", isoTime(record.accessExpiresAtMs)}};
}

}  // namespace server
