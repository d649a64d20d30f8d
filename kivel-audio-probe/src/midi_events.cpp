/*
 * Turns a MIDI stimulus into note-on and note-off events at sample positions, a total render
 * length, and notes about limits that changed the request. MidiStimulus::events picks the branch
 * for the stimulus kind, converts milliseconds with Samples and collects the result in one Out.
 * Position arithmetic saturates instead of wrapping, so an absurd request yields a huge total that
 * render_synth_with_midi can refuse. Events stay in the order they were pushed; that renderer
 * sorts them stably by position, so push order decides between events at the same sample.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "kivel/audio_probe/stimulus.hpp"

namespace kivel::audio_probe {
namespace {

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

// kMaxCount - b cannot wrap, whereas a test made on a + b would look at a sum that might already
// have done so.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMaxCount - b ? kMaxCount : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kMaxCount / b ? kMaxCount : a * b;
}

std::uint32_t clamp_ms(std::uint32_t ms) { return ms == 0 ? 1 : std::min(ms, MAX_DURATION_MS); }

// Milliseconds to samples in 64-bit floats, truncated; saturates at both ends.
struct Samples {
  double rate;
  std::uint64_t operator()(std::uint64_t ms) const {
    const double s = static_cast<double>(ms) / 1000.0 * rate;
    // Written as a negation so that NaN lands here too: an infinite rate times 0 ms is NaN, and
    // converting NaN to an integer is undefined.
    if (!(s > 0.0)) return 0;
    // 2^64 is the first double past the largest count.
    if (s >= 18446744073709551616.0) return kMaxCount;
    return static_cast<std::uint64_t>(s);
  }
};

struct Out {
  MidiSchedule schedule;
  // The field kept to 1..MAX_DURATION_MS, with a note when that changed it.
  std::uint32_t kept_ms(std::string_view field, std::uint32_t ms) {
    if (auto note = duration_kept_note(field, ms)) schedule.notes.push_back(std::move(*note));
    return clamp_ms(ms);
  }
  // A clip's or retrigger's render length, capped, with a note when the cap shortened it.
  std::uint64_t capped(std::uint64_t total, std::uint64_t cap, double rate) {
    // Both lengths are in samples. Just the length is cut; events past the cap stay in the
    // schedule.
    if (total <= cap) return total;
    schedule.notes.push_back(fmt::format("render {:.0f} ms asked, {} ms used: a clip or retrigger renders at most {} ms",
                                         static_cast<double>(total) / rate * 1000.0, MAX_DURATION_MS, MAX_DURATION_MS));
    return cap;
  }
  void on(std::uint8_t pitch, std::uint8_t velocity, std::uint64_t at) {
    schedule.events.push_back({StimulusEvent::Kind::NoteOn, pitch, velocity, at});
  }
  void off(std::uint8_t pitch, std::uint64_t at) {
    schedule.events.push_back({StimulusEvent::Kind::NoteOff, pitch, 0, at});
  }
};

}  // namespace

std::optional<std::string> duration_kept_note(std::string_view field, std::uint32_t ms) {
  const std::uint32_t used = clamp_ms(ms);
  if (used == ms) return std::nullopt;
  return fmt::format("{} {} ms asked, {} ms used: durations are kept to 1..{} ms", field, ms, used, MAX_DURATION_MS);
}

MidiSchedule MidiStimulus::events(float sample_rate) const {
  const float sr1 = sample_rate >= 1.0f ? sample_rate : 1.0f;  // NaN counts as 1 too
  const Samples S{static_cast<double>(sr1)};
  Out out;
  MidiSchedule& r = out.schedule;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SingleNote>) {
          const std::uint64_t d = S(out.kept_ms("duration_ms", v.duration_ms));
          out.on(v.pitch, v.velocity, 0);
          out.off(v.pitch, d);
          r.total_samples = sat_add(d, S(v.release_ms));
        } else if constexpr (std::is_same_v<T, Chord>) {
          const std::uint64_t d = S(out.kept_ms("duration_ms", v.duration_ms));
          r.events.reserve(v.pitches.size() * 2);
          for (const std::uint8_t p : v.pitches) out.on(p, v.velocity, 0);
          for (const std::uint8_t p : v.pitches) out.off(p, d);
          r.total_samples = sat_add(d, S(v.release_ms));
        } else if constexpr (std::is_same_v<T, PitchSweep>) {
          const int dir = v.to >= v.from ? 1 : -1;
          const std::uint64_t steps = static_cast<std::uint64_t>(std::abs(int(v.to) - int(v.from))) + 1;
          // The duration covers the whole sweep and is divided in whole milliseconds, so a
          // remainder is lost: 60 to 66 in 1000 ms is 7 steps of 142 ms, 994 ms in all.
          const std::uint64_t step = S(out.kept_ms("duration_ms", v.duration_ms) / steps);
          r.events.reserve(steps * 2);
          for (std::uint64_t k = 0; k < steps; ++k) {
            const auto p = static_cast<std::uint8_t>(int(v.from) + dir * static_cast<int>(k));
            out.on(p, v.velocity, sat_mul(k, step));
            out.off(p, sat_mul(k + 1, step));
          }
          r.total_samples = sat_add(sat_mul(steps, step), S(v.release_ms));
        } else if constexpr (std::is_same_v<T, TwoNote>) {
          const std::uint64_t h = S(out.kept_ms("hold_ms", v.hold_ms));
          out.on(v.first, v.velocity, 0);
          // Pushed ahead of the first note's release at the same sample, so the bank gets the new
          // note while the old one is still held.
          out.on(v.second, v.velocity, h);
          out.off(v.first, h);
          out.off(v.second, sat_mul(2, h));
          r.total_samples = sat_add(sat_mul(2, h), S(v.release_ms));
        } else if constexpr (std::is_same_v<T, VelocitySweep>) {
          const std::uint64_t step = S(out.kept_ms("per_note_ms", v.per_note_ms));
          r.events.reserve(v.velocities.size() * 2);
          std::uint64_t k = 0;
          for (const std::uint8_t vel : v.velocities) {
            out.on(v.pitch, vel, sat_mul(k, step));
            // This release lands on the sample of the next strike but is pushed ahead of it. As
            // the notes share one pitch, the order makes it end the old note and not the new one.
            out.off(v.pitch, sat_mul(k + 1, step));
            ++k;
          }
          r.total_samples = sat_add(sat_mul(v.velocities.size(), step), S(v.release_ms));
        } else if constexpr (std::is_same_v<T, Clip>) {
          std::uint64_t latest = 0;
          r.events.reserve(v.notes.size() * 2);
          for (const ClipNote& n : v.notes) {
            // The sum in 64 bits: a note near the end of the 32-bit range does not wrap to 0.
            const std::uint64_t off = S(std::uint64_t{n.at_ms} + std::max<std::uint32_t>(n.dur_ms, 1));
            out.on(n.pitch, n.velocity, S(n.at_ms));
            out.off(n.pitch, off);
            // Clip notes may overlap or be listed out of order, so the latest release is tracked
            // and not taken from the final entry.
            latest = std::max(latest, off);
          }
          r.total_samples = out.capped(sat_add(latest, S(v.release_ms)), S(MAX_DURATION_MS), S.rate);
        } else if constexpr (std::is_same_v<T, Retrigger>) {
          // Raising a count of 0 to 1 also keeps n - 1 in the total below from wrapping.
          const std::uint64_t n = std::clamp<std::uint32_t>(v.count, 1, kMaxRetriggerCount);
          if (n != v.count) {
            r.notes.push_back(fmt::format("count {} asked, {} used: a retrigger strikes 1 to {} notes", v.count, n,
                                          kMaxRetriggerCount));
          }
          const std::uint64_t held = S(out.kept_ms("note_ms", v.note_ms));
          const std::uint64_t period = sat_add(held, S(v.gap_ms));
          r.events.reserve(n * 2);
          for (std::uint64_t k = 0; k < n; ++k) {
            out.on(v.pitch, v.velocity, sat_mul(k, period));
            out.off(v.pitch, sat_add(sat_mul(k, period), held));
          }
          // The last strike has no gap after it: 4 notes of 100 ms with 50 ms gaps at 48000 Hz
          // start 7200 samples apart and end at 3 * 7200 + 4800 = 26400, before the release is
          // added.
          r.total_samples =
              out.capped(sat_add(sat_add(sat_mul(n - 1, period), held), S(v.release_ms)), S(MAX_DURATION_MS), S.rate);
        } else {
          r.total_samples = S(out.kept_ms("duration_ms", v.duration_ms));
        }
      },
      value);
  // A member of a local is not moved implicitly, so without std::move the event list would be
  // copied.
  return std::move(out.schedule);
}

}  // namespace kivel::audio_probe
