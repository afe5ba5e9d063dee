/*
 * Checks when a serial executor runs its blocks: in normal use, during and after shutdown, and
 * around its idle handler. Blocks and handler write names into a mutex-guarded log, which the
 * cases compare with the expected order, so a lost, extra or reordered run shows. Where a case
 * needs the worker busy, a block waits on a promise that the test fulfils later.
 */
#include "host/capture/serial_executor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Appends from several threads.
class Log {
public:
    void add(const char *entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    }
    std::vector<std::string> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

}  // namespace

TEST(SerialExecutorTest, SyncRunsBlocksInQueueOrder) {
    host::SerialExecutor executor(QStringLiteral("app.velquor.test"));
    Log log;
    executor.async([&] { log.add("first"); });
    executor.async([&] { log.add("second"); });
    executor.sync([&] { log.add("sync"); });
    // sync() returns once its own block has run, and with it the two queued earlier, so the log is
    // complete here without another wait.
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"first", "second", "sync"}));
    EXPECT_EQ(executor.syncValue<int>([] { return 7; }), 7);
}

TEST(SerialExecutorTest, SyncDuringShutdownWaitsForTheBlocksQueuedBeforeIt) {
    host::SerialExecutor executor(QStringLiteral("app.velquor.test"));
    Log log;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    executor.async([&] {
        entered.set_value();
        released.wait();
        log.add("queued before shutdown");
    });
    // From here the worker sits inside the first block until release is set, so the shutdown has
    // something to wait for.
    entered.get_future().wait();

    // shutdown() waits for the worker, so it runs on a thread of its own.
    std::thread stopper([&] { executor.shutdown(); });
    while (!executor.isShuttingDown()) std::this_thread::yield();
    executor.async([&] { log.add("dropped"); });

    std::promise<void> lateDone;
    std::thread late([&] {
        executor.sync([&] { log.add("late"); });
        lateDone.set_value();
    });
    // The late block must not run beside the one still running: give it the
    // chance to, then let the worker finish.
    EXPECT_EQ(lateDone.get_future().wait_for(std::chrono::milliseconds(200)),
              std::future_status::timeout);
    release.set_value();
    late.join();
    stopper.join();
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"queued before shutdown", "late"}));

    // After shutdown a sync block still runs, on the caller's thread.
    executor.sync([&] { log.add("after"); });
    EXPECT_EQ(log.entries().back(), "after");
}

TEST(SerialExecutorTest, IdleHandlerRunsOnceAfterEachBurst) {
    Log log;
    std::promise<void> idle;
    std::mutex idleMutex;
    std::promise<void> *idleSignal = &idle;
    host::SerialExecutor executor(QStringLiteral("app.velquor.test"), [&] {
        log.add("idle");
        std::lock_guard lock(idleMutex);
        // A promise can be set only once; a second set_value() throws. The pointer is therefore
        // cleared after use, and "idle" is logged first so that a woken test finds it.
        if (idleSignal) idleSignal->set_value();
        idleSignal = nullptr;
    });
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Blocks queued while the worker is busy are one burst.
    executor.async([&, released] {
        released.wait();
        log.add("first");
    });
    executor.async([&] { log.add("second"); });
    executor.async([&] { log.add("third"); });
    // The worker was held until all three blocks were queued, so it cannot run dry between them
    // and the handler runs once.
    release.set_value();
    ASSERT_EQ(idle.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"first", "second", "third", "idle"}));

    std::promise<void> again;
    {
        std::lock_guard lock(idleMutex);
        // Set before "fourth" is queued; otherwise the handler could find a null pointer and the
        // wait below would time out.
        idleSignal = &again;
    }
    executor.async([&] { log.add("fourth"); });
    ASSERT_EQ(again.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    executor.shutdown();
    EXPECT_EQ(log.entries(),
              (std::vector<std::string>{"first", "second", "third", "idle", "fourth", "idle"}));
}
