#pragma once

#include <QMetaObject>
#include <QObject>

#include <mutex>

namespace toolkit {

// A queued call or a queued signal crosses threads through Qt's event queue,
// whose futex-based mutexes ThreadSanitizer cannot see: the data a call
// carries would be reported as racing with its sender. Each side takes this
// mutex before it touches what the other side wrote, which shows
// ThreadSanitizer the order that Qt guarantees. It is held only while a call
// is queued, never while one runs.
inline std::mutex &queuedHandover() {
    static std::mutex mutex;
    return mutex;
}

// Queues call to run on context's thread. The caller's thread holds the
// hand-over mutex while Qt takes the call, and the call takes it before it
// runs, so ThreadSanitizer sees the call's data cross in order. A call still
// queued when context is destroyed is dropped with it.
template <typename Call>
void postTo(QObject *context, Call call) {
    const std::lock_guard handover(queuedHandover());
    QMetaObject::invokeMethod(
        context,
        [call = std::move(call)]() mutable {
            { const std::lock_guard handover(queuedHandover()); }
            call();
        },
        Qt::QueuedConnection);
}

// The same for a queued signal: the sender emits inside emitQueued and the
// receiving slot calls takeQueued() before it reads what came.
template <typename Emit>
void emitQueued(Emit emit) {
    const std::lock_guard handover(queuedHandover());
    emit();
}
inline void takeQueued() {
    const std::lock_guard handover(queuedHandover());
}

}  // namespace toolkit
