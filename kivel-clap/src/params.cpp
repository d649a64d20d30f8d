#include "kivel/clap/params.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace kivel::clap {

FloatParam::FloatParam(FloatParamSpec spec) : spec_(std::move(spec)) {
  if (!(spec_.max > spec_.min)) spec_.max = spec_.min;
  spec_.default_value = clamp(spec_.default_value);
  plain_.store(spec_.default_value, std::memory_order_relaxed);
  current_ = target_ = spec_.default_value;
  set_sample_rate(48000.0);
}

float FloatParam::clamp(float plain) const noexcept {
  if (std::isnan(plain)) return spec_.default_value;
  return std::clamp(plain, spec_.min, spec_.max);
}

float FloatParam::value() const noexcept { return value_at(plain_.load(std::memory_order_relaxed)); }

float FloatParam::value_at(float plain) const noexcept { return clamp(plain + mod_.load(std::memory_order_relaxed)); }

void FloatParam::set_plain_value(float plain) noexcept {
  plain_.store(clamp(plain), std::memory_order_relaxed);
  if (changes_ != nullptr) changes_->fetch_add(1, std::memory_order_release);
}

void FloatParam::set_modulation(float offset) noexcept {
  mod_.store(offset, std::memory_order_relaxed);
  if (changes_ != nullptr) changes_->fetch_add(1, std::memory_order_release);
}

float FloatParam::to_normalized(float plain) const noexcept {
  const float span = spec_.max - spec_.min;
  if (!(span > 0.0f)) return 0.0f;
  float n = (clamp(plain) - spec_.min) / span;
  if (spec_.step_count && *spec_.step_count > 0) {
    const float steps = static_cast<float>(*spec_.step_count);
    n = std::round(n * steps) / steps;
  }
  return n;
}

float FloatParam::from_normalized(float normalized) const noexcept {
  if (std::isnan(normalized)) return spec_.default_value;
  float n = std::clamp(normalized, 0.0f, 1.0f);
  if (spec_.step_count && *spec_.step_count > 0) {
    const float steps = static_cast<float>(*spec_.step_count);
    n = std::round(n * steps) / steps;
  }
  return clamp(spec_.min + n * (spec_.max - spec_.min));
}

double FloatParam::clap_max() const noexcept {
  return spec_.step_count && *spec_.step_count > 0 ? static_cast<double>(*spec_.step_count) : 1.0;
}

double FloatParam::to_clap(float plain) const noexcept {
  const double v = static_cast<double>(to_normalized(plain)) * clap_max();
  // A stepped value is a whole step count on the host's side.
  return spec_.step_count && *spec_.step_count > 0 ? std::round(v) : v;
}

float FloatParam::from_clap(double value) const noexcept {
  if (!std::isfinite(value)) return std::isnan(value) ? spec_.default_value : (value > 0 ? spec_.max : spec_.min);
  return from_normalized(static_cast<float>(value / clap_max()));
}

std::string FloatParam::to_text(float plain) const {
  if (spec_.value_to_text) return spec_.value_to_text(plain);
  return fmt::format("{:.2f}", plain);
}

std::optional<float> FloatParam::from_text(std::string_view text) const {
  if (spec_.text_to_value) return spec_.text_to_value(text);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  float v = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return clamp(v);
}

void FloatParam::set_sample_rate(double sample_rate) noexcept {
  const double samples = sample_rate > 0.0 ? std::round(static_cast<double>(spec_.ramp_ms) * sample_rate / 1000.0) : 0.0;
  ramp_samples_.store(samples > 0.0 && samples < 1e9 ? static_cast<std::uint32_t>(samples) : 0,
                      std::memory_order_relaxed);
}

float FloatParam::next_smoothed() noexcept {
  const float t = value();
  if (t != target_) {
    target_ = t;
    remaining_ = ramp_samples_.load(std::memory_order_relaxed);
    if (remaining_ == 0) {
      current_ = t;
      return current_;
    }
    step_ = (target_ - current_) / static_cast<float>(remaining_);
  }
  if (remaining_ > 0) {
    --remaining_;
    current_ = remaining_ == 0 ? target_ : current_ + step_;
  }
  return current_;
}

void FloatParam::snap_smoother() noexcept {
  current_ = target_ = value();
  remaining_ = 0;
}

}  // namespace kivel::clap
