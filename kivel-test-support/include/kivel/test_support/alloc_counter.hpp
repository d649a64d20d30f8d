#pragma once
// Counts heap allocations, to prove that audio-thread work allocates nothing. A test binary that
// links kivel_test_support gets global allocation functions that still allocate (a failure is
// reported, not a crash) and count every call, from any thread, while the counter is armed.

namespace kivel::test_support {

// Starts counting from zero.
void arm_allocation_counter() noexcept;
// Stops counting and returns the allocations since arm_allocation_counter.
int disarm_allocation_counter() noexcept;

// The heap allocations made while `body` runs.
template <class F>
int allocations_during(F&& body) {
  arm_allocation_counter();
  body();
  return disarm_allocation_counter();
}

// Marks the calling thread as one that must not touch the heap (a rendering thread): every
// allocation and every release of memory it makes from then on is a hit, counted per thread.
void forbid_heap_on_this_thread() noexcept;
// Ends the mark and returns the hits of the calling thread since forbid_heap_on_this_thread.
int allow_heap_on_this_thread() noexcept;

}  // namespace kivel::test_support
