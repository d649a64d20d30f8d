#pragma once
// FFTW's planner is not thread-safe. Every FFTW planner call in the process (plan creation and
// destruction) must hold this one mutex, whichever component makes the plan; executing a plan
// needs no lock. Never taken on the audio thread.

#include <mutex>

namespace kivel::audio_node {

std::mutex& fftw_planner_mutex();

}  // namespace kivel::audio_node
