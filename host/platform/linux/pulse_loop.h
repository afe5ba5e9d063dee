#pragma once

#include <pulse/mainloop.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace host {

// The sound server client's loop thread. It does what PulseAudio's threaded
// main loop does (one thread runs the loop, a recursive lock guards every
// call into the client library), with one difference that matters for a
// program that records for hours: the thread wakes at most once per
// `batch` to take what the server sent. A meeting application's output
// reaches a monitor stream in the sound card's small blocks (10–20 ms), and
// waking for each of them cost the recording process more than all the rest
// of its audio work. The batch applies only while the owner says so (while
// audio streams record), so a connection's handshakes are not slowed. Work
// started from another thread (a query, a stream connected or closed) does
// not wait for the batch: releasing the lock from another thread wakes the
// loop at once, and no batching happens while a thread waits for an answer.
class PulseLoop {
public:
    PulseLoop();
    ~PulseLoop();
    PulseLoop(const PulseLoop &) = delete;
    PulseLoop &operator=(const PulseLoop &) = delete;

    pa_mainloop_api *api() const { return pa_mainloop_get_api(mainloop_); }
    // Returns false when the thread could not start.
    bool start();
    // Ends the thread; not on the loop thread.
    void stop();

    void lock() { mutex_.lock(); }
    void unlock();

    // How long the thread lets the server's messages gather; zero: none.
    void setBatch(std::chrono::milliseconds batch) { batch_ = batch; }

    // With the lock held. work runs on the loop thread, with the lock held,
    // once the loop has taken everything the server sent and is about to
    // wait: what several streams received in one wake-up leaves together.
    // withdraw() drops the work an owner queued that has not run yet.
    void beforeSleep(const void *owner, std::function<void()> work);
    void withdraw(const void *owner);

    // While another thread waits for the server's answer, the loop does not
    // batch, so a query costs what it did before.
    class Waiting {
    public:
        explicit Waiting(PulseLoop &loop);
        ~Waiting();
        Waiting(const Waiting &) = delete;
        Waiting &operator=(const Waiting &) = delete;

    private:
        PulseLoop &loop_;
    };

private:
    static int poll(struct pollfd *fds, unsigned long count, int timeout, void *self);
    void run();
    bool onLoopThread() const { return std::this_thread::get_id() == loopThread_.load(); }

    std::atomic<std::chrono::milliseconds> batch_{};
    pa_mainloop *mainloop_;
    std::recursive_mutex mutex_;
    std::thread thread_;
    std::atomic<std::thread::id> loopThread_{};

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool urgent_ = false;                                                      // wakeMutex_
    int waiting_ = 0;                                                          // wakeMutex_
    bool quit_ = false;                                                        // wakeMutex_
    std::chrono::steady_clock::time_point lastWake_{};                         // loop thread only
    std::vector<std::pair<const void *, std::function<void()>>> beforeSleep_;  // mutex_
};

}  // namespace host
