// The published value's retirement: replaced values are freed by the publisher once no guard can
// hold them, and no more than the bound wait, even under a reader that is never without a guard.

#include "kivel/daw_shell_state/published.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace kivel::daw_shell_state {
namespace {

struct Value {
    Value(int n, std::atomic<int>& freed) : id(n), check(~n), freed_(&freed) {}
    ~Value() { freed_->fetch_add(1); }
    int id;
    int check;  // ~id while the value lives; a reader of a freed value sees it fail (and ASan too)
    std::atomic<int>* freed_;
};

TEST(Published, WithoutReadersEveryReplacedValueGoesAtOnce) {
    std::atomic<int> freed{0};
    Published<Value> published(std::make_unique<Value>(0, freed));
    for (int i = 1; i <= 3; ++i) {
        published.publish(std::make_unique<Value>(i, freed));
        EXPECT_EQ(published.retired(), 0u);
        EXPECT_EQ(freed.load(), i);
    }
    // A guard keeps what it loaded alive across a publish; the next one frees it.
    {
        auto guard = published.read();
        published.publish(std::make_unique<Value>(4, freed));
        EXPECT_EQ(guard->id, 3);
        EXPECT_EQ(freed.load(), 3);
        EXPECT_EQ(published.read()->id, 4);
    }
    published.publish(std::make_unique<Value>(5, freed));
    EXPECT_EQ(published.retired(), 0u);
    EXPECT_EQ(freed.load(), 5);
}

TEST(Published, AReaderThatRendersBackToBackLeavesAtMostTheBound) {
    constexpr int kPublishes = 10000;
    std::atomic<int> freed{0};
    auto published = std::make_unique<Published<Value>>(std::make_unique<Value>(0, freed));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<long> guards{0};
    std::thread reader([&] {
        int last = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            auto guard = published->read();
            // Ids only grow, and a value stays whole while its guard lives.
            for (int i = 0; i < 16; ++i)
                if (guard->check != ~guard->id || guard->id < last) torn.fetch_add(1);
            last = guard->id;
            guards.fetch_add(1, std::memory_order_relaxed);
        }
    });
    while (guards.load() == 0) std::this_thread::yield();
    std::size_t most = 0;
    for (int i = 1; i <= kPublishes; ++i) {
        published->publish(std::make_unique<Value>(i, freed));
        most = std::max(most, published->retired());
    }
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(guards.load(), 0);
    EXPECT_LE(most, Published<Value>::kMaxRetired);
    EXPECT_GE(freed.load(), kPublishes - static_cast<int>(Published<Value>::kMaxRetired));
    published.reset();
    EXPECT_EQ(freed.load(), kPublishes + 1);
}

}  // namespace
}  // namespace kivel::daw_shell_state
