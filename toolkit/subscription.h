#pragma once

#include <functional>
#include <utility>

namespace toolkit {

// Owns one listener registration. cancel() (or destruction) removes the
// listener; events not yet delivered to it are then dropped.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> canceller) : canceller_(std::move(canceller)) {}
    Subscription(Subscription &&other) noexcept : canceller_(std::exchange(other.canceller_, {})) {}
    Subscription &operator=(Subscription &&other) noexcept {
        if (this != &other) {
            cancel();
            canceller_ = std::exchange(other.canceller_, {});
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (auto canceller = std::exchange(canceller_, {})) canceller();
    }
    bool isActive() const { return static_cast<bool>(canceller_); }

private:
    std::function<void()> canceller_;
};

}  // namespace toolkit
