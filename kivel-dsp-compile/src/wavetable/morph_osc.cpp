// The morphing table oscillators: one phase-modulated voice, and the unison stack.
#include <algorithm>
#include <bit>
#include <cmath>
#include <tuple>

#include "kivel/dsp_compile/wavetable_osc.hpp"

#include "kivel/dsp_compile/phase_kernels.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;
using an::Wavetable;

namespace {

// A linear-interpolated read of one table at a phase in [0, 1]; a phase of exactly 1 reads the
// table's end, which repeats its start, and NaN reads the start. The phase times the table size
// is exact in f32, so this is the f64 library read's value everywhere below 1.
struct Spot {
  std::int32_t i;
  float frac;
};
inline Spot locate(float phase) {
  constexpr float kSize = float(Wavetable::kTableSize);
  float pos = phase * kSize;
  pos = pos > 0.0f ? pos : 0.0f;
  pos = pos < kSize ? pos : kSize;
  const std::int32_t i = std::min(static_cast<std::int32_t>(pos), std::int32_t(Wavetable::kTableSize - 1));
  return {i, pos - static_cast<float>(i)};
}
// locate for a phase known to lie in [0, 1] (every running phase does): the lower clamp cannot
// act, and the upper one is an integer minimum, so the loop has no branch.
inline Spot locate_running(float phase) {
  const float pos = phase * float(Wavetable::kTableSize);
  const std::int32_t i = std::min(static_cast<std::int32_t>(pos), std::int32_t(Wavetable::kTableSize - 1));
  return {i, pos - static_cast<float>(i)};
}
inline float at(const float* t, std::int32_t i, float frac) { return t[i] + (t[i + 1] - t[i]) * frac; }
inline float read(const float* t, float phase) {
  const Spot s = locate(phase);
  return at(t, s.i, s.frac);
}

// The running phase after one step; a step that is not finite (an extreme frequency) holds it.
inline float advance(float phase, float step) { return an::keep_finite(floor_wrap(phase + step), phase); }

// The running phases of a block at a steady step: ph[s] is the phase sample s reads, the result
// the phase after the block; a step that is not finite holds the phase, as advance does. For a
// step under a cycle (a running phase lies in [0, 1]), x - floor(x) without the call: the same
// values, with one comparison in the loop's chain.
float run_phases(float p, float step, std::size_t size, float* ph) {
  if (step >= 0.0f && step < 1.0f) {
    for (std::size_t s = 0; s < size; ++s) {
      ph[s] = p;
      const float x = p + step;
      p = x >= 1.0f ? x - 1.0f : x;
    }
  } else if (step < 0.0f && step > -1.0f) {
    for (std::size_t s = 0; s < size; ++s) {
      ph[s] = p;
      const float x = p + step;
      p = x < 0.0f ? x + 1.0f : x;
    }
  } else if (std::isfinite(step)) {
    for (std::size_t s = 0; s < size; ++s) {
      ph[s] = p;
      p = advance(p, step);
    }
  } else {
    for (std::size_t s = 0; s < size; ++s) ph[s] = p;
  }
  return p;
}

float sample_duration_for(double sample_rate) {
  return static_cast<float>(1.0 / an::clamp_sample_rate(sample_rate));
}

bool same_bits(const float* x, std::size_t size) {
  const std::uint32_t b0 = std::bit_cast<std::uint32_t>(x[0]);
  std::uint32_t differ = 0;
  for (std::size_t i = 1; i < size; ++i) differ |= std::bit_cast<std::uint32_t>(x[i]) ^ b0;
  return differ == 0;
}

}  // namespace

namespace {

// morph_point inline, for a block that reads one per sample: the clamped position is never
// negative, so the floor is a truncation (no call), and a NaN still reads as 0.
inline MorphPoint morph_at(float position, std::size_t frames) {
  MorphPoint m;
  if (frames < 2) return m;
  const float last = static_cast<float>(frames - 1);
  float q = position > 0.0f ? position : 0.0f;
  q = q < 1.0f ? q : 1.0f;
  const float p = q * last;
  m.i0 = std::min(frames - 1, static_cast<std::size_t>(p));
  m.i1 = std::min(frames - 1, m.i0 + 1);
  m.t = p - static_cast<float>(m.i0);
  return m;
}

}  // namespace

MorphPoint morph_point(float position, std::size_t frames) { return morph_at(position, frames); }

// --- MorphTableOsc ---

MorphTableOsc::MorphTableOsc(std::vector<TableSet> tables, float start_phase)
    : UnitImpl(3, 1), tables_(std::move(tables)), start_phase_(std::isfinite(start_phase) ? wrap_cycle(start_phase) : 0.0f) {}

void MorphTableOsc::reset() {
  phase_ = start_phase_;
  table_hint_ = 0;
}

void MorphTableOsc::set_sample_rate(double sample_rate) { sample_duration_ = sample_duration_for(sample_rate); }

std::uint64_t MorphTableOsc::ping(bool probe, std::uint64_t hash) {
  const std::uint64_t mixed = AudioUnit::ping(probe, hash);
  if (!probe) {
    seed_ = mixed;
    reset();
  }
  return mixed;
}

