// Offline renders of effect and instrument specs.

#include "kivel/audio_probe/render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>

#include "kivel/dsp_ir/struct_args.hpp"
#include "kivel/json/write.hpp"
#include "kivel/node_graph/graph.hpp"
#include "kivel/runtime/context.hpp"
#include "kivel/runtime/control_bridge.hpp"
#include "kivel/runtime/engine.hpp"
#include "kivel/runtime_synth/instance.hpp"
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

// Runs the bank until its output has stayed under the quiet level for kTailQuietSeconds, at most
// `limit_s`.
void render_bank_until_quiet(VoiceBank& bank, double limit_s, float rate, std::vector<float>& zeros,
                             std::vector<float>& scratch) {
  const auto quiet_needed = static_cast<std::uint64_t>(std::max(kTailQuietSeconds * rate, 1.0));
  const auto limit = static_cast<std::uint64_t>(limit_s * rate);
  std::uint64_t quiet = 0;
  for (std::uint64_t done = 0; done < limit && quiet < quiet_needed;) {
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(limit - done, scratch.size()));
    bank.process_mono(zeros.data(), scratch.data(), len);
    for (std::size_t i = 0; i < len; ++i) quiet = std::fabs(scratch[i]) < kTailQuietLevel ? quiet + 1 : 0;
    done += len;
  }
}

// A 0.12 s note, then its release until it has died away (its own release time, master effect
// tails included), then 1 s more: what sounds after that is the instrument at rest.
float idle_peak(const OfflineRenderer& r, const spec::KivelSpec& spec, float sample_rate) {
  auto bank = compile_bank(r, spec, sample_rate);
  if (!bank) return 0.0f;
  const float rate = sample_rate >= 1.0f ? sample_rate : 1.0f;
  std::vector<float> zeros(std::max<std::size_t>(r.block_size, 1), 0.0f), scratch(zeros.size());
  (*bank)->note_on(60, 0.8f);
  render_bank_peak(**bank, 0.12f, rate, zeros, scratch);
  (*bank)->note_off(60);
  render_bank_until_quiet(**bank, kIdleReleaseWaitSeconds, rate, zeros, scratch);
  render_bank_peak(**bank, 1.0f, rate, zeros, scratch);
  return render_bank_peak(**bank, 0.05f, rate, zeros, scratch);
}

// Peak and sum of squares of one channel, gathered block by block.
struct LevelSum {
  ChannelLevel level;
  double energy = 0.0;
  std::size_t frames = 0;
  void add(std::span<const float> x) {
    for (const float v : x) {
      if (std::fabs(v) > level.peak) level.peak = std::fabs(v);  // NaN passes over
      energy += static_cast<double>(v) * v;
    }
    frames += x.size();
  }
  ChannelLevel result() const {
    ChannelLevel out = level;
    if (frames > 0) out.rms = static_cast<float>(std::sqrt(energy / static_cast<double>(frames)));
    return out;
  }
};

ChannelLevel channel_level(std::span<const float> x) {
  LevelSum sum;
  sum.add(x);
  return sum.result();
}

// What a render has of the host clock: no transport (never playing) and no tempo, which the engine
// reads as 120 BPM. A tempo-locked phasor, lfo or curve is gated to its idle level while the host
// is stopped, so it holds still for the whole render; a locked delay or ping_pong takes its
// division at that tempo.
constexpr std::string_view kLockedSourcesNote =
    "tempo-locked sources hold still: {} — a render has no host transport (it never plays), so a locked phasor, lfo "
    "or curve sits at its idle level for the whole render (lfo and phasor 1, curve 0) and moves only while a host "
    "plays; to hear its motion here, put a free one in its place with these calls, each given your `spec_id`: {}";
constexpr std::string_view kLockedDelaysNote =
    "tempo-locked delays run at 120 BPM: {} — a render has no host tempo, so a locked delay or ping_pong takes its "
    "division's length at 120 BPM (a quarter is 500 ms); in a host it follows the host's tempo";
