#include "serial_executor.h"

#include <pthread.h>

namespace host {

SerialExecutor::SerialExecutor(QString label, std::function<void()> onIdle)
    : label_(std::move(label)), onIdle_(std::move(onIdle)) {
    thread_ = std::thread([this] { run(); });
    // Thread names are limited to 15 bytes; the tail of the label is the
    // distinguishing part.
    const QByteArray name = label_.toUtf8().right(15);
    pthread_setname_np(thread_.native_handle(), name.constData());
}

SerialExecutor::~SerialExecutor() {
    shutdown();
}

void SerialExecutor::async(std::function<void()> block) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(block));
    }
    wake_.notify_one();
}

void SerialExecutor::sync(const std::function<void()> &block) {
    if (isCurrent()) {
        block();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    {
        std::unique_lock lock(mutex_);
        if (stopping_) {
            // No new blocks are taken, but the worker may still be running the
            // ones queued before shutdown: wait until it has finished them, so
            // that this block still runs after them and never beside them.
            drained_.wait(lock, [&] { return finished_; });
            lock.unlock();
            // Late callers still take turns.
            std::lock_guard late(lateMutex_);
            block();
            return;
        }
        queue_.push_back([&] {
            block();
            std::lock_guard doneLock(doneMutex);
            done = true;
            doneSignal.notify_one();
        });
    }
    wake_.notify_one();
    std::unique_lock doneLock(doneMutex);
    doneSignal.wait(doneLock, [&] { return done; });
}

void SerialExecutor::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable() && !isCurrent()) thread_.join();
}

bool SerialExecutor::isShuttingDown() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void SerialExecutor::run() {
    bool worked = false;
    for (;;) {
        std::function<void()> block;
        {
            std::unique_lock lock(mutex_);
            if (worked && queue_.empty() && onIdle_) {
                worked = false;
                lock.unlock();
                onIdle_();
                lock.lock();
            }
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                finished_ = true;
                drained_.notify_all();
                return;
            }
            block = std::move(queue_.front());
            queue_.pop_front();
        }
        block();
        worked = true;
    }
}

}  // namespace host