void MorphTableOsc::tick_frame(const float* input, float* output) {
  const std::vector<TableSet>& tables = tables_;
  const std::size_t k = tables.size();
  if (k == 0) {
    output[0] = 0.0f;
    return;
  }
  const float f = input[0];
  const MorphPoint m = morph_point(input[1], k);
  const float r = wrap_cycle(input[2] / kTwoPiF + phase_);
  const std::size_t index = Wavetable::table_index_from(table_hint_, f);
  table_hint_ = index;
  const float a = read(tables[m.i0]->data(index), r);
  const float b = m.t != 0.0f ? read(tables[m.i1]->data(index), r) : a;
  phase_ = advance(phase_, f * sample_duration_);
  output[0] = a + (b - a) * m.t;
}

void MorphTableOsc::process_block(std::size_t size, an::BufferRef input, an::BufferMut output) {
  const std::vector<TableSet>& tables = tables_;
  const float* f = input.channel(0);
  const float* pos = input.channel(1);
  const float* pm = input.channel(2);
  float* y = output.channel(0);
  const std::size_t k = tables.size();
  if (k == 0) {
    std::fill_n(y, size, 0.0f);
    return;
  }
  // The running phases first, then where each sample reads (its modulated phase, as tick reads
  // it), then the reads: a steady pitch keeps one table and one step for the block, a steady
  // position one pair of frames.
  const bool steady_pitch = same_bits(f, size);
  std::array<float, an::kMaxBlock> ph;
  std::array<std::size_t, an::kMaxBlock> index;
  float p = phase_;
  std::size_t hint = table_hint_;
  if (steady_pitch) {
    hint = Wavetable::table_index_from(hint, f[0]);
    const float step = f[0] * sample_duration_;
    p = run_phases(p, step, size, ph.data());
  } else {
    for (std::size_t s = 0; s < size; ++s) {
      hint = Wavetable::table_index_from(hint, f[s]);
      index[s] = hint;
      ph[s] = p;
      p = advance(p, f[s] * sample_duration_);
    }
  }
  phase_ = p;
  table_hint_ = hint;
  std::array<Spot, an::kMaxBlock> spot;
  for (std::size_t s = 0; s < size; ++s) spot[s] = locate(wrap_cycle(pm[s] / kTwoPiF + ph[s]));
  if (steady_pitch && same_bits(pos, size)) {
    const MorphPoint m = morph_at(pos[0], k);
    const float* a = tables[m.i0]->data(hint);
    const float* b = tables[m.i1]->data(hint);
    const float t = m.t;
    if (t != 0.0f) {
      for (std::size_t s = 0; s < size; ++s) {
        const float va = at(a, spot[s].i, spot[s].frac);
        y[s] = va + (at(b, spot[s].i, spot[s].frac) - va) * t;
      }
    } else {
      // b = a in tick, and a + (a - a) * 0 is a.
      for (std::size_t s = 0; s < size; ++s) y[s] = at(a, spot[s].i, spot[s].frac);
    }
    return;
  }
  for (std::size_t s = 0; s < size; ++s) {
    const MorphPoint m = morph_at(pos[s], k);
    const std::size_t i = steady_pitch ? hint : index[s];
    const float a = at(tables[m.i0]->data(i), spot[s].i, spot[s].frac);
    const float b = m.t != 0.0f ? at(tables[m.i1]->data(i), spot[s].i, spot[s].frac) : a;
    y[s] = a + (b - a) * m.t;
  }
}

// --- UnisonTableOsc ---

UnisonTableOsc::UnisonTableOsc(std::vector<TableSet> tables, std::span<const float> spread, float start_phase,
                               bool stereo)
    : UnitImpl(4, stereo ? 2 : 1),
      tables_(std::move(tables)),
      voices_(std::clamp<std::size_t>(spread.size(), 1, kMaxVoices)),
      stereo_(stereo),
      start_phase_(std::isfinite(start_phase) ? wrap_cycle(start_phase) : 0.0f),
      gain_(1.0f / std::sqrt(static_cast<float>(voices_))) {
  for (std::size_t i = 0; i < voices_ && i < spread.size(); ++i) spread_[i] = spread[i];
  ratio_.fill(1.0f);
  width_ = -1.0f;  // forces the first pan computation
  set_width(0.0f);
}

void UnisonTableOsc::reset() {
  const float v = static_cast<float>(voices_);
  for (std::size_t i = 0; i < voices_; ++i) {
    voice_phases_[i] = wrap_cycle(static_cast<float>(i) / v + start_phase_);
    voice_hints_[i] = 0;
  }
}

void UnisonTableOsc::set_sample_rate(double sample_rate) { sample_duration_ = sample_duration_for(sample_rate); }

void UnisonTableOsc::set_detune(float det) {
  const float c = std::fmin(std::fmax(det, 0.0f), 50.0f);
  if (c == detune_) return;
  detune_ = c;
  for (std::size_t i = 0; i < voices_; ++i) ratio_[i] = VoiceDetune(spread_[i]).step(1.0f, c);
}

