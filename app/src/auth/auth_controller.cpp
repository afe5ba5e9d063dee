/*
 * Holds the status and session that the screens read, and passes each request on to the
 * repository. Results are stored in both fields before `_notify` runs, so a listener that reads
 * them sees the finished change.
 */
#include "auth_controller.h"

#include <QLoggingCategory>

#include <algorithm>

namespace {
Q_LOGGING_CATEGORY(lcSession, "velquor.session")
}

int AuthController::addListener(Listener listener) {
    const int id = _nextListenerId++;
    _listeners.emplace_back(id, std::move(listener));
    return id;
}

void AuthController::removeListener(int id) {
    std::erase_if(_listeners, [id](const auto &entry) { return entry.first == id; });
}

void AuthController::_notify() {
    // A listener may add or remove listeners; those removed are not called.
    const auto snapshot = _listeners;
    // The loop walks a copy because a listener that adds or removes entries would invalidate
    // iterators into `_listeners`. If listener 1 removes 2 and adds 4, this round still calls 3
    // but leaves 4 for the next.
    for (const auto &[id, listener] : snapshot) {
        const bool stillRegistered =
            std::any_of(_listeners.begin(), _listeners.end(),
                        [id](const auto &entry) { return entry.first == id; });
        if (stillRegistered) listener();
    }
}

QCoro::Task<void> AuthController::initialize() {
    _status = AuthStatus::loading;
    _notify();
    std::optional<AuthSession> restored;
    try {
        restored = co_await _repository.restoreSession();
    } catch (const std::exception &) {
        // No detail: failure texts may carry server messages or home-folder paths.
        qCInfo(lcSession) << "The stored session could not be restored";
    }
    // After a caught failure `restored` is still empty, so it ends like having no stored session.
    _session = std::move(restored);
    _status = _session ? AuthStatus::authenticated : AuthStatus::unauthenticated;
    _notify();
}

QCoro::Task<void> AuthController::signInWithGoogle() {
    AuthSession session = co_await _repository.signInWithGoogle();
    _session = std::move(session);
    _status = AuthStatus::authenticated;
    _notify();
}

QCoro::Task<void> AuthController::cancelSignIn() {
    co_await _repository.cancelSignIn();
}

QCoro::Task<void> AuthController::signOut() {
    // If the repository throws here, session and status stay as they were.
    co_await _repository.signOut();
    _session.reset();
    _status = AuthStatus::unauthenticated;
    _notify();
}
