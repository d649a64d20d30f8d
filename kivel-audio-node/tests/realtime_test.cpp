// The audio-thread promise: process, tick, reset and set of every node type allocate nothing.
// This binary replaces the global operator new so that an allocation while armed is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "all_units.hpp"

namespace {
std::atomic<bool> g_armed{false};
std::atomic<long> g_allocations{0};

void* counted_alloc(std::size_t size) {
  if (g_armed.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_armed.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace an = kivel::audio_node;
using namespace kivel::audio_node::test;

TEST(RealTimeHook, CountsAllocationsWhileArmed) {
  g_allocations = 0;
  g_armed = true;
  auto* p = new std::vector<int>(100);
  g_armed = false;
  delete p;
  EXPECT_GE(g_allocations.load(), 1);
}

class RealTime : public ::testing::TestWithParam<NamedUnit> {};

TEST_P(RealTime, AudioThreadCallsDoNotAllocate) {
  auto u = GetParam().make();
  u->set_sample_rate(48000.0);
  u->allocate();
  u->set_hash(11);
  an::AudioBuffer in(std::max<std::size_t>(u->inputs(), 1));
  an::AudioBuffer out(std::max<std::size_t>(u->outputs(), 1));
  std::vector<float> tin(u->inputs());
  std::vector<float> tout(u->outputs());
  g_allocations = 0;
  g_armed = true;
  for (std::size_t block = 0; block < 200; ++block) {
    const std::size_t size = block % 3 == 0 ? 64 : (block % 3 == 1 ? 17 : 1);
    for (std::size_t c = 0; c < u->inputs(); ++c)
      for (std::size_t s = 0; s < size; ++s) in.channel(c)[s] = test_input(c, block * 64 + s);
    u->process(size, in.ref(), out.mut());
    for (std::size_t c = 0; c < u->inputs(); ++c) tin[c] = test_input(c, block);
    u->tick(tin, tout);
    if (block == 100) {
      u->reset();
      u->set(an::Setting::cutoff_q(1000.0f, 0.5f));
      u->set(an::Setting::value(0.5f));
    }
  }
  g_armed = false;
  EXPECT_EQ(g_allocations.load(), 0) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(All, RealTime, ::testing::ValuesIn(all_units()),
                         [](const ::testing::TestParamInfo<NamedUnit>& i) { return i.param.name; });