void UnisonTableOsc::set_width(float width) {
  const float w = std::fmin(std::fmax(width, 0.0f), 1.0f);
  if (w == width_) return;
  width_ = w;
  for (std::size_t i = 0; i < voices_; ++i) std::tie(left_[i], right_[i]) = VoicePan(spread_[i]).gains(w);
}

void UnisonTableOsc::tick_frame(const float* input, float* output) {
  const std::vector<TableSet>& tables = tables_;
  const std::size_t k = tables.size();
  if (k == 0) {
    output[0] = 0.0f;
    if (stereo_) output[1] = 0.0f;
    return;
  }
  const float f = input[0];
  const MorphPoint m = morph_point(input[1], k);
  set_detune(input[2]);
  if (stereo_) set_width(input[3]);
  float sum = 0.0f, left = 0.0f, right = 0.0f;
  for (std::size_t i = 0; i < voices_; ++i) {
    const float fi = f * ratio_[i];
    const std::size_t index = Wavetable::table_index_from(voice_hints_[i], fi);
    voice_hints_[i] = index;
    const float ph = voice_phases_[i];
    const float a = read(tables[m.i0]->data(index), ph);
    const float b = m.t != 0.0f ? read(tables[m.i1]->data(index), ph) : a;
    voice_phases_[i] = advance(ph, fi * sample_duration_);
    const float v = a + (b - a) * m.t;
    sum += v;
    left += v * left_[i];
    right += v * right_[i];
  }
  if (stereo_) {
    output[0] = gain_ * left;
    output[1] = gain_ * right;
  } else {
    output[0] = gain_ * sum;
  }
}

void UnisonTableOsc::process_block(std::size_t size, an::BufferRef input, an::BufferMut output) {
  const std::vector<TableSet>& tables = tables_;
  const float* f = input.channel(0);
  const float* pos = input.channel(1);
  const float* det = input.channel(2);
  const float* width = input.channel(3);
  const bool steady = same_bits(f, size) && same_bits(pos, size) && same_bits(det, size) &&
                      (!stereo_ || same_bits(width, size));
  if (!steady || tables.empty()) {
    // Moving inputs: sample by sample, exactly as tick.
    float in[4], out[2];
    for (std::size_t s = 0; s < size; ++s) {
      in[0] = f[s];
      in[1] = pos[s];
      in[2] = det[s];
      in[3] = width[s];
      tick_frame(in, out);
      output.channel(0)[s] = out[0];
      if (stereo_) output.channel(1)[s] = out[1];
    }
    return;
  }
  // Steady inputs (the usual case): per voice one table, one step; voices run one after the
  // other and their samples are summed in voice order, as tick sums them.
  const MorphPoint m = morph_point(pos[0], tables.size());
  set_detune(det[0]);
  if (stereo_) set_width(width[0]);
  std::array<float, an::kMaxBlock> sum{}, left{}, right{}, ph, at_f;
  std::array<std::int32_t, an::kMaxBlock> at_i;
  for (std::size_t i = 0; i < voices_; ++i) {
    const float fi = f[0] * ratio_[i];
    const std::size_t index = Wavetable::table_index_from(voice_hints_[i], fi);
    voice_hints_[i] = index;
    const float step = fi * sample_duration_;
    const float p = run_phases(voice_phases_[i], step, size, ph.data());
    voice_phases_[i] = p;
    // Where each sample reads, once for both frames (the same arithmetic as read).
    for (std::size_t s = 0; s < size; ++s) {
      const Spot spot = locate_running(ph[s]);
      at_i[s] = spot.i;
      at_f[s] = spot.frac;
    }
    const float* a = tables[m.i0]->data(index);
    const float* b = tables[m.i1]->data(index);
    const float t = m.t;
    if (stereo_) {
      const float gl = left_[i], gr = right_[i];
      if (t != 0.0f) {
        for (std::size_t s = 0; s < size; ++s) {
          const float va = at(a, at_i[s], at_f[s]);
          const float v = va + (at(b, at_i[s], at_f[s]) - va) * t;
          left[s] += v * gl;
          right[s] += v * gr;
        }
      } else {
        for (std::size_t s = 0; s < size; ++s) {
          const float v = at(a, at_i[s], at_f[s]);
          left[s] += v * gl;
          right[s] += v * gr;
        }
      }
    } else if (t != 0.0f) {
      for (std::size_t s = 0; s < size; ++s) {
        const float va = at(a, at_i[s], at_f[s]);
        sum[s] += va + (at(b, at_i[s], at_f[s]) - va) * t;
      }
    } else {
      for (std::size_t s = 0; s < size; ++s) sum[s] += at(a, at_i[s], at_f[s]);
    }
  }
  if (stereo_) {
    float* l = output.channel(0);
    float* r = output.channel(1);
    for (std::size_t s = 0; s < size; ++s) {
      l[s] = gain_ * left[s];
      r[s] = gain_ * right[s];
    }
  } else {
    float* y = output.channel(0);
    for (std::size_t s = 0; s < size; ++s) y[s] = gain_ * sum[s];
  }
}

}  // namespace kivel::dsp_compile
