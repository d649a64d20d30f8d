#pragma once
// Retirement of replaced engines: a process-wide queue with room for 64 engines and the thread
// "kivel-engine-reaper" that destroys what arrives, so that no engine is destroyed on the audio
// thread.
//
// Threads: start and stop run on a control thread (the first engine slot starts the reaper on
// the thread that creates it; the library's last deinit stops it). retire_engine runs on the
// audio thread: it never blocks, allocates or locks; it moves a pointer into the queue and posts
// the reaper's semaphore (an atomic add, and a futex wake when the reaper sleeps). The reaper
// sleeps until a post comes: it never wakes while nothing is retired.

#include <cstddef>

#include "kivel/runtime/engine.hpp"

namespace kivel::runtime {

inline constexpr std::size_t kRetirementQueueCapacity = 64;

// Starts the reaper when it does not run; true when it runs afterwards. Safe to call from
// several threads at once.
bool start_engine_reaper();
// Stops the reaper: no further engine is taken, the thread is woken and joined, and the engines
// still waiting are destroyed on the calling thread. A later start runs a new reaper.
void stop_engine_reaper();
bool engine_reaper_running();

// Hands the engine to the reaper without waiting. The engine comes back when the queue is full
// or no reaper runs; the caller keeps it and tries again later.
EnginePtr retire_engine(EnginePtr engine);

// Engines sent but not yet destroyed (approximate while the reaper works).
std::size_t engines_waiting();

}  // namespace kivel::runtime
