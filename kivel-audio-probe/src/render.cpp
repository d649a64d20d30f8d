// Offline renders of effect and instrument specs.

#include "kivel/audio_probe/render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "kivel/runtime/context.hpp"
#include "kivel/runtime/control_bridge.hpp"
#include "kivel/runtime/graph_compiler.hpp"
#include "kivel/runtime_synth/voice_bank.hpp"

namespace kivel::audio_probe {
namespace {

using runtime_synth::VoiceBank;

RenderError bad(std::string text) { return {RenderError::Kind::BadStimulus, std::move(text)}; }

std::optional<RenderError> rate_refused(float sample_rate) {
  if (sample_rate > kMaxRenderRate) {
    return bad(fmt::format("sample rate {} Hz is above the {} Hz limit", sample_rate, kMaxRenderRate));
  }
  return std::nullopt;
}

runtime::EngineContext context_for(const OfflineRenderer& r, float sample_rate) {
  runtime::EngineContext ctx;
  ctx.set_max_block(std::max<std::size_t>(r.block_size, 1));
  ctx.sample_rate = sample_rate;
  return ctx;
}

std::expected<std::unique_ptr<VoiceBank>, RenderError> compile_bank(const OfflineRenderer& r,
                                                                    const spec::KivelSpec& spec, float sample_rate) {
  const runtime::EngineContext ctx = context_for(r, sample_rate);
  auto bank = VoiceBank::compile(spec, ctx, runtime::build_control_bridge(spec, sample_rate),
                                 runtime::EngineShared::create());
  if (!bank) return std::unexpected(RenderError{RenderError::Kind::Compile, bank.error().message()});
  return std::move(*bank);
}

// Runs the bank for `seconds` in scratch-sized pieces and returns the largest |sample|.
float render_bank_peak(VoiceBank& bank, float seconds, float rate, std::vector<float>& zeros,
                       std::vector<float>& scratch) {
  const float f = seconds * rate;
  const std::uint64_t frames = f > 0.0f ? static_cast<std::uint64_t>(f) : 0;
  float peak = 0.0f;
  for (std::uint64_t done = 0; done < frames;) {
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(frames - done, scratch.size()));
    bank.process_mono(zeros.data(), scratch.data(), len);
    for (std::size_t i = 0; i < len; ++i) {
      if (std::fabs(scratch[i]) > peak) peak = std::fabs(scratch[i]);  // NaN passes over
    }
    done += len;
  }
  return peak;
}

float idle_peak(const OfflineRenderer& r, const spec::KivelSpec& spec, float sample_rate) {
  auto bank = compile_bank(r, spec, sample_rate);
  if (!bank) return 0.0f;
  const float rate = sample_rate >= 1.0f ? sample_rate : 1.0f;
  std::vector<float> zeros(std::max<std::size_t>(r.block_size, 1), 0.0f), scratch(zeros.size());
  (*bank)->note_on(60, 0.8f);
  render_bank_peak(**bank, 0.12f, rate, zeros, scratch);
  (*bank)->note_off(60);
  render_bank_peak(**bank, 1.0f, rate, zeros, scratch);
  return render_bank_peak(**bank, 0.05f, rate, zeros, scratch);
}

std::optional<RenderError> list_refused(const MidiStimulus& stimulus) {
  const auto check = [](std::string_view field, std::size_t n) -> std::optional<RenderError> {
    if (n > kMaxStimulusEntries) {
      return bad(fmt::format("{} has {} entries, above the limit of {}", field, n, kMaxStimulusEntries));
    }
    return std::nullopt;
  };
  if (const auto* c = std::get_if<MidiStimulus::Chord>(&stimulus.value)) return check("pitches", c->pitches.size());
  if (const auto* v = std::get_if<MidiStimulus::VelocitySweep>(&stimulus.value)) {
    return check("velocities", v->velocities.size());
  }
  if (const auto* c = std::get_if<MidiStimulus::Clip>(&stimulus.value)) return check("notes", c->notes.size());
  return std::nullopt;
}

}  // namespace

std::string RenderError::message() const {
  return kind == Kind::Compile ? fmt::format("compile failed: {}", text) : fmt::format("bad stimulus: {}", text);
}

