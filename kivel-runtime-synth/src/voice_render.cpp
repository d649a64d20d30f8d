#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "kivel/runtime_synth/voice_bank.hpp"

namespace kivel::runtime_synth {
namespace {

template <class T>
T to_count(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(x);
}

// No early exit, so the loop vectorises: a sample is not finite when its exponent bits are all set.
bool all_finite(const float* a, const float* b, std::size_t n) {
  std::uint32_t bad = 0;
  for (std::size_t i = 0; i < n; ++i) {
    bad |= static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(a[i]) & 0x7f800000u) == 0x7f800000u);
    bad |= static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(b[i]) & 0x7f800000u) == 0x7f800000u);
  }
  return bad == 0;
}

// One-pole glide step per sample; a missing, negative or non-finite glide time jumps at once.
float glide_coefficient(double glide_s, float sample_rate) {
  if (!(glide_s > 0.0) || !std::isfinite(glide_s)) return 1.0f;
  return static_cast<float>(1.0 - std::exp(-1.0 / (glide_s * static_cast<double>(sample_rate))));
}

void write_host(const HostValues& host, const runtime::TransportValues& t) {
  host.position.set(t.position);
  host.playing.set(t.playing);
  host.tempo.set(t.tempo);
}

void write_arg_controls(const std::vector<ArgControl>& controls, const ControlBridge* bridge) {
  for (const ArgControl& c : controls) c.cell.set(c.source && bridge != nullptr ? bridge->value(*c.source) : c.constant);
}

// One step down a linear fade, never below 0. What rounding leaves under half a step is 0, so
// a fade of N samples ends on its Nth sample rather than one later.
float fade_step(float gain, float step) {
  const float g = gain - step;
  return g < step * 0.5f ? 0.0f : g;
}

// A voice's block into the mix while no fade moves (the usual case): one gain for the block, so
// nothing runs from sample to sample and the loops vectorise. The same sums, peak and silent run
// as the per-sample loop: the samples are finite here (checked before), so the peak is a plain
// maximum in any order, and the silent run is what follows the last sample at or above the level.
void held_mix(const float* vl, const float* vr, float* ml, float* mr, std::size_t len, bool stereo_out, float gain,
              bool counts_silence, float& peak, std::uint32_t& silent) {
  alignas(32) float level[audio_node::kMaxBlock];
  if (stereo_out) {
    for (std::size_t i = 0; i < len; ++i) {
      const float l = vl[i] * gain;
      const float r = vr[i] * gain;
      ml[i] += l;
      mr[i] += r;
      level[i] = std::max(std::fabs(l), std::fabs(r));
    }
  } else {
    for (std::size_t i = 0; i < len; ++i) {
      const float l = vl[i] * gain;
      ml[i] += l;
      level[i] = std::fabs(l);
    }
  }
  float lanes[8] = {peak, peak, peak, peak, peak, peak, peak, peak};
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    for (std::size_t j = 0; j < 8; ++j) lanes[j] = lanes[j] < level[i + j] ? level[i + j] : lanes[j];
  }
  for (; i < len; ++i) lanes[0] = lanes[0] < level[i] ? level[i] : lanes[0];
  for (float v : lanes) peak = std::max(peak, v);
  if (!counts_silence) {
    silent = 0;
    return;
  }
  std::size_t loud_end = 0;  // one past the last sample at or above the silence level
  for (std::size_t k = 0; k < len; ++k) loud_end = level[k] < kSilenceLevel ? loud_end : k + 1;
  silent = loud_end == 0 ? silent + static_cast<std::uint32_t>(len) : static_cast<std::uint32_t>(len - loud_end);
}

}  // namespace

float soft_clip(float x) {
  const float a = std::fabs(x);
  if (!(a > 1.5f)) return x;  // NaN passes unchanged
  return std::copysign(1.5f + 0.5f * std::tanh(2.0f * (a - 1.5f)), x);
}

void VoiceLayer::write_controls(const ControlBridge* bridge) const { write_arg_controls(controls, bridge); }

