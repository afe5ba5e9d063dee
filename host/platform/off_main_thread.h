#pragma once

#include "sound_server.h"

#include "toolkit/callback_awaiter.h"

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

// The pool and the queued call synchronise inside Qt, where ThreadSanitizer
// cannot see it. Each side takes this mutex before it touches what the other
// side wrote, which shows ThreadSanitizer the order that Qt guarantees.
inline std::mutex &offMainHandover() {
    static std::mutex mutex;
    return mutex;
}

// Queues call to run on context's thread. The caller's thread holds the
// hand-over mutex while Qt takes the call, and the call takes it before it
// runs, so ThreadSanitizer sees the call's data cross in order.
template <typename Call>
void postTo(QObject *context, Call call) {
    const std::lock_guard handover(offMainHandover());
    QMetaObject::invokeMethod(
        context,
        [call = std::move(call)]() mutable {
            { const std::lock_guard handover(offMainHandover()); }
            call();
        },
        Qt::QueuedConnection);
}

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
                { const std::lock_guard handover(offMainHandover()); }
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
            { const std::lock_guard handover(offMainHandover()); }
            QThreadPool::globalInstance()->start(std::move(task));
        });
}

}  // namespace host