// The calls that replace one locked source: no tool edits a node's `sync` in place, so the node is
// removed, added again free at its division's rate at 120 BPM, and its wires made again.
constexpr std::string_view kFreeSourceCalls = "for {}, `graph_remove_node` {}, `graph_add_node` {} ({}){}";
constexpr std::string_view kFreeRate = "{} Hz is its {} at 120 BPM";
constexpr std::string_view kFreeRateHeld = "{} Hz, the most `rate_hz` takes: its {} at 120 BPM is {} Hz";
constexpr std::string_view kLargeArgsLeftOut = ", with its {} added to `params` as graph_inspect shows them";
constexpr std::string_view kRewire = ", then `graph_connect` {}";
constexpr std::string_view kNewNodeId = "; NEW is the `node_id` that graph_add_node answers";
constexpr std::string_view kRackedSourceCalls =
    "for {}, which sits in rack n{}: `graph_move_out_of_rack` {}, then `graph_remove_node` {}, `graph_add_node` {} "
    "({}){}, then `graph_connect` NEW into each inlet it fed (graph_inspect shows them once it is out of the rack), "
    "with the same `amount`";
// A struct argument whose JSON is longer than this (a drawn or loaded shape) is named, not written out.
constexpr std::size_t kInlineArgChars = 256;

struct LockedNodes {
  std::string held;   // phasor, lfo, curve
  std::string timed;  // delay, ping_pong
  std::string calls;  // how to free each held one
  bool new_ids = false;  // the calls wire a NEW node
};

// One call's input: the members as JSON texts, then the master graph's target.
std::string call_input(std::initializer_list<std::pair<std::string_view, std::string>> members, bool master) {
  std::string out = "{";
  for (const auto& [key, text] : members) {
    if (out.size() > 1) out += ",";
    out += fmt::format("\"{}\":{}", key, text);
  }
  if (master) out += R"(,"target":"master")";
  return out + "}";
}

std::string number_text(double v) { return json::to_text(json::Value(v)); }

// The calls that put a free copy of the locked source `n` in its place, wired as it is in `graph`
// (its own graph, a rack's body for a rack member).
void free_source_calls(const node_graph::NodeGraph& graph, const node_graph::Node& n, dsp_ir::NoteDivision division,
                       std::string_view name, const node_graph::Rack* rack, bool master, LockedNodes& out) {
  json::Object params;
  std::vector<std::string_view> left_out;
  for (const auto& [key, state] : n.args) {
    if (key.name() != "rate_hz") params.insert(std::string(key.name()), json::Value(state.value));
  }
  for (const auto& [key, value] : n.struct_params) {
    if (key.name() == "sync") continue;
    json::Value written = value.to_json();
    if (json::to_text(written).size() > kInlineArgChars) {
      left_out.push_back(key.name());
    } else {
      params.insert(std::string(key.name()), std::move(written));
    }
  }
  // A beat lasts 0.5 s at 120 BPM.
  const double at_tempo = 2.0 / dsp_ir::note_division_beats(division);
  const dsp_ir::ArgSpec* rate = n.op->arg("rate_hz");
  const auto range = rate ? rate->kind.range() : std::nullopt;
  const double hz = range ? std::clamp(at_tempo, range->first, range->second) : at_tempo;
  params.insert("rate_hz", json::Value(hz));
  params.insert("sync", json::Value(json::Object{{"mode", json::Value("free")}}));
  const std::string_view division_name = dsp_ir::note_division_name(division);
  const std::string rate_text =
      hz == at_tempo ? fmt::format(fmt::runtime(kFreeRate), node_graph::format_number(hz), division_name)
                     : fmt::format(fmt::runtime(kFreeRateHeld), node_graph::format_number(hz), division_name,
                                   node_graph::format_number(at_tempo));
  std::string large;
  for (std::size_t i = 0; i < left_out.size(); ++i) large += fmt::format("{}`{}`", i == 0 ? "" : " and ", left_out[i]);
  const std::string large_text = large.empty() ? std::string() : fmt::format(fmt::runtime(kLargeArgsLeftOut), large);
  const std::string id = std::to_string(n.id.value);
  const std::string remove = call_input({{"node_id", id}}, master);
  const std::string add =
      call_input({{"op", json::to_text(json::Value(std::string(n.op.name())))},
                  {"params", json::to_text(json::Value(std::move(params)))}},
                 master);
  if (!out.calls.empty()) out.calls += "; ";
  if (rack != nullptr) {
    const std::string move =
        call_input({{"rack_id", std::to_string(rack->id.value)}, {"nodes", "[" + id + "]"}}, master);
    out.calls += fmt::format(fmt::runtime(kRackedSourceCalls), name, rack->id.value, move, remove, add, rate_text,
                             large_text);
    out.new_ids = true;
    return;
  }
  std::string wires;
  for (const node_graph::Edge& e : graph.edges) {
    const bool from_it = e.from.node == n.id, into_it = e.to == n.id;
    if (!from_it && !into_it) continue;
    const std::string from = !from_it ? (e.from.is_graph_input() ? std::string(R"("input")")
                                                                  : std::to_string(e.from.node->value))
                                      : std::string("NEW");
    const std::string to = into_it ? std::string("NEW") : std::to_string(e.to.value);
    const std::string inlet = json::to_text(json::Value(e.inlet.param.value_or("audio")));
    const std::string wire =
        e.inlet.is_audio() ? call_input({{"from", from}, {"to", to}, {"inlet", inlet}}, master)
                           : call_input({{"from", from}, {"to", to}, {"inlet", inlet},
                                         {"amount", number_text(e.amount.depth())}},
                                        master);
    wires += wires.empty() ? wire : " and " + wire;
  }
  out.new_ids = out.new_ids || !wires.empty();
  out.calls += fmt::format(fmt::runtime(kFreeSourceCalls), name, remove, add, rate_text, large_text);
  if (!wires.empty()) out.calls += fmt::format(fmt::runtime(kRewire), wires);
}