void VoiceLayer::apply_controls(const ControlBridge* bridge, float frequency, float gate_value,
                                float velocity_value) const {
  write_controls(bridge);
  freq.set(frequency);
  gate.set(gate_value);
  velocity.set(velocity_value);
}

void run_net_block(MasterInsert& m, std::size_t frames, float* left, float* right) {
  const std::size_t n = std::min(frames, audio_node::kMaxBlock);
  if (m.inputs == 1) {
    float* in = m.in.channel(0);
    for (std::size_t i = 0; i < n; ++i) in[i] = (left[i] + right[i]) * 0.5f;
  } else if (m.inputs >= 2) {
    std::memcpy(m.in.channel(0), left, n * sizeof(float));
    std::memcpy(m.in.channel(1), right, n * sizeof(float));
  }
  if (m.net->outputs() == 0) {
    std::fill_n(left, n, 0.0f);
    std::fill_n(right, n, 0.0f);
    return;
  }
  m.net->process(n, m.in.ref(), m.out.mut());
  const float* y0 = m.out.channel(0);
  const float* y1 = m.outputs >= 2 ? m.out.channel(1) : y0;
  std::memcpy(left, y0, n * sizeof(float));
  std::memcpy(right, y1, n * sizeof(float));
}

void VoiceBank::process_mono(const float*, float* output, std::size_t frames) {
  render(output, nullptr, frames, nullptr);
}

void VoiceBank::process_stereo(const float*, const float*, float* left_out, float* right_out, std::size_t frames) {
  render(left_out, right_out, frames, nullptr);
}

void VoiceBank::process_mono_ticked(const float*, float* output, std::size_t frames, TickFn tick) {
  render(output, nullptr, frames, &tick);
}

void VoiceBank::process_stereo_ticked(const float*, const float*, float* left_out, float* right_out,
                                      std::size_t frames, TickFn tick) {
  render(left_out, right_out, frames, &tick);
}

bool VoiceBank::master_controls_still() {
  const MasterInsert& m = *master;
  const ControlBridge* live = bridge.get();
  const auto same = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); };
  if (live == nullptr || live->moves() != rest_moves_) {
    if (master_controls_fit_ && live != nullptr) {
      for (std::size_t k = 0; k < rest_control_count_; ++k) {
        if (!same(rest_values_[k], live->value(rest_sources_[k]))) return false;
      }
    } else {
      for (const ArgControl& c : m.controls) {
        if (!same(c.cell.value(), c.source && live != nullptr ? live->value(*c.source) : c.constant)) return false;
      }
    }
    if (live != nullptr) rest_moves_ = live->moves();
  }
  if (!master_reads_host_) return true;
  const runtime::TransportValues t = transport ? transport->read() : runtime::TransportValues{};
  return same(m.host.position.value(), t.position) && same(m.host.playing.value(), t.playing) &&
         same(m.host.tempo.value(), t.tempo);
}

void VoiceBank::catch_up_master() {
  if (rest_blocks_ == 0) return;
  MasterInsert& m = *master;
  // The insert runs under the modes a render gives it, with the controls its rest began with.
  audio_node::DenormalGuard denormals;
  if (master_still_ && !master_clocks_.full()) {
    master_clocks_.skip(rest_blocks_ * rest_frames_);
  } else if (master_still_) {
    m.net->rest_skip(rest_blocks_ * rest_frames_);
  } else {
    m.in.clear();
    // Block by block in the render's sub-blocks: with every voice idle, no pulse or fade
    // splits them.
    for (std::size_t b = 0; b < rest_blocks_; ++b) {
      for (std::size_t done = 0; done < rest_frames_;) {
        const std::size_t len = std::min(rest_frames_ - done, kSubBlock);
        m.net->rest_process(len, m.in.ref(), m.out.mut(), false);
        done += len;
      }
    }
  }
  rest_blocks_ = 0;
}

void VoiceBank::settle_master() {
  if (!master_rests_) return;
  catch_up_master();
  master_rests_ = false;
}

