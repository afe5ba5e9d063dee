#pragma once

#include "auth_models.h"

#include <QCoroTask>

#include <optional>

// The sign-in operations the authentication state is built on.
class AuthRepository {
public:
    virtual ~AuthRepository() = default;

    // The new session; fails with AuthException, a storage failure or a
    // network error (AppError).
    virtual QCoro::Task<AuthSession> signInWithGoogle() = 0;
    // Makes a running sign-in fail with "Sign-in was cancelled.".
    virtual QCoro::Task<void> cancelSignIn() = 0;
    // The session of the stored refresh token, or none when there is no usable
    // one. Time-outs and network errors pass through and keep the token.
    virtual QCoro::Task<std::optional<AuthSession>> restoreSession() = 0;
    // Never fails on network errors.
    virtual QCoro::Task<void> signOut() = 0;
};