void gather_locked(const node_graph::NodeGraph& graph, std::string_view where, bool master, LockedNodes& out) {
  const auto visit = [&](const node_graph::NodeGraph& in, const node_graph::Node& n, const node_graph::Rack* rack) {
    if (!n.enabled) return;
    const dsp_ir::StructArg* sync = n.find_struct("sync");
    const auto* mode = sync ? std::get_if<dsp_ir::SyncMode>(&sync->value) : nullptr;
    if (mode == nullptr || !mode->division) return;
    const std::string_view op = n.op.name();
    const bool timed = op == "delay" || op == "ping_pong";
    std::string& list = timed ? out.timed : out.held;
    if (!list.empty()) list += ", ";
    const std::string name = fmt::format("{}n{}", where, n.id.value);
    list += fmt::format("{} ({}, {})", name, op, dsp_ir::note_division_name(*mode->division));
    if (!timed) free_source_calls(in, n, *mode->division, name, rack, master, out);
  };
  for (const node_graph::Node& n : graph.nodes) visit(graph, n, nullptr);
  for (const node_graph::Rack& rack : graph.racks) {
    if (!rack.enabled) continue;
    for (const node_graph::Node& n : rack.body.nodes) visit(rack.body, n, &rack);
  }
}

// One note per kind of tempo-locked node the spec plays, naming each (a synth's master graph
// with its name in front); none when nothing is locked.
std::vector<std::string> tempo_locked_notes(const spec::KivelSpec& spec) {
  LockedNodes locked;
  for (const spec::NodeSpec& node : spec.graph.nodes) {
    if (node.type != spec::NodeType::dsp_graph || !node.dsp) continue;
    const bool master = spec.synth && node.synth_role == spec::SynthRole::fx;
    gather_locked(*node.dsp, master ? "master " : "", master, locked);
  }
  std::vector<std::string> out;
  if (!locked.held.empty()) {
    if (locked.new_ids) locked.calls += kNewNodeId;
    out.push_back(fmt::format(fmt::runtime(kLockedSourcesNote), locked.held, locked.calls));
  }
  if (!locked.timed.empty()) out.push_back(fmt::format(fmt::runtime(kLockedDelaysNote), locked.timed));
  return out;
}

