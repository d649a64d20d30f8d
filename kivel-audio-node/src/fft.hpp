#pragma once
// FFTW3 float helpers. Planning is not thread-safe in FFTW, so every planner call goes through one
// process-wide mutex; plans are made once per size, off the audio thread, and then executed with
// the new-array interface (thread-safe) on buffers from fftwf_malloc.

#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace kivel::audio_node::detail {

struct FftPlans {
  fftwf_plan forward = nullptr;  // real n -> n/2 + 1 complex, unnormalised
  fftwf_plan inverse = nullptr;  // n/2 + 1 complex -> real n, unnormalised
  std::size_t size = 0;
};

// Plans for a real transform of `size` points (a power of two), made once and kept for the
// process; null plans if FFTW fails. Takes the planner mutex; never call it on the audio thread.
const FftPlans& fft_plans(std::size_t size);
// One direction of the same plans, the other left unmade until it is asked for.
fftwf_plan fft_forward_plan(std::size_t size);
fftwf_plan fft_inverse_plan(std::size_t size);

// Forward real transform of any length (at most 65536), unnormalised: bins 0..n/2. Powers of two
// use the kept plans; other lengths a plan made and destroyed for the call. Off the audio thread.
// Returns an empty vector when FFTW cannot plan or memory runs out.
std::vector<std::complex<double>> real_spectrum(std::span<const float> samples);

// An fftwf_malloc'ed array (SIMD-aligned, as the plans require), zeroed.
template <class T>
struct FftwDeleter {
  void operator()(T* p) const { fftwf_free(p); }
};
template <class T>
using FftwArray = std::unique_ptr<T[], FftwDeleter<T>>;

FftwArray<float> fftw_reals(std::size_t count);
FftwArray<fftwf_complex> fftw_complexes(std::size_t count);

}  // namespace kivel::audio_node::detail
