#pragma once
// One immutable value that a publisher replaces whole and readers load without a lock (the
// audio thread's routing snapshot among them). A reader holds a guard for as long as it uses the
// value; the publisher frees replaced values itself, once no guard was held at a moment after
// the swap, so no reader ever frees anything and no reader waits.
//
// Threads: any number of readers (lock-free: two atomic increments and a load); publishers are
// serialised by their own mutex, which readers never take.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kivel::daw_shell_state {

template <class T>
class Published {
public:
    explicit Published(std::unique_ptr<T> first) : current_(first.release()) {}
    ~Published() { delete current_.load(); }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    class Guard {
    public:
        explicit Guard(const Published& owner) : owner_(&owner) {
            owner_->readers_.fetch_add(1, std::memory_order_seq_cst);
            value_ = owner_->current_.load(std::memory_order_seq_cst);
        }
        ~Guard() {
            if (owner_ != nullptr) owner_->readers_.fetch_sub(1, std::memory_order_seq_cst);
        }
        Guard(Guard&& other) noexcept : owner_(other.owner_), value_(other.value_) { other.owner_ = nullptr; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;

        const T* get() const { return value_; }
        const T& operator*() const { return *value_; }
        const T* operator->() const { return value_; }

    private:
        const Published* owner_;
        const T* value_ = nullptr;
    };

    [[nodiscard]] Guard read() const { return Guard(*this); }

    // Swaps the value in; what it replaced is freed here once no reader holds a guard, at
    // the latest by a later publish or the destructor. Waits a short while for that moment,
    // never on a lock.
    void publish(std::unique_ptr<T> next) {
        std::lock_guard lock(publish_mutex_);
        retired_.emplace_back(current_.exchange(next.release(), std::memory_order_seq_cst));
        for (int spin = 0; spin < kSpins; ++spin) {
            if (readers_.load(std::memory_order_seq_cst) == 0) {
                retired_.clear();
                return;
            }
            std::this_thread::yield();
        }
    }

    // Values replaced but not yet freed (a test hook for the retirement).
    std::size_t retired() const {
        std::lock_guard lock(publish_mutex_);
        return retired_.size();
    }

private:
    static constexpr int kSpins = 256;
    std::atomic<T*> current_;
    mutable std::atomic<std::uint32_t> readers_{0};
    mutable std::mutex publish_mutex_;
    std::vector<std::unique_ptr<T>> retired_;
};

}  // namespace kivel::daw_shell_state