void append_notes(std::vector<std::string>& to, std::vector<std::string> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

std::optional<RenderError> midi_stimulus_refusal(const MidiStimulus& stimulus) {
  using R = std::optional<RenderError>;
  const auto too_many = [](std::string_view field, std::size_t n) -> R {
    if (n <= kMaxStimulusEntries) return std::nullopt;
    return bad(fmt::format("{} has {} entries, above the limit of {}", field, n, kMaxStimulusEntries));
  };
  // The field is named only once a value is refused: lists of thousands pass without a format.
  const auto pitch = [](std::uint8_t p, const auto& field) -> R {
    if (p <= 127) return std::nullopt;
    return bad(fmt::format("stimulus {} {} is outside MIDI's 0–127", field(), p));
  };
  // A note-on of velocity 0 is a note-off in MIDI, so a struck note takes 1..127.
  const auto velocity = [](std::uint8_t v, const auto& field) -> R {
    if (v >= 1 && v <= 127) return std::nullopt;
    return bad(fmt::format("stimulus {} {} is outside MIDI's note-on 1–127", field(), v));
  };
  const auto named = [](std::string_view name) { return [name] { return name; }; };
  return std::visit(
      [&](const auto& v) -> R {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, MidiStimulus::Chord>) {
          if (auto r = too_many("pitches", v.pitches.size())) return r;
          for (std::size_t i = 0; i < v.pitches.size(); ++i) {
            if (auto r = pitch(v.pitches[i], [i] { return fmt::format("pitches[{}]", i); })) return r;
          }
          return velocity(v.velocity, named("velocity"));
        } else if constexpr (std::is_same_v<T, MidiStimulus::PitchSweep>) {
          if (auto r = pitch(v.from, named("from"))) return r;
          if (auto r = pitch(v.to, named("to"))) return r;
          return velocity(v.velocity, named("velocity"));
        } else if constexpr (std::is_same_v<T, MidiStimulus::TwoNote>) {
          if (auto r = pitch(v.first, named("first"))) return r;
          if (auto r = pitch(v.second, named("second"))) return r;
          return velocity(v.velocity, named("velocity"));
        } else if constexpr (std::is_same_v<T, MidiStimulus::VelocitySweep>) {
          if (auto r = too_many("velocities", v.velocities.size())) return r;
          if (auto r = pitch(v.pitch, named("pitch"))) return r;
          for (std::size_t i = 0; i < v.velocities.size(); ++i) {
            if (auto r = velocity(v.velocities[i], [i] { return fmt::format("velocities[{}]", i); })) return r;
          }
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, MidiStimulus::Clip>) {
          if (auto r = too_many("notes", v.notes.size())) return r;
          for (std::size_t i = 0; i < v.notes.size(); ++i) {
            if (auto r = pitch(v.notes[i].pitch, [i] { return fmt::format("notes[{}].pitch", i); })) return r;
            if (auto r = velocity(v.notes[i].velocity, [i] { return fmt::format("notes[{}].velocity", i); })) return r;
          }
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, MidiStimulus::Idle>) {
          return std::nullopt;
        } else {  // single_note, retrigger
          if (auto r = pitch(v.pitch, named("pitch"))) return r;
          return velocity(v.velocity, named("velocity"));
        }
      },
      stimulus.value);
}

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
  auto built = runtime_synth::compile_effect_engine(spec, context_for(renderer, sample_rate),
                                                    runtime::EngineShared::create());
  if (!built) return std::unexpected(RenderError{RenderError::Kind::Compile, built.error().message()});
  runtime::Engine& engine = *built->engine;

  // The stimulus, then silence until the output has stayed quiet for the longest echo gap a delay
  // can leave plus the quiet time, or the bound; then the render is cut after its last sound (never
  // inside the stimulus), so a late echo is waited for and the silence after it left out.
  const double rate1 = sample_rate >= 1.0f ? sample_rate : 1.0;
  const auto limit = std::max<std::size_t>(n, static_cast<std::size_t>(kMaxRenderSeconds * rate1));
  const auto quiet_needed = static_cast<std::size_t>(std::max(kTailQuietSeconds * rate1, 1.0));
  const auto watch = std::max(static_cast<std::size_t>((kTailQuietSeconds + kLongestEchoSeconds) * rate1), quiet_needed);
  std::vector<float> left, right, feed(block, 0.0f);
  left.reserve(n + watch);
  right.reserve(n + watch);
  std::size_t quiet = 0, start = 0;
  while (start < limit && (start < n || quiet < watch)) {
    const std::size_t len = std::min(block, limit - start);
    // Past the stimulus the feed is silence; a block that straddles its end is copied and padded.
    const float* in = feed.data();
    if (start + len <= n) {
      in = input.data() + start;
    } else if (start < n) {
      std::copy(input.begin() + static_cast<std::ptrdiff_t>(start), input.end(), feed.begin());
      std::fill(feed.begin() + static_cast<std::ptrdiff_t>(n - start), feed.end(), 0.0f);
    } else if (start < n + block) {
      std::fill(feed.begin(), feed.end(), 0.0f);
    }
    left.resize(start + len);
    right.resize(start + len);
    engine.process_stereo(in, in, left.data() + start, right.data() + start, len);
    for (std::size_t i = start; i < start + len; ++i) {
      quiet = std::max(std::fabs(left[i]), std::fabs(right[i])) < kTailQuietLevel ? quiet + 1 : 0;
    }
    start += len;
  }
  const bool died_away = quiet >= watch;
  if (died_away) {
    const std::size_t end = std::max(n, start - quiet);
    left.resize(end);
    right.resize(end);
  }
  const std::size_t frames = left.size();
  StereoLevels levels{channel_level(left), channel_level(right), {}};
  // The mono mix takes the left buffer's place.
  for (std::size_t i = 0; i < frames; ++i) left[i] = (left[i] + right[i]) * 0.5f;
  levels.mid = channel_level(left);
  RenderedAudio out{std::move(left), std::nullopt, sample_rate, levels, stimulus.notes()};
  const auto ms = [&](std::size_t count) { return static_cast<double>(count) / rate1 * 1000.0; };
  if (died_away) {
    out.notes.push_back(fmt::format("tail: {:.0f} ms past the {:.0f} ms stimulus, up to where the output fell under "
                                    "-90 dBFS for good",
                                    ms(frames - n), ms(n)));
  } else {
    out.notes.push_back(fmt::format("tail: stopped at the 30 s bound, {:.0f} ms past the {:.0f} ms stimulus, with the "
                                    "output still above -90 dBFS",
                                    ms(frames - n), ms(n)));
  }
  append_notes(out.notes, tempo_locked_notes(spec));
  return out;
}

