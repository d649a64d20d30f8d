#pragma once
// A planned forward real transform with its own reusable buffers, for analyses that run the same
// size again and again (the live scope) or once on a size of their own (a probe's whole buffer).
// Planning and destruction take the process-wide FFTW planner mutex, so make and drop plans off
// the audio thread; running one takes no lock.

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

namespace kivel::audio_node {

class ForwardFft {
 public:
  // Plans an unnormalised real-to-complex transform of `size` points (any size from 1; a power of
  // two is fastest). Both buffers start zeroed. When FFTW cannot plan or memory runs out the
  // object is made anyway with ok() false, empty buffers and a run() that does nothing.
  explicit ForwardFft(std::size_t size);
  ForwardFft(ForwardFft&&) noexcept;
  ForwardFft& operator=(ForwardFft&&) noexcept;
  ForwardFft(const ForwardFft&) = delete;
  ForwardFft& operator=(const ForwardFft&) = delete;
  ~ForwardFft();

  bool ok() const;
  std::size_t size() const { return size_; }
  std::span<float> input();                      // size() reals
  std::span<const std::complex<float>> output() const;  // size() / 2 + 1 bins
  // Transforms input() into output(); false when there is no plan.
  bool run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::size_t size_ = 0;
};

}  // namespace kivel::audio_node
