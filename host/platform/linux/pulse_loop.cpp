#include "pulse_loop.h"

#include <poll.h>
#include <pthread.h>

#include <algorithm>

namespace host {

PulseLoop::PulseLoop() : mainloop_(pa_mainloop_new()) {
    pa_mainloop_set_poll_func(mainloop_, &PulseLoop::poll, this);
}

PulseLoop::~PulseLoop() {
    stop();
    pa_mainloop_free(mainloop_);
}

bool PulseLoop::start() {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void PulseLoop::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        pa_mainloop_quit(mainloop_, 0);
    }
    {
        std::lock_guard lock(wakeMutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PulseLoop::unlock() {
    const bool fromOutside = !onLoopThread();
    mutex_.unlock();
    if (!fromOutside) return;
    {
        std::lock_guard lock(wakeMutex_);
        urgent_ = true;
    }
    wake_.notify_all();
}

void PulseLoop::beforeSleep(const void *owner, std::function<void()> work) {
    beforeSleep_.emplace_back(owner, std::move(work));
}

void PulseLoop::withdraw(const void *owner) {
    std::erase_if(beforeSleep_, [owner](const auto &entry) { return entry.first == owner; });
}

PulseLoop::Waiting::Waiting(PulseLoop &loop) : loop_(loop) {
    {
        std::lock_guard lock(loop_.wakeMutex_);
        ++loop_.waiting_;
    }
    loop_.wake_.notify_all();
}

PulseLoop::Waiting::~Waiting() {
    std::lock_guard lock(loop_.wakeMutex_);
    --loop_.waiting_;
}

void PulseLoop::run() {
    pthread_setname_np(pthread_self(), "velquor-pulse");
    loopThread_ = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    int result = 0;
    pa_mainloop_run(mainloop_, &result);
}

// Called by the loop with the lock held; the lock is free while the thread
// waits, as in PulseAudio's own threaded loop. Whatever is ready is taken at
// once: the client library reads a socket one piece per turn of the loop, so
// the batch wait comes only once nothing is left, before the poll that would
// block.
int PulseLoop::poll(struct pollfd *fds, unsigned long count, int timeout, void *self) {
    auto *loop = static_cast<PulseLoop *>(self);
    loop->mutex_.unlock();
    int result = ::poll(fds, count, 0);
    if (result == 0 && timeout != 0) {
        loop->mutex_.lock();
        // One at a time: a piece of work may withdraw or queue others.
        while (!loop->beforeSleep_.empty()) {
            auto work = std::move(loop->beforeSleep_.front().second);
            loop->beforeSleep_.erase(loop->beforeSleep_.begin());
            work();
        }
        loop->mutex_.unlock();
        {
            std::unique_lock lock(loop->wakeMutex_);
            const auto due = loop->lastWake_ + loop->batch_.load();
            const auto before = std::chrono::steady_clock::now();
            loop->wake_.wait_until(
                lock, due, [loop] { return loop->urgent_ || loop->quit_ || loop->waiting_ > 0; });
            loop->urgent_ = false;
            if (timeout > 0) {
                // The loop's own timers keep their time: what was spent
                // waiting for the batch comes off the poll's time-out.
                const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - before);
                timeout = std::max(0, timeout - static_cast<int>(waited.count()));
            }
        }
        result = ::poll(fds, count, timeout);
        loop->lastWake_ = std::chrono::steady_clock::now();
    }
    loop->mutex_.lock();
    return result;
}

}  // namespace host
