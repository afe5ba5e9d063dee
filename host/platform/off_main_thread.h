#pragma once

#include "sound_server.h"

#include "toolkit/callback_awaiter.h"
#include "toolkit/queued_call.h"

#include <QCoreApplication>
#include <QString>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace host {

// The result of blocking work done off the main thread; take() rethrows its
// failure as PlatformError.
template <typename T>
struct OffMainOutcome {
    std::optional<T> value;
    QString error;
    T take() {
        if (!value) throw PlatformError(error);
        return std::move(*value);
    }
};

// The pool hands its task over inside Qt too: the same hand-over mutex
// shows ThreadSanitizer that order.
using toolkit::postTo;

// Runs blocking work on a pool thread and resumes the awaiting coroutine on the
// main thread, so the main thread never waits for a platform service. A plain
// function returning an awaiter rather than a coroutine: GCC 12 destroys
// by-value coroutine parameters built from temporaries twice.
template <typename T>
toolkit::CallbackAwaiter<OffMainOutcome<T>> offMainThread(std::function<T()> work) {
    return toolkit::CallbackAwaiter<OffMainOutcome<T>>(
        [work = std::move(work)](std::function<void(OffMainOutcome<T>)> done) {
            QObject *context = QCoreApplication::instance();
            std::function<void()> task = [work, done, context] {
                { const std::lock_guard handover(toolkit::queuedHandover()); }
                auto result = std::make_shared<OffMainOutcome<T>>();
                try {
                    result->value.emplace(work());
                } catch (const PlatformError &e) {
                    result->error = e.description();
                } catch (const std::exception &e) {
                    result->error = QString::fromUtf8(e.what());
                }
                postTo(context, [done, result] { done(std::move(*result)); });
            };
            { const std::lock_guard handover(toolkit::queuedHandover()); }
            QThreadPool::globalInstance()->start(std::move(task));
        });
}

}  // namespace host
