#pragma once
// Float parameters of the plug-in framework. A parameter keeps its plain value (the host's value,
// clamped to its range) and a modulation offset in atomics, so that any thread may read it; the
// linear ramp toward the value in effect is stepped by the plug-in itself on its audio thread.
//
// Values exchanged with a CLAP host are normalised: 0..1, or 0..step_count for a stepped parameter.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kivel::clap {

// The CLAP id of a parameter's id text: h = h * 31 + byte over the bytes, wrapping at 2^32, then
// bit 31 cleared ("mix" gives 108124). Host projects refer to parameters by these numbers.
[[nodiscard]] constexpr std::uint32_t clap_param_id(std::string_view id_text) noexcept {
  std::uint32_t h = 0;
  for (const char c : id_text) h = h * 31u + static_cast<unsigned char>(c);
  return h & 0x7FFFFFFFu;
}

struct ParamFlags {
  bool hidden = false;
  bool non_automatable = false;
  bool bypass = false;
  bool poly_modulation = false;  // carries a polyphonic modulation id
};

struct FloatParamSpec {
  std::string name;
  float min = 0.0f;
  float max = 1.0f;
  float default_value = 0.0f;  // plain
  std::optional<std::uint32_t> step_count;
  float ramp_ms = 10.0f;  // the linear smoother's ramp; 0 for none
  ParamFlags flags;
  // Plain value to text and text to plain value; without them two decimals and a plain number.
  std::function<std::string(float)> value_to_text;
  std::function<std::optional<float>(std::string_view)> text_to_value;
};

class FloatParam {
public:
  explicit FloatParam(FloatParamSpec spec);
  FloatParam(const FloatParam&) = delete;
  FloatParam& operator=(const FloatParam&) = delete;

  [[nodiscard]] const FloatParamSpec& spec() const noexcept { return spec_; }

  // The value in effect: the plain value plus the modulation offset, clamped to the range.
  [[nodiscard]] float value() const noexcept;
  // The host's value without modulation.
  [[nodiscard]] float plain_value() const noexcept { return plain_.load(std::memory_order_relaxed); }
  // value() for a plain value read before: a caller that needs both reads the plain value once.
  [[nodiscard]] float value_at(float plain) const noexcept;
  void set_plain_value(float plain) noexcept;
  // The offset (plain units) that modulation adds until the next modulation event.
  void set_modulation(float offset) noexcept;
  // A counter that every later set_plain_value and set_modulation steps once their value is
  // stored, so that an owner of many parameters learns with one load that none moved. It must
  // outlive the parameter; set it before other threads use the parameter.
  void count_changes_in(std::atomic<std::uint32_t>* changes) noexcept { changes_ = changes; }
  [[nodiscard]] float modulation() const noexcept { return mod_.load(std::memory_order_relaxed); }

  [[nodiscard]] float clamp(float plain) const noexcept;
  [[nodiscard]] float to_normalized(float plain) const noexcept;
  [[nodiscard]] float from_normalized(float normalized) const noexcept;
  [[nodiscard]] float default_normalized() const noexcept { return to_normalized(spec_.default_value); }
  // The CLAP host's range: 0..1, or 0..step_count.
  [[nodiscard]] double clap_max() const noexcept;
  [[nodiscard]] double to_clap(float plain) const noexcept;
  [[nodiscard]] float from_clap(double value) const noexcept;

  [[nodiscard]] std::string to_text(float plain) const;
  [[nodiscard]] std::optional<float> from_text(std::string_view text) const;

  // The ramp, on the audio thread only. `next_smoothed` steps one sample toward value().
  void set_sample_rate(double sample_rate) noexcept;
  float next_smoothed() noexcept;
  [[nodiscard]] float smoothed() const noexcept { return current_; }
  void snap_smoother() noexcept;

private:
  FloatParamSpec spec_;
  std::atomic<float> plain_;
  std::atomic<float> mod_{0.0f};
  std::atomic<std::uint32_t> ramp_samples_{480};
  std::atomic<std::uint32_t>* changes_ = nullptr;
  float current_ = 0.0f;
  float target_ = 0.0f;
  float step_ = 0.0f;
  std::uint32_t remaining_ = 0;
};

// One row of a plug-in's parameter map: id text, the parameter, group text.
struct ParamRow {
  std::string id;
  FloatParam* param = nullptr;
  std::string group;
};

}  // namespace kivel::clap
