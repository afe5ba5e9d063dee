/*
 * Signs a user in through the browser and keeps the session alive across runs. Sign-in posts a
 * code challenge, opens the returned page, then polls the exchange endpoint with the matching
 * verifier until it gets a final answer. Sign-in and restore both finish in _saveResponse, which
 * stores the refresh token before it publishes the session in memory. AuthException marks an
 * answer that cannot be used, and restoreSession deletes the stored token only on that type. One
 * shared cancel signal marks the running sign-in and links it to cancelSignIn.
 */
#include "production_auth_repository.h"

#include "src/platform/bounded_wait.h"
#include "src/platform/build_info.h"
#include "src/services/app_error.h"
#include "src/services/json.h"
#include "src/services/loopback_listener_guard.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <array>

using toolkit::Value;
using toolkit::ValueMap;
using namespace std::chrono_literals;

namespace {

Q_LOGGING_CATEGORY(lcSession, "velquor.session")

constexpr toolkit::Milliseconds kRequestTimeout = 15s;
constexpr toolkit::Milliseconds kPollInterval = 900ms;
// Counted from the moment the browser has opened and checked only at the start of a round. A round
// that starts at 119.9 s still waits 0.9 s and sends its request, so sign-in can end somewhat
// after two minutes.
constexpr toolkit::Milliseconds kSignInLifetime = 2min;

QString keyName() {
    return QString::fromLatin1(ProductionAuthRepository::kRefreshTokenKey);
}

// A member as text: absent or null gives the fallback, anything else its
// string form.
QString textOf(const Value &value, const QString &fallback) {
    return value.isNull() ? fallback : value.describe();
}

}  // namespace

// Safe to call repeatedly: the flag is set before any listener runs, so a second or nested call
// returns at once.
void ProductionAuthRepository::CancelSignal::complete() {
    if (completed) return;
    completed = true;
    // Moved out first because a listener may resume the sign-in at once, and its listeners.clear()
    // would otherwise empty the vector this loop is walking.
    auto waiting = std::move(listeners);
    for (auto &listener : waiting) listener();
}

ProductionAuthRepository::ProductionAuthRepository(BackendClient client, SecureStorage &storage,
                                                   UrlLauncher &launcher, FileSystem &files)
    : _client(std::move(client)), _storage(storage), _launcher(launcher), _files(files) {}

