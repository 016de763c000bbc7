// A mutex around a value that remembers a failure inside its critical section.
//
//   PoisonableMutex<std::vector<std::string>> drops;
//   auto lock = drops.lock();
//   if (lock.poisoned()) return err("拖放队列不可用");
//   lock->push_back(path);
//
// An exception escaping while a guard is held marks the mutex poisoned for the rest of
// the run. lock() still hands out the guard, so callers that must go on anyway can.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <variant>

namespace quorvex {

template <typename T = std::monostate>
class PoisonableMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(other.owner_), uncaught_(other.uncaught_), was_poisoned_(other.was_poisoned_) {
            other.owner_ = nullptr;
        }
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;

        ~Guard() {
            if (owner_ == nullptr) return;
            if (std::uncaught_exceptions() > uncaught_) owner_->poisoned_.store(true);
            owner_->mu_.unlock();
        }

        // Whether the mutex was already poisoned when this guard took it.
        bool poisoned() const { return was_poisoned_; }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class PoisonableMutex;
        explicit Guard(PoisonableMutex& owner)
            : owner_(&owner),
              uncaught_(std::uncaught_exceptions()),
              was_poisoned_(owner.poisoned_.load()) {}

        PoisonableMutex* owner_;
        int uncaught_;
        bool was_poisoned_;
    };

    PoisonableMutex() = default;
    explicit PoisonableMutex(T value) : value_(std::move(value)) {}
    PoisonableMutex(const PoisonableMutex&) = delete;
    PoisonableMutex& operator=(const PoisonableMutex&) = delete;

    Guard lock() {
        mu_.lock();
        return Guard(*this);
    }

    std::optional<Guard> try_lock() {
        if (!mu_.try_lock()) return std::nullopt;
        return Guard(*this);
    }

    bool is_poisoned() const { return poisoned_.load(); }

    // Marks the mutex poisoned as a failure inside it would (test harness).
    void poison() { poisoned_.store(true); }

private:
    std::mutex mu_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

}  // namespace quorvex
