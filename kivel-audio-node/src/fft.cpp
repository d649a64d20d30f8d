#include "fft.hpp"

#include "kivel/audio_node/fftw_lock.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace kivel::audio_node::detail {

const FftPlans& fft_plans(std::size_t size) {
  std::lock_guard<std::mutex> lock(fftw_planner_mutex());
  // Kept for the life of the process (plans are small and shared by every node of a size).
  static std::map<std::size_t, FftPlans>* plans = new std::map<std::size_t, FftPlans>();
  auto it = plans->find(size);
  if (it != plans->end()) return it->second;
  FftPlans p;
  p.size = size;
  auto re = fftw_reals(size);
  auto co = fftw_complexes(size / 2 + 1);
  if (re && co) {
    const int n = static_cast<int>(size);
    p.forward = fftwf_plan_dft_r2c_1d(n, re.get(), co.get(), FFTW_ESTIMATE);
    p.inverse = fftwf_plan_dft_c2r_1d(n, co.get(), re.get(), FFTW_ESTIMATE);
  }
  return plans->emplace(size, p).first->second;
}

std::vector<std::complex<double>> real_spectrum(std::span<const float> samples) {
  const std::size_t n = samples.size();
  if (n == 0 || n > 65536) return {};
  auto in = fftw_reals(n);
  auto out = fftw_complexes(n / 2 + 1);
  if (!in || !out) return {};
  std::copy(samples.begin(), samples.end(), in.get());
  if ((n & (n - 1)) == 0) {
    const FftPlans& plans = fft_plans(n);
    if (!plans.forward) return {};
    fftwf_execute_dft_r2c(plans.forward, in.get(), out.get());
  } else {
    fftwf_plan plan = nullptr;
    {
      std::lock_guard<std::mutex> lock(fftw_planner_mutex());
      plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in.get(), out.get(), FFTW_ESTIMATE);
    }
    if (!plan) return {};
    fftwf_execute(plan);
    std::lock_guard<std::mutex> lock(fftw_planner_mutex());
    fftwf_destroy_plan(plan);
  }
  std::vector<std::complex<double>> spectrum(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) spectrum[k] = {out[k][0], out[k][1]};
  return spectrum;
}

FftwArray<float> fftw_reals(std::size_t count) {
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
