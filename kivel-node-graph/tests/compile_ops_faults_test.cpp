// Every op of the catalogue, in its plain, host-slot (run frame by frame) and lfo-modulated forms,
// comes back from bad numbers: a NaN input sample, an infinite one, a finite burst of 1e30, a
// NaN held on every bound host slot for one block, and, written straight into every bound slot's
// cell for 100 ms, a NaN and the huge values 800 (as dB, far past any gain), 1e12 and 1e30. From
// the block after the fault on (from the first faulty sample for the values held in the cells,
// which the engine reads within each argument's range), every output sample is finite; the output
// then returns to the render that never saw the fault within the op's own memory (its times and
// its latency), and after the burst within eleven times that, since 1e30 has about 600 dB to ring
// down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "op_graph.hpp"

namespace kivel::node_graph {
namespace {

using test::Host;
using test::Variant;

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = audio_node::kMaxBlock;
constexpr std::size_t kFaultAt = 24017;  // half a second in, inside a block
constexpr std::size_t kBurst = 64;
constexpr std::size_t kWindow = 9600;  // 200 ms of RMS
constexpr std::size_t kHeld = 4800;    // 100 ms of a value held in the slot cells

enum class Fault { None, NaN, Inf, Burst, Slots, HeldNaN, Held800, Held1e12, Held1e30 };

std::string_view fault_name(Fault f) {
  switch (f) {
    case Fault::None: return "clean";
    case Fault::NaN: return "NaN sample";
    case Fault::Inf: return "infinite sample";
    case Fault::Burst: return "1e30 burst";
    case Fault::Slots: return "NaN slots";
    case Fault::HeldNaN: return "NaN held in the slot cells";
    case Fault::Held800: return "800 held in the slot cells";
    case Fault::Held1e12: return "1e12 held in the slot cells";
    case Fault::Held1e30: return "1e30 held in the slot cells";
  }
  return "";
}

bool held(Fault f) { return f == Fault::HeldNaN || f == Fault::Held800 || f == Fault::Held1e12 || f == Fault::Held1e30; }

// What a faulty slot cell holds.
float slot_fault_value(Fault f) {
  switch (f) {
    case Fault::Held800: return 800.0f;
    case Fault::Held1e12: return 1e12f;
    case Fault::Held1e30: return 1e30f;
    default: return std::numeric_limits<float>::quiet_NaN();
  }
}

// The first sample of the block that holds the fault.
constexpr std::size_t kFaultBlock = kFaultAt / kBlock * kBlock;

std::string_view variant_name(Variant v) {
  switch (v) {
    case Variant::Defaults: return "plain";
    case Variant::HostSlots: return "host slots";
    case Variant::Lfos: return "lfos";
  }
  return "";
}

// The last sample the fault touches; the output is judged against the clean render from the
// next block on.
std::size_t fault_end(Fault f) {
  if (f == Fault::Burst) return kFaultAt + kBurst - 1;
  if (f == Fault::Slots) return kFaultBlock + kBlock - 1;
  if (held(f)) return kFaultBlock + kHeld - 1;
  return kFaultAt;
}
std::size_t fault_over(Fault f) { return (fault_end(f) / kBlock + 1) * kBlock; }
// Where every output sample must be finite from: a value held in a cell is bounded where the
// engine reads it, so from its first sample; otherwise from the block after the fault.
std::size_t first_checked(Fault f) { return held(f) ? kFaultBlock : fault_over(f); }

// The lfo form moves each argument by up to this share of its range.
constexpr double kLfoDepth = 0.05;

bool is_time(const dsp_ir::ArgSpec& spec) { return spec.name.ends_with("_s") || spec.name.ends_with("_ms"); }

// Times are kept short (50 ms, or the range's floor) and a pluck's string rings for about a
// second, so that the renders stay short; every other argument takes its usual value.
std::map<std::string, double> test_values(const dsp_ir::OpSpec& op) {
  std::map<std::string, double> values;
  if (op.name == "pluck") values["decay_per_s"] = 0.001;
  for (const auto& spec : op.args) {
    const auto range = spec.kind.range();
    if (!is_time(spec) || !range) continue;
    const double short_time = spec.name.ends_with("_ms") ? 50.0 : 0.05;
    values[std::string(spec.name)] = std::max(range->first, std::min(test::value_of(spec), short_time));
  }
  return values;
}

// The largest value the form gives an argument.
double reach(const dsp_ir::ArgSpec& spec, Variant variant, const std::map<std::string, double>& values) {
  const auto it = values.find(std::string(spec.name));
  const double v = it != values.end() ? it->second : test::value_of(spec);
  const auto range = spec.kind.range();
  if (variant != Variant::Lfos || !range || !spec.bindable()) return v;
  return std::min(range->second, v + kLfoDepth * (range->second - range->first));
}

// Seconds the op remembers, down to -80 dB (the level below which two renders count as the
// same): pure delays count once; time constants (attacks, releases, smoothing and retune times)
// 9.2 times, ln(10^4); a reverb's time is its 60 dB decay, so 4/3 of it; a delay's feedback
// adds its repeats down to -80 dB, a pluck's string its ring down to -80 dB, the glue its own
// attack and release; then the catalogue latency.
double memory_s(const dsp_ir::OpSpec& op, Variant variant, const std::map<std::string, double>& values) {
  const std::string_view name = op.name;
  const bool reverb = name == "reverb" || name == "reverb_stereo";
  const bool smoother = name == "follow" || name == "normalize";
  double memory = 0.0;
  double delay = 0.0;
  double feedback = 0.0;
  for (const auto& spec : op.args) {
    const std::string_view arg = spec.name;
    const double v = std::fabs(reach(spec, variant, values));
    if (arg == "attack_s" || arg == "release_s" || arg == "retune_s" || (arg == "time_s" && smoother)) {
      memory += 9.2 * v;
    } else if (arg == "time_s" && reverb) {
      memory += 4.0 / 3.0 * v;
    } else if (arg.ends_with("_s")) {
      memory += v;
    } else if (arg.ends_with("_ms")) {
      memory += v / 1000.0;
    }
    if (arg == "decay_per_s") memory += 80.0 / -(20.0 * std::log10(std::clamp(v, 1e-6, 0.99)));
    if (arg == "time_s" || arg == "max_delay_s") delay = std::max(delay, v);
    if (arg == "feedback") feedback = std::min(v, 0.99);
  }
  if (feedback > 0.0 && delay > 0.0 && !reverb) memory += delay * 4.0 / -std::log10(feedback);
  if (name == "glue") memory += 9.2 * (0.03 + 0.15);
  return memory + double(op.latency_samples.value_or(0)) / kRate;
}

// Seconds past the op's memory that a value held in its cells lasts: what a grain takes at its
// spawn (its length, up to the top of the range) plays out.
double spawn_capture_s(const dsp_ir::OpSpec& op) {
  if (op.name != "granular") return 0.0;
  const dsp_ir::ArgSpec* size = op.arg("grain_size_ms");
  const auto range = size ? size->kind.range() : std::nullopt;
  return range ? range->second / 1000.0 : 0.0;
}

// A 220 Hz saw with a little noise, each channel a little apart.
float stimulus(std::size_t c, std::size_t t, std::uint32_t& noise) {
  noise = noise * 1664525u + 1013904223u;
  const double phase = std::fmod(220.0 * double(t) / kRate + 0.1 * double(c), 1.0);
  return static_cast<float>(0.5 * (2.0 * phase - 1.0) + 0.02 * (double(noise >> 8) / double(1u << 23) - 1.0));
}

using Channels = std::vector<std::vector<float>>;

// Blocks of 64, or one frame at a time through tick (as the plug-in runs an effect, so every
// frame hears freshly smoothed controls).
Channels render(audio_node::AudioUnit& unit, Host& host, Fault fault, std::size_t frames, bool ticked = false) {
  unit.set_sample_rate(kRate);
  unit.allocate();
  audio_node::AudioBuffer in(std::max<std::size_t>(unit.inputs(), 1)), out(std::max<std::size_t>(unit.outputs(), 1));
  Channels y(unit.outputs());
  std::uint32_t noise = 1;
  for (std::size_t start = 0; start < frames; start += kBlock) {
    host.gate.set(start >= 4800 ? 1.0f : 0.0f);
    host.position.set(static_cast<float>(double(start) / kRate * 2.0));
    const bool slot_block = (fault == Fault::Slots || held(fault)) && start >= kFaultBlock && start <= fault_end(fault);
    for (auto& [cell, value] : host.slots) cell.set(slot_block ? slot_fault_value(fault) : value);
    for (std::size_t s = 0; s < kBlock; ++s) {
      const std::size_t t = start + s;
      for (std::size_t c = 0; c < unit.inputs(); ++c) {
        float x = stimulus(c, t, noise);
        if (fault == Fault::NaN && t == kFaultAt) x = std::numeric_limits<float>::quiet_NaN();
        if (fault == Fault::Inf && t == kFaultAt) x = std::numeric_limits<float>::infinity();
        if (fault == Fault::Burst && t >= kFaultAt && t < kFaultAt + kBurst) x = std::copysign(1e30f, x);
        in.channel(c)[s] = x;
      }
    }
    if (ticked) {
      std::vector<float> frame_in(unit.inputs()), frame_out(unit.outputs());
      for (std::size_t s = 0; s < kBlock; ++s) {
        for (std::size_t c = 0; c < unit.inputs(); ++c) frame_in[c] = in.channel(c)[s];
        unit.tick(frame_in, frame_out);
        for (std::size_t c = 0; c < unit.outputs(); ++c) out.channel(c)[s] = frame_out[c];
      }
    } else {
      unit.process(kBlock, in.ref(), out.mut());
    }
    for (std::size_t c = 0; c < unit.outputs(); ++c) y[c].insert(y[c].end(), out.channel(c), out.channel(c) + kBlock);
  }
  return y;
}

double rms_db(const std::vector<float>& y, std::size_t from) {
  double e = 0.0;
  for (std::size_t t = from; t < from + kWindow; ++t) e += double(y[t]) * double(y[t]);
  return 10.0 * std::log10(e / double(kWindow) + 1e-30);
}

// Ops whose output holds a capture of their input: a fault may stay in what they hold, so only
// finiteness counts.
bool holds_capture(const dsp_ir::OpSpec& op) { return op.name == "spectral"; }

TEST(CompileOpsFaults, EveryOpComesBackFromBadNumbers) {
  for (const auto& op : dsp_ir::op_catalog()) {
    for (auto variant : {Variant::Defaults, Variant::HostSlots, Variant::Lfos}) {
      const auto values = test_values(op);
      std::vector<Fault> faults;
      if (op.inputs > 0) faults = {Fault::NaN, Fault::Inf, Fault::Burst};
      {
        Host probe;
        (void)test::compile_op(op, variant, probe, values, kLfoDepth);
        if (!probe.slots.empty()) faults.insert(faults.end(), {Fault::Slots, Fault::HeldNaN, Fault::Held800, Fault::Held1e12, Fault::Held1e30});
      }
      if (faults.empty()) continue;
      const double memory = std::max(0.1, memory_s(op, variant, values));
      // Where each fault's output must be back, and one clean render long enough for all of them.
      // The host-slot form runs frame by frame, as the plug-in runs it.
      const bool ticked = variant == Variant::HostSlots;
      std::vector<std::size_t> back;
      std::size_t frames = 96000;
      for (Fault fault : faults) {
        const double wait = fault == Fault::Burst ? 11.0 * memory : memory + (held(fault) ? spawn_capture_s(op) : 0.0);
        back.push_back(fault_over(fault) + static_cast<std::size_t>(std::ceil(wait * kRate)));
        frames = std::max(frames, (back.back() + kWindow) / kBlock * kBlock + kBlock);
      }
      Host clean_host;
      auto clean_unit = test::compile_op(op, variant, clean_host, values, kLfoDepth);
      ASSERT_TRUE(clean_unit) << op.name;
      const Channels clean = render(**clean_unit, clean_host, Fault::None, frames, ticked);
      for (std::size_t f = 0; f < faults.size(); ++f) {
        const Fault fault = faults[f];
        const std::string what = std::string(op.name) + " (" + std::string(variant_name(variant)) + ", " +
                                 std::string(fault_name(fault)) + ")";
        Host fault_host;
        auto fault_unit = test::compile_op(op, variant, fault_host, values, kLfoDepth);
        ASSERT_TRUE(fault_unit) << what;
        const std::size_t length = std::max<std::size_t>(96000, (back[f] + kWindow) / kBlock * kBlock + kBlock);
        const Channels faulted = render(**fault_unit, fault_host, fault, length, ticked);
        for (std::size_t c = 0; c < faulted.size(); ++c) {
          const auto bad = std::find_if(faulted[c].begin() + std::ptrdiff_t(first_checked(fault)), faulted[c].end(),
                                        [](float y) { return !std::isfinite(y); });
          EXPECT_TRUE(bad == faulted[c].end())
              << what << ": output " << c << " not finite at sample " << (bad - faulted[c].begin());
          if (bad != faulted[c].end() || holds_capture(op)) continue;
          const double want = rms_db(clean[c], back[f]);
          const double got = rms_db(faulted[c], back[f]);
          EXPECT_TRUE(std::fabs(want - got) <= 1.0 || (want < -80.0 && got < -80.0))
              << what << ": output " << c << " at " << double(back[f]) / kRate << " s is " << got << " dB, clean "
              << want << " dB";
        }
      }
    }
  }
}

// Validation only warns about a plain value outside its range, so the kernels meet them: each
// argument in turn far above, far below and at a huge cutoff-like value gives finite output that
// stays within 100 dB of the input (gains are held at +-96 dB), or fails to compile.
TEST(CompileOpsFaults, OutOfRangeConstantsGiveFiniteBoundedOutput) {
  for (const auto& op : dsp_ir::op_catalog()) {
    for (const auto& spec : op.args) {
      if (!spec.kind.range()) continue;
      for (const double v : {-1e30, 1e30, 2e7}) {
        const std::string what = std::string(op.name) + " " + std::string(spec.name) + " = " + std::to_string(v);
        auto values = test_values(op);
        values[std::string(spec.name)] = v;
        Host host;
        auto unit = test::compile_op(op, Variant::Defaults, host, values);
        if (!unit) continue;
        const Channels y = render(**unit, host, Fault::None, 24000);
        for (std::size_t c = 0; c < y.size(); ++c) {
          float peak = 0.0f;
          for (float s : y[c]) peak = std::isfinite(s) ? std::max(peak, std::fabs(s)) : INFINITY;
          EXPECT_LT(peak, 1e5f) << what << ": output " << c;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kivel::node_graph
