#pragma once

#include "toolkit/clock.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>

// Thrown by SecureStorage when the store cannot carry out an operation. Its
// text describes the store's failure, never the stored value.
class SecureStorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates path with its missing parents; the last folder itself is made (or,
// when it exists, reset to) owner-only, 0700, so that files inside it never
// pass through a moment of being listed or opened by others. Fails with
// SecureStorageError when path exists and is not a folder.
void createPrivateFolder(const QString &path);

// Secure storage of small secrets, one text per key.
class SecureStorage {
public:
    virtual ~SecureStorage() = default;

    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // The stored text, or none when the key is not stored.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Deleting a key that is not stored succeeds.
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// The desktop's keychain through QtKeychain (the Secret Service on Linux).
// Never falls back to an unencrypted store of its own: callers decide what
// to do when the keychain is unavailable. Every operation is bounded by
// the time-out, so a keychain that never answers counts as a failure. Without
// a session bus or keyring the failure comes at once; the bound only matters
// for a service that hangs, and leaves time to answer an unlock prompt.
class KeychainSecureStorage : public SecureStorage {
public:
    static constexpr const char *kDefaultService = "app.velquor";

    explicit KeychainSecureStorage(toolkit::Clock &clock,
                                   QString service = QString::fromLatin1(kDefaultService),
                                   toolkit::Milliseconds timeout = std::chrono::seconds(20));

    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> remove(QString key) override;

private:
    toolkit::Clock &clock_;
    QString service_;
    toolkit::Milliseconds timeout_;
};