bool VoiceBank::master_at_rest(std::size_t frames) {
  MasterInsert& m = *master;
  // A render does not run an insert without outputs: it writes silence.
  if (master_outputs_ == 0) {
    master_out_ = {0.0f, 0.0f};
    return true;
  }
  if (master_rests_) {
    if (frames != rest_frames_ || !master_controls_still()) {
      settle_master();
    } else if ((rest_blocks_ + 1) * frames > (master_still_ ? kRestFlushFrames : kRestRunFrames)) {
      // A wholly resting insert rests on where it stands; one whose units ran is planned again.
      catch_up_master();
      if (!master_still_) master_rests_ = false;
    }
    if (master_rests_) return true;
  }
  // What a render writes at its start, which the parts of the insert that run on read.
  write_arg_controls(m.controls, bridge.get());
  if (bridge) {
    for (std::size_t k = 0; k < rest_control_count_; ++k) rest_values_[k] = bridge->value(rest_sources_[k]);
    rest_moves_ = bridge->moves();
  }
  write_host(m.host, transport ? transport->read() : runtime::TransportValues{});
  audio_node::DenormalGuard denormals;
  // The voices' mix reaches the insert as +0 on each of its inputs (their mean for one).
  const audio_node::Held zeros[2] = {audio_node::Held::of(0.0f), audio_node::Held::of(0.0f)};
  master_still_ = m.net->rest_plan(std::span<const audio_node::Held>(zeros, std::min<std::size_t>(m.inputs, 2)), master_held_);
  // Only the first two outputs are heard (a single one on both sides), each a value it holds
  // whatever the controls do.
  const audio_node::Held& left = master_held_[0];
  const audio_node::Held& right = master_held_.size() >= 2 ? master_held_[1] : master_held_[0];
  if (!left.known() || !right.known() || !std::isfinite(left.value) || !std::isfinite(right.value)) return false;
  master_out_ = {left.value, right.value};
  if (master_still_) {
    master_clocks_.clear();
    m.net->rest_clocks(master_clocks_);
  }
  master_rests_ = true;
  rest_frames_ = frames;
  rest_blocks_ = 0;
  return true;
}