std::expected<RenderedAudio, RenderError> render_effect_with_stimulus(const OfflineRenderer& renderer,
                                                                      const spec::KivelSpec& spec,
                                                                      const AudioStimulus& stimulus,
                                                                      float sample_rate) {
  if (auto refused = rate_refused(sample_rate)) return std::unexpected(*refused);
  if (auto refused = stimulus.refusal(sample_rate)) return std::unexpected(bad(std::move(*refused)));
  std::vector<float> input;
  if (const auto* di = std::get_if<AudioStimulus::SynthDi>(&stimulus.value)) {
    // A synth DI that cannot render is reported, not replaced by a stand-in tone.
    auto played = synth_di(di->clip, di->instrument, sample_rate);
    if (!played) return std::unexpected(bad(fmt::format("synth DI render failed: {}", played.error())));
    input = std::move(*played);
  } else {
    input = stimulus.render(sample_rate).samples;
  }
  const std::size_t n = input.size();
  if (n == 0) return std::unexpected(bad("zero-length stimulus"));
  const std::size_t block = std::max<std::size_t>(renderer.block_size, 1);
  auto chain = runtime::compile_graph_chain(spec, context_for(renderer, sample_rate));
  if (!chain) return std::unexpected(RenderError{RenderError::Kind::Compile, chain.error().message()});
  std::vector<float> output(n, 0.0f);
  for (std::size_t start = 0; start < n; start += block) {
    const std::size_t len = std::min(block, n - start);
    chain->process(input.data() + start, output.data() + start, len);
  }
  return RenderedAudio{std::move(output), std::nullopt, sample_rate};
}

std::expected<RenderedAudio, RenderError> render_synth_with_midi(const OfflineRenderer& renderer,
                                                                 const spec::KivelSpec& spec,
                                                                 const MidiStimulus& stimulus, float sample_rate) {
  if (!spec.synth) return std::unexpected(bad("synth render called against an effect spec (spec.synth = None)"));
  if (auto refused = rate_refused(sample_rate)) return std::unexpected(*refused);
  if (auto refused = list_refused(stimulus)) return std::unexpected(*refused);
  MidiSchedule schedule = stimulus.events(sample_rate);
  const std::uint64_t total = schedule.total_samples;
  if (total == 0) return std::unexpected(bad("zero-length stimulus"));
  const double rate1 = sample_rate >= 1.0f ? sample_rate : 1.0;
  const double seconds = static_cast<double>(total) / rate1;
  // The whole output is allocated before the first block: bound it first.
  if (seconds > kMaxRenderSeconds) {
    return std::unexpected(bad(fmt::format("render of {:.1f} s is longer than the 30 s limit — shorten release_ms "
                                           "or the list of notes or velocities",
                                           seconds)));
  }
  auto bank = compile_bank(renderer, spec, sample_rate);
  if (!bank) return std::unexpected(bank.error());
  const float idle = idle_peak(renderer, spec, sample_rate);

  const auto t = static_cast<std::size_t>(total);
  std::vector<float> output(t, 0.0f);
  std::stable_sort(schedule.events.begin(), schedule.events.end(),
                   [](const StimulusEvent& a, const StimulusEvent& b) { return a.position < b.position; });
  const std::size_t block = std::max<std::size_t>(std::min<std::size_t>(t, renderer.block_size), 1);
  std::vector<float> zeros(block, 0.0f);
  std::size_t next = 0;
  const auto& events = schedule.events;
  for (std::size_t h = 0; h < t;) {
    // Events take effect at the start of the block that holds them.
    while (next < events.size() && events[next].position < h + block) {
      const StimulusEvent& e = events[next++];
      if (e.kind == StimulusEvent::Kind::NoteOff) {
        (*bank)->note_off(e.pitch);
      } else {
        (*bank)->note_on(e.pitch, static_cast<float>(e.velocity) / 127.0f);
      }
    }
    const std::size_t len = std::min(block, t - h);
    (*bank)->process_mono(zeros.data(), output.data() + h, len);
    h += len;
  }
  return RenderedAudio{std::move(output), idle, sample_rate};
}

}  // namespace kivel::audio_probe
