#include "kivel/test_support/alloc_counter.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace kivel::test_support {
namespace {

std::atomic<bool> g_armed{false};
std::atomic<int> g_count{0};
thread_local bool t_forbidden = false;
thread_local int t_hits = 0;

// Out of line, so the compiler never pairs an inlined free with an operator new call site.
[[gnu::noinline]] void* allocate(std::size_t size, std::size_t alignment) noexcept {
  if (g_armed.load(std::memory_order_relaxed)) g_count.fetch_add(1, std::memory_order_relaxed);
  if (t_forbidden) ++t_hits;
  if (size == 0) size = 1;
  if (alignment > alignof(std::max_align_t)) {
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  }
  return std::malloc(size);
}

[[gnu::noinline]] void release(void* p) noexcept {
  if (p != nullptr && t_forbidden) ++t_hits;
  std::free(p);
}

}  // namespace

void arm_allocation_counter() noexcept {
  g_count.store(0);
  g_armed.store(true);
}

int disarm_allocation_counter() noexcept {
  g_armed.store(false);
  return g_count.load();
}

void forbid_heap_on_this_thread() noexcept {
  t_hits = 0;
  t_forbidden = true;
}

int allow_heap_on_this_thread() noexcept {
  t_forbidden = false;
  return t_hits;
}

}  // namespace kivel::test_support

namespace ts = kivel::test_support;

void* operator new(std::size_t size) {
  if (void* p = ts::allocate(size, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t al) {
  if (void* p = ts::allocate(size, static_cast<std::size_t>(al))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t al) { return operator new(size, al); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return ts::allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return ts::allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return ts::allocate(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return ts::allocate(size, static_cast<std::size_t>(al));
}
void operator delete(void* p) noexcept { ts::release(p); }
void operator delete[](void* p) noexcept { ts::release(p); }
void operator delete(void* p, std::size_t) noexcept { ts::release(p); }
void operator delete[](void* p, std::size_t) noexcept { ts::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { ts::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { ts::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { ts::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { ts::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ts::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ts::release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { ts::release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { ts::release(p); }
