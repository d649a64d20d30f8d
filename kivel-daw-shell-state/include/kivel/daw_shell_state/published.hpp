#pragma once
// One immutable value that a publisher replaces whole and readers load without a lock (the
// audio thread's routing snapshot among them). A reader holds a guard for as long as it uses the
// value; the publisher frees replaced values itself, so no reader ever frees anything and no
// reader waits.
//
// Retirement by two reader counts and an epoch: a guard counts itself in the count of the epoch's
// parity before it loads the value. Each publish moves the epoch on, so new guards count in the
// other parity while the old one drains; a replaced value is freed once each count has been seen
// at zero after its replacement, since every guard that could hold it counted itself before
// then. At most kMaxRetired replaced values wait: a publish that would leave more waits for both
// counts to drain (a reader holds its guard for one block at a time).
//
// Threads: any number of readers (wait-free: a load, an increment, a load); publishers are
// serialised by their own mutex, which readers never take.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kivel::daw_shell_state {

template <class T>
class Published {
public:
    // Replaced values that may wait to be freed after a publish returns.
    static constexpr std::size_t kMaxRetired = 4;

    explicit Published(std::unique_ptr<T> first) : current_(first.release()) { retired_.reserve(kMaxRetired + 1); }
    ~Published() { delete current_.load(); }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    class Guard {
    public:
        explicit Guard(const Published& owner) {
            const std::uint64_t epoch = owner.epoch_.load(std::memory_order_seq_cst);
            count_ = &owner.readers_[epoch & 1];
            count_->fetch_add(1, std::memory_order_seq_cst);
            value_ = owner.current_.load(std::memory_order_seq_cst);
        }
        ~Guard() {
            if (count_ != nullptr) count_->fetch_sub(1, std::memory_order_release);
        }
        Guard(Guard&& other) noexcept : count_(other.count_), value_(other.value_) { other.count_ = nullptr; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;

        const T* get() const { return value_; }
        const T& operator*() const { return *value_; }
        const T* operator->() const { return value_; }

    private:
        std::atomic<std::uint32_t>* count_ = nullptr;
        const T* value_ = nullptr;
    };

    [[nodiscard]] Guard read() const { return Guard(*this); }

    // Swaps the value in and frees every replaced value that no guard can hold any more. Returns
    // at once unless more than kMaxRetired would wait; then it waits for the guards of the moment
    // to go, never on a lock.
    void publish(std::unique_ptr<T> next) {
        std::lock_guard lock(publish_mutex_);
        retired_.push_back({std::unique_ptr<T>(current_.exchange(next.release(), std::memory_order_seq_cst)), 0});
        epoch_.fetch_add(1, std::memory_order_seq_cst);
        reclaim();
        if (retired_.size() <= kMaxRetired) return;
        // New guards count in the parity of the epoch now: wait for the other count to drain, flip,
        // and wait for the first one likewise.
        for (int flip = 0; flip < 2; ++flip) {
            const unsigned idle = static_cast<unsigned>((epoch_.load(std::memory_order_relaxed) + 1) & 1);
            wait_for_zero(readers_[idle]);
            for (Retired& r : retired_) r.drained |= 1u << idle;
            epoch_.fetch_add(1, std::memory_order_seq_cst);
        }
        free_drained();
    }

    // Values replaced but not yet freed (a test hook for the retirement).
    std::size_t retired() const {
        std::lock_guard lock(publish_mutex_);
        return retired_.size();
    }

private:
    struct Retired {
        std::unique_ptr<T> value;
        unsigned drained = 0;  // bit p: count p was seen at zero after the value was replaced
    };

    void reclaim() {
        unsigned zero = 0;
        for (unsigned p = 0; p < 2; ++p) {
            if (readers_[p].load(std::memory_order_seq_cst) == 0) zero |= 1u << p;
        }
        for (Retired& r : retired_) r.drained |= zero;
        free_drained();
    }

    void free_drained() { std::erase_if(retired_, [](const Retired& r) { return r.drained == 3u; }); }

    static void wait_for_zero(const std::atomic<std::uint32_t>& count) {
        for (int spin = 0; count.load(std::memory_order_seq_cst) != 0; ++spin) {
            if (spin < 64) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
    }

    std::atomic<T*> current_;
    mutable std::atomic<std::uint64_t> epoch_{0};
    mutable std::array<std::atomic<std::uint32_t>, 2> readers_{};
    mutable std::mutex publish_mutex_;
    std::vector<Retired> retired_;
};

}  // namespace kivel::daw_shell_state
