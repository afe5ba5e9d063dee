#pragma once

#include "auth_models.h"
#include "auth_repository.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

enum class AuthStatus { loading, unauthenticated, authenticated };

// The application's authentication state for the screens. Listeners are
// called synchronously, in registration order, after every change.
class AuthController {
public:
    using Listener = std::function<void()>;

    // The repository must outlive the controller.
    explicit AuthController(AuthRepository &repository) : _repository(repository) {}

    AuthStatus status() const { return _status; }
    const std::optional<AuthSession> &session() const { return _session; }

    // Returns an id for removeListener.
    int addListener(Listener listener);
    void removeListener(int id);

    // Never fails: any failure to restore ends unauthenticated.
    QCoro::Task<void> initialize();
    // Fails with the repository's error, changing nothing and notifying nobody.
    QCoro::Task<void> signInWithGoogle();
    QCoro::Task<void> cancelSignIn();
    QCoro::Task<void> signOut();

private:
    void _notify();

    AuthRepository &_repository;
    AuthStatus _status = AuthStatus::loading;
    std::optional<AuthSession> _session;
    std::vector<std::pair<int, Listener>> _listeners;
    int _nextListenerId = 1;
};
