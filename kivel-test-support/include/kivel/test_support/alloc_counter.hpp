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

}  // namespace kivel::test_support
