#pragma once

// Fakes of the App-side platform seams and a runner for tasks that a test
// drives step by step (server replies, virtual time).

#include "src/auth/auth_models.h"
#include "src/platform/file_system.h"
#include "src/platform/secure_storage.h"
#include "src/platform/url_launcher.h"
#include "src/services/app_error.h"

#include "support/event_loop.h"

#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace accounts_test {

using namespace std::chrono_literals;

// A running task whose outcome the test inspects once it has finished.
template <typename T>
class Running {
public:
    explicit Running(QCoro::Task<T> task) : state_(std::make_shared<State>()) {
        runner_.emplace(run(std::move(task), state_));
    }

    bool done() const { return state_->done; }
    bool waitDone(std::chrono::milliseconds deadline = 10s) const {
        return testsupport::pumpUntil([state = state_] { return state->done; }, deadline);
    }
    T get() {
        EXPECT_TRUE(waitDone()) << "task did not finish";
        if (!state_->done) throw std::runtime_error("task did not finish");
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
    }
    // The failure's user-facing text: an AuthException's or AppError's
    // message; "<succeeded>" when the task did not fail.
    QString failure() {
        try {
            get();
        } catch (const AuthException &error) {
            return error.message();
        } catch (const AppError &error) {
            return error.message();
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
        return QStringLiteral("<succeeded>");
    }
    std::exception_ptr error() {
        EXPECT_TRUE(waitDone());
        return state_->error;
    }

private:
    struct State {
        bool done = false;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    };
    static QCoro::Task<void> run(QCoro::Task<T> task, std::shared_ptr<State> state) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                state->value.emplace(true);
            } else {
                auto value = co_await std::move(task);
                state->value.emplace(std::move(value));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    }
    std::shared_ptr<State> state_;
    std::optional<QCoro::Task<void>> runner_;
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
