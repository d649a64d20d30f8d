/*
 * Replaces global new and delete with malloc-based versions that count allocations while a flag is
 * armed. The throwing and nothrow forms of new end in allocate and the deletes in release, so
 * memory from one form can be freed through another. during clears the counter, arms the flag
 * around a callable and returns the count; both are process-wide, so allocations by other threads
 * in that window are counted too.
 */
#pragma once
// Replaces the global allocation functions of one test binary so that a test can count the heap
// allocations of some audio-thread work. Include it in exactly one source of a binary.

#include <atomic>
#include <cstdlib>
#include <new>

namespace alloc_counter {

inline std::atomic<bool> armed{false};
inline std::atomic<int> count{0};

[[gnu::noinline]] inline void* allocate(std::size_t size, std::size_t alignment) {
  if (armed.load(std::memory_order_relaxed)) count.fetch_add(1, std::memory_order_relaxed);
  // A zero-size new must return a non-null pointer, which malloc(0) does not promise; null would
  // become bad_alloc above.
  if (size == 0) size = 1;
  if (alignment > alignof(std::max_align_t)) {
    // The size is rounded up to a multiple of the alignment: 100 bytes at 64 become (100 + 63) /
    // 64 * 64 = 128.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  }
  return std::malloc(size);
}
// free takes memory from both malloc and aligned_alloc and ignores null, so one function serves
// all deletes.
[[gnu::noinline]] inline void release(void* p) noexcept { std::free(p); }

// Heap allocations made while `body` runs.
template <class F>
int during(F&& body) {
  count.store(0);
  armed.store(true);
  body();
  armed.store(false);
  return count.load();
}

}  // namespace alloc_counter

void* operator new(std::size_t size) {
  if (void* p = alloc_counter::allocate(size, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t al) {
  if (void* p = alloc_counter::allocate(size, static_cast<std::size_t>(al))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t al) { return operator new(size, al); }
// The nothrow forms report failure by returning null, so the result is passed on unchecked.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return alloc_counter::allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return alloc_counter::allocate(size, 0); }
void operator delete(void* p) noexcept { alloc_counter::release(p); }
void operator delete[](void* p) noexcept { alloc_counter::release(p); }
void operator delete(void* p, std::size_t) noexcept { alloc_counter::release(p); }
void operator delete[](void* p, std::size_t) noexcept { alloc_counter::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { alloc_counter::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { alloc_counter::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { alloc_counter::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { alloc_counter::release(p); }
