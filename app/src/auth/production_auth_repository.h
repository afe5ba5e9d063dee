#pragma once

#include "auth_repository.h"

#include "src/platform/file_system.h"
#include "src/platform/secure_storage.h"
#include "src/platform/url_launcher.h"
#include "src/services/backend_client.h"

#include "toolkit/value.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Browser sign-in through the service (PKCE), the stored refresh token and
// sign-out. The refresh token goes to the keychain, or to a private file when
// the keychain refuses it. The repository must outlive its operations.
class ProductionAuthRepository : public AuthRepository {
public:
    static constexpr const char *kRefreshTokenKey = "velquor.auth.refresh_token.v1";

    // `client` carries the API base, the clock (polling, expiry, time-outs)
    // and the network; the other references must outlive the repository.
    ProductionAuthRepository(BackendClient client, SecureStorage &storage, UrlLauncher &launcher,
                             FileSystem &files);

    QCoro::Task<AuthSession> signInWithGoogle() override;
    QCoro::Task<void> cancelSignIn() override;
    QCoro::Task<std::optional<AuthSession>> restoreSession() override;
    QCoro::Task<void> signOut() override;

    const std::optional<AuthSession> &session() const { return _session; }
    bool isSigningIn() const { return _signInCancel != nullptr; }

    // 32 random bytes as base64url without padding (43 characters).
    static QString _randomPkceVerifier();
    // The S256 code challenge of a verifier.
    static QString codeChallenge(const QString &verifier);

    QUrl _uri(const QString &path) const;
    // The fallback file's path; AuthException when no home folder is known.
    QString _fallbackTokenFile() const;

    QCoro::Task<void> _writeRefreshToken(QString token);
    QCoro::Task<std::optional<QString>> _readRefreshToken();
    QCoro::Task<void> _deleteRefreshToken();
    void _deleteFallbackToken();

private:
    // Completing it ends the running sign-in's wait between polls.
    struct CancelSignal {
        bool completed = false;
        std::vector<std::function<void()>> listeners;
        void complete();
    };

    QCoro::Task<toolkit::ValueMap> _post(QString path, toolkit::ValueMap body);
    static toolkit::ValueMap _decode(const HttpResponse &response);
    QCoro::Task<AuthSession> _saveResponse(toolkit::ValueMap response);

    BackendClient _client;
    SecureStorage &_storage;
    UrlLauncher &_launcher;
    FileSystem &_files;
    std::optional<AuthSession> _session;
    std::shared_ptr<CancelSignal> _signInCancel;
};
