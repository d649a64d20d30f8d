/*
 * Makes and shares FFTW plans and runs one-off forward transforms. A request for a plan takes the
 * planner mutex, finds the size's entry in a process-wide map and makes the missing direction
 * there; later requests get the same plan back. real_spectrum copies its samples into aligned
 * buffers, runs a kept or a temporary plan and widens the bins to double.
 */
#include "fft.hpp"

#include "kivel/audio_node/fftw_lock.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace kivel::audio_node::detail {

namespace {

// A size's plans, each made on its first use: a plan costs about a millisecond to make, and
// most users of a size need one direction only.
struct KeptPlans {
  FftPlans plans;
  bool forward_made = false;
  bool inverse_made = false;
};

// Under the planner mutex. Kept for the life of the process (plans are small and shared by
// every node of a size).
KeptPlans& kept_plans(std::size_t size) {
  // Map nodes never move, so the reference that fft_plans hands out stays valid while other sizes
  // are added. The map is never deleted, so plans also outlive static destruction.
  static std::map<std::size_t, KeptPlans>* plans = new std::map<std::size_t, KeptPlans>();
  KeptPlans& k = (*plans)[size];
  k.plans.size = size;
  return k;
}

// Under the planner mutex.
fftwf_plan make_plan(KeptPlans& k, bool inverse) {
  bool& made = inverse ? k.inverse_made : k.forward_made;
  fftwf_plan& plan = inverse ? k.plans.inverse : k.plans.forward;
  if (made) return plan;
  // Set before the attempt: a failed plan stays null and is returned as null from then on, without
  // a new try.
  made = true;
  const std::size_t size = k.plans.size;
  // Scratch arrays for the planner only. They are freed on return, so the plan must be executed
  // with the caller's own arrays.
  auto re = fftw_reals(size);
  auto co = fftw_complexes(size / 2 + 1);
  if (!re || !co) return plan;
  const int n = static_cast<int>(size);
  plan = inverse ? fftwf_plan_dft_c2r_1d(n, co.get(), re.get(), FFTW_ESTIMATE)
                 : fftwf_plan_dft_r2c_1d(n, re.get(), co.get(), FFTW_ESTIMATE);
  return plan;
}

}  // namespace

const FftPlans& fft_plans(std::size_t size) {
  std::lock_guard<std::mutex> lock(fftw_planner_mutex());
  KeptPlans& k = kept_plans(size);
  make_plan(k, false);
  make_plan(k, true);
  return k.plans;
}

fftwf_plan fft_forward_plan(std::size_t size) {
  std::lock_guard<std::mutex> lock(fftw_planner_mutex());
  return make_plan(kept_plans(size), false);
}

fftwf_plan fft_inverse_plan(std::size_t size) {
  std::lock_guard<std::mutex> lock(fftw_planner_mutex());
  return make_plan(kept_plans(size), true);
}

std::vector<std::complex<double>> real_spectrum(std::span<const float> samples) {
  const std::size_t n = samples.size();
  if (n == 0 || n > 65536) return {};
  auto in = fftw_reals(n);
  auto out = fftw_complexes(n / 2 + 1);
  if (!in || !out) return {};
  std::copy(samples.begin(), samples.end(), in.get());
  // A power of two has a single bit set: 8 & 7 is 0, but 12 & 11 is 8, so 12 points take the
  // temporary plan.
  if ((n & (n - 1)) == 0) {
    const fftwf_plan forward = fft_forward_plan(n);
    if (!forward) return {};
    fftwf_execute_dft_r2c(forward, in.get(), out.get());
  } else {
    fftwf_plan plan = nullptr;
    {
      std::lock_guard<std::mutex> lock(fftw_planner_mutex());
      plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in.get(), out.get(), FFTW_ESTIMATE);
    }
    if (!plan) return {};
    fftwf_execute(plan);
    // Destroying a plan needs the planner mutex too; the execution above runs outside it.
    std::lock_guard<std::mutex> lock(fftw_planner_mutex());
    fftwf_destroy_plan(plan);
  }
  std::vector<std::complex<double>> spectrum(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) spectrum[k] = {out[k][0], out[k][1]};
  return spectrum;
}

FftwArray<float> fftw_reals(std::size_t count) {
  // A count of 0 still allocates one element, so a null pointer means only that memory ran out.
  auto* p = static_cast<float*>(fftwf_malloc(sizeof(float) * (count == 0 ? 1 : count)));
  if (p) std::memset(p, 0, sizeof(float) * (count == 0 ? 1 : count));
  return FftwArray<float>(p);
}

FftwArray<fftwf_complex> fftw_complexes(std::size_t count) {
  auto* p = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (count == 0 ? 1 : count)));
  if (p) std::memset(p, 0, sizeof(fftwf_complex) * (count == 0 ? 1 : count));
  return FftwArray<fftwf_complex>(p);
}

}  // namespace kivel::audio_node::detail

namespace kivel::audio_node {

std::mutex& fftw_planner_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace kivel::audio_node