std::expected<RenderedAudio, RenderError> render_synth_with_midi(const OfflineRenderer& renderer,
                                                                 const spec::KivelSpec& spec,
                                                                 const MidiStimulus& stimulus, float sample_rate) {
  if (!spec.synth) return std::unexpected(bad("synth render called against an effect spec (spec.synth = None)"));
  if (auto refused = rate_refused(sample_rate)) return std::unexpected(*refused);
  if (auto refused = midi_stimulus_refusal(stimulus)) return std::unexpected(*refused);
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
  // The same notes into a stereo bank give the channel levels; the mono bank's samples stay the
  // render.
  auto stereo_bank = compile_bank(renderer, spec, sample_rate);
  if (!stereo_bank) return std::unexpected(stereo_bank.error());
  const float idle = idle_peak(renderer, spec, sample_rate);

  const auto t = static_cast<std::size_t>(total);
  std::vector<float> output(t, 0.0f);
  std::stable_sort(schedule.events.begin(), schedule.events.end(),
                   [](const StimulusEvent& a, const StimulusEvent& b) { return a.position < b.position; });
  const std::size_t block = std::max<std::size_t>(std::min<std::size_t>(t, renderer.block_size), 1);
  std::vector<float> zeros(block, 0.0f), left(block), right(block);
  std::vector<float> mid(block);
  LevelSum sum_left, sum_right, sum_mid;
  std::size_t next = 0;
  const auto& events = schedule.events;
  for (std::size_t h = 0; h < t;) {
    // Events take effect at the start of the block that holds them.
    while (next < events.size() && events[next].position < h + block) {
      const StimulusEvent& e = events[next++];
      for (VoiceBank* b : {bank->get(), stereo_bank->get()}) {
        if (e.kind == StimulusEvent::Kind::NoteOff) {
          b->note_off(e.pitch);
        } else {
          b->note_on(e.pitch, static_cast<float>(e.velocity) / 127.0f);
        }
      }
    }
    const std::size_t len = std::min(block, t - h);
    (*bank)->process_mono(zeros.data(), output.data() + h, len);
    (*stereo_bank)->process_stereo(zeros.data(), zeros.data(), left.data(), right.data(), len);
    sum_left.add(std::span<const float>(left).first(len));
    sum_right.add(std::span<const float>(right).first(len));
    for (std::size_t i = 0; i < len; ++i) mid[i] = (left[i] + right[i]) * 0.5f;
    sum_mid.add(std::span<const float>(mid).first(len));
    h += len;
  }
  RenderedAudio out{std::move(output), idle, sample_rate,
                    StereoLevels{sum_left.result(), sum_right.result(), sum_mid.result()}, std::move(schedule.notes)};
  append_notes(out.notes, tempo_locked_notes(spec));
  return out;
}

}  // namespace kivel::audio_probe
