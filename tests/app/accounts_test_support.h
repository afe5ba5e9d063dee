#pragma once

// Fakes of the App-side platform seams and a runner for tasks that a test
// drives step by step (server replies, virtual time).

#include "src/auth/auth_models.h"
#include "src/platform/file_system.h"
#include "src/platform/secure_storage.h"
#include "src/platform/url_launcher.h"
#include "src/services/app_error.h"

#include "support/event_loop.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace accounts_test {

using namespace std::chrono_literals;

// A running task whose failure the test reads as the user-facing text.
template <typename T>
class Running : public testsupport::Running<T> {
public:
    using testsupport::Running<T>::Running;

    // An AuthException's or AppError's message; "<succeeded>" when the task
    // did not fail.
    QString failure() {
        try {
            this->get();
        } catch (const AuthException &error) {
            return error.message();
        } catch (const AppError &error) {
            return error.message();
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
        return QStringLiteral("<succeeded>");
    }
    std::exception_ptr error() { return this->exception(); }
};

// Secure storage in memory; each kind of operation can be made to fail.
class FakeSecureStorage : public SecureStorage {
public:
    QMap<QString, QString> entries;
    bool refuseWrites = false;
    bool failReads = false;
    bool failDeletes = false;
    int writes = 0;

    QCoro::Task<void> write(QString key, QString value) override {
        ++writes;
        if (refuseWrites) throw SecureStorageError("keychain refused the write");
        entries.insert(key, value);
        co_return;
    }
    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (failReads) throw SecureStorageError("keychain unavailable");
        if (!entries.contains(key)) co_return std::nullopt;
        co_return entries.value(key);
    }
    QCoro::Task<void> remove(QString key) override {
        if (failDeletes) throw SecureStorageError("keychain unavailable");
        entries.remove(key);
        co_return;
    }
};

class FakeUrlLauncher : public UrlLauncher {
public:
    QList<QUrl> opened;
    bool succeed = true;

    QCoro::Task<bool> openUrl(QUrl url) override {
        opened.append(url);
        co_return succeed;
    }
};

// A file's permission bits, 0 when it cannot be read.
inline mode_t modeOf(const QString &path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// The real file system with a private environment: HOME is a temporary
// folder unless a test changes it.
class TestFileSystem : public LocalFileSystem {
public:
    TestFileSystem() { environmentValues.insert(QStringLiteral("HOME"), home.path()); }

    QTemporaryDir home;
    QMap<QString, QString> environmentValues;

    std::optional<QString> environment(const QString &name) override {
        if (!environmentValues.contains(name)) return std::nullopt;
        return environmentValues.value(name);
    }
};

}  // namespace accounts_test
