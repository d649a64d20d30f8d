#include "fft.hpp"

#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace kivel::audio_node::detail {

namespace {
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

const FftPlans& fft_plans(std::size_t size) {
  std::lock_guard<std::mutex> lock(planner_mutex());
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