QString ProductionAuthRepository::_randomPkceVerifier() {
    std::array<quint32, 8> words{};
    // The system generator draws from the operating system's cryptographic source. The verifier
    // has to be unguessable, since it proves that the exchange comes from whoever started the
    // sign-in.
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()),
                           static_cast<qsizetype>(sizeof(words)));
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString ProductionAuthRepository::codeChallenge(const QString &verifier) {
    // The digest covers the verifier's base64url text, not the 32 bytes behind it, because that
    // text is what the exchange later sends and the server can hash.
    const QByteArray digest =
        QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QUrl ProductionAuthRepository::_uri(const QString &path) const {
    return _client._uri(path);
}

QString ProductionAuthRepository::_fallbackTokenFile() const {
    // The XDG data folder is where a Linux desktop keeps private application
    // data; an empty variable counts as unset, like the XDG rules say.
    const auto dataHome = _files.environment(QStringLiteral("XDG_DATA_HOME"));
    // A relative value is passed over like an unset one: with XDG_DATA_HOME as "data", the path
    // comes from HOME instead.
    if (dataHome && QFileInfo(*dataHome).isAbsolute())
        return *dataHome + QStringLiteral("/Velquor/auth_session.json");
    const auto home = _files.environment(QStringLiteral("HOME"));
    if (!home || home->isEmpty())
        throw AuthException(
            QStringLiteral("Could not locate private application storage for sign-in."));
    return *home + QStringLiteral("/.local/share/Velquor/auth_session.json");
}

// Accepts only a JSON object. Malformed JSON and valid JSON of another kind, such as a list, end
// in the same AuthException, so callers have one failure to handle.
ValueMap ProductionAuthRepository::_decode(const HttpResponse &response) {
    try {
        Value decoded = Json::decode(response.body);
        if (decoded.isMap()) return std::move(*decoded.mapPtr());
    } catch (const AppError &) {
    }
    throw AuthException(QStringLiteral("The authentication server returned an invalid response."));
}

QCoro::Task<ValueMap> ProductionAuthRepository::_post(QString path, ValueMap body) {
    const QString noToken;
    const HttpResponse response =
        co_await _client._postOnce(path, std::move(body), noToken, kRequestTimeout);
    ValueMap decoded = _decode(response);
    const Value &ok = decoded.value(QStringLiteral("ok"));
    // Both the status and a real boolean are required: a 200 whose "ok" is the string "true" still
    // counts as a failure. The server's "error" text, when present, becomes the message the user
    // sees.
    if (response.statusCode < 400 && ok.isBool() && ok.toBool()) co_return decoded;
    throw AuthException(textOf(decoded.value(QStringLiteral("error")),
                               QStringLiteral("Authentication could not be completed.")));
}

QCoro::Task<AuthSession> ProductionAuthRepository::signInWithGoogle() {
    // Tested before the cleanup object below exists, so a refused second call cannot clear the
    // marker of the sign-in already running.
    if (_signInCancel) throw AuthException(QStringLiteral("A sign-in is already in progress."));
    const auto cancel = std::make_shared<CancelSignal>();
    _signInCancel = cancel;
    // Clears the flow's marker on every way out, unless a newer flow owns it.
    struct ClearOnExit {
        ProductionAuthRepository *self;
        std::shared_ptr<CancelSignal> cancel;
        ~ClearOnExit() {
            if (self->_signInCancel == cancel) self->_signInCancel.reset();
        }
    } clearOnExit{this, cancel};

    toolkit::Clock &clock = _client.clock();
    // Stays in this coroutine until the exchange; the start request carries only its challenge.
    const QString verifier = _randomPkceVerifier();
    // Arguments of awaited calls are named first: GCC 12 miscompiles string
    // literals and brace lists inside a co_await expression.
    const QString startPath = QStringLiteral("/auth/desktop/start");
    const ValueMap startBody{{QStringLiteral("codeChallenge"), codeChallenge(verifier)},
                             {QStringLiteral("platform"), buildinfo::platform()}};
    ValueMap start;
    try {
        start = co_await _post(startPath, startBody);
    } catch (const UntrustedListenerError &error) {
        // The login screen shows sign-in failures only; this one the user can
        // act on, and every later request would be refused the same way.
        throw AuthException(error.message());
    }

    const QString requestId = textOf(start.value(QStringLiteral("requestId")), QString());
    const QUrl browserUrl(textOf(start.value(QStringLiteral("browserUrl")), QString()),
                          QUrl::StrictMode);
    // Missing members arrive here as empty text, so this one test covers an absent request id as
    // well as an absent, malformed or relative address.
    if (requestId.isEmpty() || !browserUrl.isValid() || browserUrl.isRelative())
        throw AuthException(QStringLiteral("The server could not start desktop sign-in."));
    // The browser is handed only the service's own sign-in page: an address
    // elsewhere, or one that would travel in the clear, could phish the user
    // or leak the request to an observer.
    if (!_client.isOnServiceOrigin(browserUrl))
        throw AuthException(QStringLiteral(
            "The server asked to open a sign-in page outside its own secure address. "
            "Nothing was opened."));

    // A launcher that reports false and one that throws lead to the same message.
    bool opened = false;
    try {
        opened = co_await _launcher.openUrl(browserUrl);
    } catch (const std::exception &) {
        opened = false;
    }
    if (!opened)
        throw AuthException(QStringLiteral("Could not open your browser for Google sign-in."));

    const QString exchangePath = QStringLiteral("/auth/desktop/exchange");
    const ValueMap exchangeBody{{QStringLiteral("requestId"), requestId},
                                {QStringLiteral("codeVerifier"), verifier}};
    const QString noToken;
    const toolkit::WallTime deadline = clock.now() + kSignInLifetime;
    HttpResponse exchange;
    ValueMap decoded;
    for (;;) {
        if (clock.now() >= deadline)
            throw AuthException(QStringLiteral("Sign-in expired. Please try again."));
        // Catches a cancel that came while the previous exchange request was running. No listener
        // was registered then, so only the flag recorded it.
        if (cancel->completed) throw AuthException(QStringLiteral("Sign-in was cancelled."));
        // Hands the wait's wake-up callback to the cancel signal, so that complete() can end the
        // pause early instead of letting the interval run out.
        const std::function<void(std::function<void()>)> arm =
            [cancel](std::function<void()> done) { cancel->listeners.push_back(std::move(done)); };
        const bool cancelled = co_await platform::waitForCompletion(clock, kPollInterval, arm);
        // Drops the callback of a wait that timed out; otherwise one would pile up each round and
        // a later cancel would call waits that are long over.
        cancel->listeners.clear();
        if (cancelled) throw AuthException(QStringLiteral("Sign-in was cancelled."));

        exchange = co_await _client._postOnce(exchangePath, exchangeBody, noToken, kRequestTimeout);
        decoded = _decode(exchange);
        // Only a 202 whose state is "pending" continues the loop. A 202 with any other state
        // leaves it and is judged by "ok" like every other answer.
        const bool pending = exchange.statusCode == 202 && decoded.value(QStringLiteral("state")) ==
                                                               Value(QStringLiteral("pending"));
        if (!pending) break;
    }

    const Value &ok = decoded.value(QStringLiteral("ok"));
    if (exchange.statusCode < 400 && ok.isBool() && ok.toBool()) {
        AuthSession session = co_await _saveResponse(std::move(decoded));
        co_return session;
    }
    throw AuthException(textOf(decoded.value(QStringLiteral("error")),
                               QStringLiteral("Desktop sign-in could not be completed.")));
}

// Returns without waiting for the sign-in to unwind, and does nothing when none is running.
QCoro::Task<void> ProductionAuthRepository::cancelSignIn() {
    if (_signInCancel) _signInCancel->complete();
    co_return;
}

// Shared by sign-in and refresh, so a refresh answer must also bring a user, an access token and a
// new refresh token, which replaces the stored one.
QCoro::Task<AuthSession> ProductionAuthRepository::_saveResponse(ValueMap response) {
    const Value &user = response.value(QStringLiteral("user"));
    if (!user.isMap())
        throw AuthException(QStringLiteral("The server did not return an authenticated user."));
    const QString accessToken = textOf(response.value(QStringLiteral("accessToken")), QString());
    const QString refreshToken = textOf(response.value(QStringLiteral("refreshToken")), QString());
    if (accessToken.isEmpty() || refreshToken.isEmpty())
        throw AuthException(QStringLiteral("The server did not create a secure session."));
    AuthSession session{
        AuthUser{textOf(user[QStringLiteral("email")], QString()),
                 textOf(user[QStringLiteral("displayName")], QStringLiteral("User"))},
        accessToken};
    // Stored before the session is published: if neither the keychain nor the file takes the
    // token, the exception leaves `_session` as it was.
    co_await _writeRefreshToken(refreshToken);
    _session = session;
    co_return session;
}

QCoro::Task<void> ProductionAuthRepository::_writeRefreshToken(QString token) {
    bool stored = false;
    const QString key = keyName();
    try {
        co_await _storage.write(key, token);
        stored = true;
    } catch (const std::exception &error) {
        qCInfo(lcSession) << "Keychain refused the sign-in token, using the private file:"
                          << error.what();
    }
    if (stored) {
        // A file left from an earlier fallback holds an older token, which _readRefreshToken would
        // pick up whenever the keychain had none to give.
        _deleteFallbackToken();
        co_return;
    }
    const QString path = _fallbackTokenFile();
    // Kept beside the target so that the rename stays within one folder.
    const QString temporary = path + QStringLiteral(".tmp");
    createPrivateFolder(QFileInfo(path).absolutePath());
    // Created owner-only from the start; the rename then swaps the whole file in.
    _files.writePrivate(temporary,
                        Json::encode(Value(ValueMap{{QStringLiteral("version"), 1},
                                                    {QStringLiteral("refreshToken"), token}})));
    _files.rename(temporary, path);
}

// Asks the keychain first and turns to the file when the keychain fails, has no entry or holds an
// empty one. Storage trouble ends in "no token" where it is caught here, not in an error.
QCoro::Task<std::optional<QString>> ProductionAuthRepository::_readRefreshToken() {
    const QString key = keyName();
    try {
        const std::optional<QString> stored = co_await _storage.read(key);
        if (stored && !stored->isEmpty()) co_return stored;
    } catch (const std::exception &error) {
        qCInfo(lcSession) << "Keychain could not be read:" << error.what();
    }
    QString path;
    try {
        path = _fallbackTokenFile();
    } catch (const AuthException &) {
        co_return std::nullopt;  // nowhere a fallback file could be
    }
    if (!_files.exists(path)) co_return std::nullopt;
    Value decoded;
    try {
        decoded = Json::decode(_files.readAll(path));
    } catch (const std::exception &) {
        // A file that cannot be read or parsed is removed so the next start does not trip over it;
        // failing to remove it changes nothing in the result.
        try {
            _files.remove(path);
        } catch (const std::exception &) {
        }
        co_return std::nullopt;
    }
    const Value &token = decoded[QStringLiteral("refreshToken")];
    if (decoded.isMap() && token.isString()) co_return token.toString();
    co_return std::nullopt;
}

// Clears both places whichever one was in use, and a keychain failure does not keep the file from
// being deleted.
QCoro::Task<void> ProductionAuthRepository::_deleteRefreshToken() {
    const QString key = keyName();
    try {
        co_await _storage.remove(key);
    } catch (const std::exception &) {
    }
    _deleteFallbackToken();
}

void ProductionAuthRepository::_deleteFallbackToken() {
    // The path lookup sits inside the try because it throws when no home folder is known, in which
    // case there is no file to delete.
    try {
        const QString path = _fallbackTokenFile();
        if (_files.exists(path)) _files.remove(path);
    } catch (const std::exception &) {
    }
}

QCoro::Task<std::optional<AuthSession>> ProductionAuthRepository::restoreSession() {
    const std::optional<QString> token = co_await _readRefreshToken();
    if (!token || token->isEmpty()) co_return std::nullopt;
    try {
        const QString path = QStringLiteral("/auth/refresh");
        const ValueMap body{{QStringLiteral("refreshToken"), *token}};
        ValueMap response = co_await _post(path, body);
        // Inside the try as well, so an accepted refresh that lacks a user or a token is treated
        // like a refusal.
        AuthSession session = co_await _saveResponse(std::move(response));
        co_return session;
    } catch (const AuthException &) {
        // The service refused the token or answered nonsense: it is of no
        // further use. Falls through to the deletion below.
    }
    // Placed after the handler because C++ does not allow co_await inside a catch block. Other
    // exception types skip this line, so the token survives them.
    co_await _deleteRefreshToken();
    co_return std::nullopt;
}

// Telling the service is best effort: its answer is ignored and a failed request is swallowed, so
// the local tokens are deleted either way. Without a session in memory no request is sent, but
// stored tokens still go.
QCoro::Task<void> ProductionAuthRepository::signOut() {
    if (_session && !_session->accessToken.isEmpty()) {
        const QString path = QStringLiteral("/auth/logout");
        const ValueMap body;
        // Copied because `_session` could be replaced or reset while the request is suspended.
        const QString accessToken = _session->accessToken;
        try {
            co_await _client._postOnce(path, body, accessToken, kRequestTimeout);
        } catch (const std::exception &) {
        }
    }
    co_await _deleteRefreshToken();
    _session.reset();
}
