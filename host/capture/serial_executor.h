#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace host {

// A serial queue on a thread of its own: blocks run one at a time in the order
// they were queued. Entered synchronously from the main thread and
// asynchronously from capture threads.
class SerialExecutor {
public:
    // onIdle, when given, runs on the worker each time it has run every block
    // queued so far, before it waits for more: the end of a burst.
    explicit SerialExecutor(QString label, std::function<void()> onIdle = {});
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    const QString &label() const { return label_; }

    // Queues block; ignored after shutdown().
    void async(std::function<void()> block);
    // Runs block on the queue and returns when it has run; after shutdown(),
    // on the caller's thread once the queue has run dry. Must not be called
    // from a block of this queue. The state blocks never wait for another
    // thread, so the wait is bounded by the work queued ahead of it.
    void sync(const std::function<void()> &block);
    template <typename T>
    T syncValue(const std::function<T()> &block) {
        T value{};
        sync([&] { value = block(); });
        return value;
    }
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Runs what is queued, then ends the thread. Idempotent.
    void shutdown();
    // True once shutdown() has begun: no block is queued any more.
    bool isShuttingDown();

private:
    void run();

    QString label_;
    std::function<void()> onIdle_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    // Set by the worker once it has run everything queued before shutdown.
    bool finished_ = false;
    std::condition_variable drained_;
    std::mutex lateMutex_;
    std::thread thread_;
};

}  // namespace host