void VoiceBank::render(float* out_left, float* out_right, std::size_t n, const TickFn* tick) {
  // The insert takes the blocks it skipped before it renders.
  if (master) settle_master();
  const bool stereo_out = out_right != nullptr;
  const double sr = static_cast<double>(sample_rate);
  const auto silence_limit = to_count<std::uint32_t>(sr * 0.005);
  const auto release_timeout = to_count<std::uint64_t>(sr * 10.0);
  const float timeout_len = std::max(sample_rate * 0.05f, 1.0f);
  const float steal_len = std::max(sample_rate * 0.004f, 1.0f);
  const float timeout_step = 1.0f / timeout_len;
  const float steal_step = 1.0f / steal_len;
  const float g = glide_coefficient(glide_s, sample_rate);
  const ControlBridge* live = bridge.get();

  const runtime::TransportValues t = transport ? transport->read() : runtime::TransportValues{};
  for (Voice& v : voices) {
    if (!v.active) continue;
    if (!v.gate && !v.fading_out && v.released_at &&
        (now > *v.released_at ? now - *v.released_at : 0) > release_timeout) {
      v.fading_out = true;
    }
    v.peak = 0.0f;
    for (const VoiceLayer& l : v.layers) write_host(l.host, t);
  }
  if (master) {
    write_arg_controls(master->controls, live);
    write_host(master->host, t);
  }
  const bool stereo_net = !voices.empty() && !voices.front().layers.empty() &&
                          voices.front().layers.front().net->outputs() > 1;

  std::uint64_t counted = 0;
  for (std::size_t done = 0; done < n;) {
    std::size_t len = std::min(n - done, kSubBlock);
    bool pulse = false;
    for (const Voice& v : voices) pulse = pulse || (v.active && v.retrigger_pulse);
    if (pulse) {
      len = 1;
    } else if (n - done > 1) {
      // Fades end on a sub-block boundary, so a pending note starts exactly there.
      const auto fit = [&len](float gain, float fade_len) {
        const float f = std::ceil(gain * fade_len);
        len = std::min(len, std::max<std::size_t>(1, f >= 1.0f ? static_cast<std::size_t>(f) : 1));
      };
      for (const Voice& v : voices) {
        if (!v.active) continue;
        if (v.fading_out && v.timeout_gain > 0.0f) fit(v.timeout_gain, timeout_len);
        if (v.stealing && v.steal_gain > 0.0f) fit(v.steal_gain, steal_len);
      }
    }
    if (tick != nullptr) {
      for (std::size_t i = 0; i < len; ++i) (*tick)();
    }
    std::fill_n(mix_left_.begin(), len, 0.0f);
    std::fill_n(mix_right_.begin(), len, 0.0f);

    // One guard for every voice's networks, which then leave the processor's modes alone.
    audio_node::DenormalGuard denormals;
    std::size_t layers = 0;
    for (Voice& v : voices) {
      if (!v.active) continue;
      v.freq_hz += (v.target_hz - v.freq_hz) * g;
      float gate_value = v.gate ? 1.0f : 0.0f;
      if (v.retrigger_pulse) {
        gate_value = 0.0f;
        v.retrigger_pulse = false;
      }
      if (done == 0) ++counted;
      for (VoiceLayer& l : v.layers) {
        l.freq.set(v.freq_hz * l.freq_ratio);
        l.gate.set(gate_value);
        l.write_controls(live);
      }
      layers = std::max(layers, v.layers.size());
    }
    // Every voice's networks, layer by layer, as groups: a voice's network reads only its own
    // state and cells, so running them together gives each the samples it gives alone.
    for (std::size_t j = 0; j < layers; ++j) {
      std::array<audio_node::AudioUnit*, audio_node::AudioUnit::kMaxGroup> nets{};
      std::array<audio_node::BufferRef, audio_node::AudioUnit::kMaxGroup> ins{};
      std::array<audio_node::BufferMut, audio_node::AudioUnit::kMaxGroup> outs{};
      std::size_t count = 0;
      const auto flush = [&] {
        audio_node::AudioUnit::process_group(std::span(nets.data(), count), len, std::span(ins.data(), count),
                                             std::span(outs.data(), count));
        count = 0;
      };
      for (Voice& v : voices) {
        if (!v.active || j >= v.layers.size()) continue;
        nets[count] = v.layers[j].net.get();
        outs[count] = v.layers[j].out.mut();
        if (++count == nets.size()) flush();
      }
      if (count > 0) flush();
    }
    for (Voice& v : voices) {
      if (!v.active) continue;
      std::fill_n(voice_left_.begin(), len, 0.0f);
      std::fill_n(voice_right_.begin(), len, 0.0f);
      for (VoiceLayer& l : v.layers) {
        const float* __restrict y0 = l.out.channel(0);
        const float* __restrict y1 = stereo_net ? l.out.channel(1) : y0;
        float* __restrict vl = voice_left_.data();
        float* __restrict vr = voice_right_.data();
        if (!stereo_out) {
          for (std::size_t i = 0; i < len; ++i) vl[i] += stereo_net ? (y0[i] + y1[i]) * 0.5f : y0[i];
        } else if (stereo_net) {
          for (std::size_t i = 0; i < len; ++i) {
            vl[i] += y0[i];
            vr[i] += y1[i];
          }
        } else {
          const float gl = l.gain_left;
          const float gr = l.gain_right;
          for (std::size_t i = 0; i < len; ++i) {
            vl[i] += y0[i] * gl;
            vr[i] += y0[i] * gr;
          }
        }
      }
      if (!all_finite(voice_left_.data(), voice_right_.data(), len)) {
        // Contained to this voice: nothing it rendered here is kept.
        v.reset();
        continue;
      }
      if (v.freq_hz != v.target_hz) {
        float f = v.freq_hz;
        for (std::size_t i = 1; i < len; ++i) f += (v.target_hz - f) * g;
        v.freq_hz = f;
      }
      // The voice's state in locals: the stores into the mix cannot alias them, so the loop
      // keeps them in registers.
      const bool fading = v.fading_out;
      const bool stealing = v.stealing;
      const bool counts_silence = !stealing && !v.gate;
      float timeout_gain = v.timeout_gain;
      float steal_gain = v.steal_gain;
      float voice_peak = v.peak;
      std::uint32_t silent = v.silent_samples;
      float* ml = mix_left_.data();
      float* mr = mix_right_.data();
      const float* vl = voice_left_.data();
      const float* vr = voice_right_.data();
      if (!fading && !stealing) {
        held_mix(vl, vr, ml, mr, len, stereo_out, timeout_gain * steal_gain, counts_silence, voice_peak, silent);
      } else {
        for (std::size_t i = 0; i < len; ++i) {
          if (fading) timeout_gain = fade_step(timeout_gain, timeout_step);
          if (stealing) steal_gain = fade_step(steal_gain, steal_step);
          const float gain = timeout_gain * steal_gain;
          const float l = vl[i] * gain;
          const float r = vr[i] * gain;
          ml[i] += l;
          if (stereo_out) mr[i] += r;
          const float level = stereo_out ? std::max(std::fabs(l), std::fabs(r)) : std::fabs(l);
          silent = counts_silence && level < kSilenceLevel ? silent + 1 : 0;
          voice_peak = std::max(voice_peak, level);
        }
      }
      v.timeout_gain = timeout_gain;
      v.steal_gain = steal_gain;
      v.peak = voice_peak;
      if (!stealing) v.silent_samples = silent;
      if (v.stealing && v.steal_gain <= 0.0f) {
        if (!v.pending) {
          v.stealing = false;
          v.steal_gain = 1.0f;
        } else {
          const PendingNote p = *v.pending;
          const bool release = v.release_pending;
          // The stolen note has faded out: the new one starts from fresh networks.
          v.note_on(p.note, p.velocity, now, true);
          if (release) {
            v.gate = false;
            v.released_at = now;
          }
        }
      } else if (!v.fading_out) {
        if (v.silent_samples >= silence_limit) v.make_idle();
      } else if (v.timeout_gain * v.steal_gain <= 0.0f) {
        v.reset();
      }
    }

    float* ml = mix_left_.data();
    float* mr = mix_right_.data();
    for (std::size_t i = 0; i < len; ++i) ml[i] *= voice_gain;
    if (stereo_out) {
      for (std::size_t i = 0; i < len; ++i) mr[i] *= voice_gain;
    }
    if (master) {
      if (!stereo_out) std::memcpy(mr, ml, len * sizeof(float));
      run_net_block(*master, len, ml, mr);
      if (!all_finite(ml, mr, len)) {
        // A broken insert starts over rather than latching the DC blocker on NaN.
        master->net->reset();
        dc_state.fill(0.0f);
        std::fill_n(ml, len, 0.0f);
        std::fill_n(mr, len, 0.0f);
      }
      if (!stereo_out) {
        for (std::size_t i = 0; i < len; ++i) ml[i] = (ml[i] + mr[i]) * 0.5f;
      }
    }
    const auto dc_block = [len](const float* x, float* y_out, float& x_prev, float& y_prev) {
      for (std::size_t i = 0; i < len; ++i) {
        const float y = 0.9995f * y_prev + x[i] - x_prev;
        x_prev = x[i];
        y_prev = y;
        y_out[i] = soft_clip(y);
      }
    };
    dc_block(ml, out_left + done, dc_state[0], dc_state[1]);
    if (stereo_out) dc_block(mr, out_right + done, dc_state[2], dc_state[3]);
    done += len;
  }
  now += n;
  if (n > 0) active_voice_count = counted;
}

}  // namespace kivel::runtime_synth
