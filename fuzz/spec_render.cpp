// Whole specs from JSON text, through the path a plug-in instance takes: validation, then the
// session's commit (automatic bindings, compile, engine swap), then four blocks rendered by the
// playing engine with fuzzed host values, transport, notes and one non-finite input sample.
// Validation and reading agree; every output sample is finite except after the bad sample within
// its own block (an op without memory may pass it on; none may keep it).
//
// Input: the spec text, then optionally a NUL byte and the render's control bytes (block length,
// rate, channels, the bad sample, host slots, notes, transport); missing bytes take defaults.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz_check.hpp"
#include "kivel/daw_shell_state/live_state.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/read.hpp"
#include "kivel/spec/spec_json.hpp"
#include "kivel/validate/validate.hpp"
#include "live_session.hpp"

namespace {

using namespace kivel;

constexpr std::size_t kBlocks = 4;

// The control bytes, each read with the default it takes when the input has ended.
class ControlBytes {
public:
  explicit ControlBytes(std::string_view bytes) : rest_(bytes) {}
  std::uint8_t u8(std::uint8_t otherwise) {
    if (rest_.empty()) return otherwise;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  float f32(float otherwise) {
    if (rest_.size() < 4) return otherwise;
    std::uint32_t bits = 0;
    std::memcpy(&bits, rest_.data(), 4);
    rest_.remove_prefix(4);
    return std::bit_cast<float>(bits);
  }

private:
  std::string_view rest_;
};

struct NoteEvent {
  std::size_t block = 0;
  std::uint8_t key = 60;
  float velocity = 0.8f;
  bool on = true;
};

struct Render {
  float sample_rate = 48000.0f;
  std::size_t frames = 256;
  bool stereo = true;
  float bad_value = std::numeric_limits<float>::quiet_NaN();
  std::size_t bad_block = 1;
  std::size_t bad_frame = 17;
  bool bad_left = true;
  std::vector<std::pair<std::size_t, float>> slots;
  // A host value the bridge receives as it is, whatever it holds, from the second block on.
  std::optional<std::pair<std::size_t, float>> bridge_value;
  std::vector<NoteEvent> notes;
  bool playing = true;
  float tempo = 120.0f;
  float position = 0.0f;
};

Render render_of(ControlBytes c) {
  static constexpr float kRates[] = {48000.0f, 44100.0f, 96000.0f, 22050.0f};
  static constexpr float kBad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity()};
  Render r;
  r.sample_rate = kRates[c.u8(0) % 4];
  r.frames = 1 + c.u8(255) * 2u;  // 1..511, within the context's 512
  r.stereo = c.u8(1) % 2 == 1;
  r.bad_value = kBad[c.u8(0) % 3];
  r.bad_block = c.u8(1) % kBlocks;
  r.bad_frame = c.u8(17) % r.frames;
  r.bad_left = c.u8(0) % 2 == 0;
  for (std::size_t n = c.u8(0) % 9; n > 0; --n) {
    const std::size_t slot = c.u8(0) % wire::kSlotCount;
    r.slots.emplace_back(slot, c.f32(0.5f));
  }
  if (const std::uint8_t poke = c.u8(0); poke % 2 == 1) r.bridge_value.emplace(poke / 2u, c.f32(std::numeric_limits<float>::quiet_NaN()));
  const std::size_t notes = c.u8(1) % 9;
  for (std::size_t n = 0; n < notes; ++n) {
    NoteEvent e;
    e.block = c.u8(0) % kBlocks;
    e.key = c.u8(60) & 0x7Fu;
    e.velocity = static_cast<float>(c.u8(204)) / 255.0f;
    e.on = c.u8(0) % 4 != 3;
    r.notes.push_back(e);
  }
  r.playing = c.u8(1) % 2 == 1;
  r.tempo = c.f32(120.0f);
  r.position = c.f32(0.0f);
  return r;
}

class NoGestures final : public daw_shell_state::ParamGestures {
public:
  void begin_gesture(wire::HostSlot) override {}
  void set_normalized(wire::HostSlot, float) override {}
  void end_gesture(wire::HostSlot) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  const Render r = render_of(ControlBytes(nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1)));

  auto document = json::parse(text);
  if (!document) return 0;
  auto validated = validate::validate_spec_document(*document);
  auto read = json::read_as<spec::KivelSpec>(document->clone());
  if (validated) KIVEL_FUZZ_REQUIRE(read.has_value() && *read == *validated);
  // A spec that does not validate may still come through the tools' apply, which only compiles.
  if (!read) return 0;

  runtime::EngineContext context;
  context.sample_rate = r.sample_rate;
  fuzz::LiveSession session(context);
  auto& handles = session.handles;
  auto applied = daw_shell_state::Session::apply_spec(handles, std::move(*read), true);
  if (!applied) {
    KIVEL_FUZZ_REQUIRE(!applied.error().message().empty());
    return 0;
  }
  // The host takes the values the commit queued, then moves its own.
  NoGestures host;
  handles.pending_slot_values->push_to_host(host);
  daw_shell_state::SynthParams& params = *handles.params;
  for (const auto& [slot, value] : r.slots) params.slot_param(slot).set_value(value);

  std::vector<float> in_l(r.frames), in_r(r.frames), out_l(r.frames), out_r(r.frames);
  for (std::size_t block = 0; block < kBlocks; ++block) {
    session.swap->transport()->publish(r.playing, r.tempo, r.position, 4, 4);
    for (const NoteEvent& e : r.notes) {
      if (e.block != block) continue;
      if (e.on) {
        session.swap->note_on(e.key, e.velocity);
      } else {
        session.swap->note_off(e.key);
      }
    }
    for (std::size_t i = 0; i < r.frames; ++i) {
      // A 220 Hz saw at half scale, a little apart in the two channels.
      const double t = static_cast<double>(block * r.frames + i) * 220.0 / r.sample_rate;
      in_l[i] = static_cast<float>(t - std::floor(t) - 0.5);
      in_r[i] = 0.9f * in_l[i];
    }
    if (block == r.bad_block) (r.bad_left ? in_l : in_r)[r.bad_frame] = r.bad_value;

    const auto routing = daw_shell_state::load_routing_snapshot(*handles.live);
    KIVEL_FUZZ_REQUIRE(routing.get() != nullptr);
    if (r.bridge_value && block == 1 && routing->bridge) routing->bridge->set_target(r.bridge_value->first, r.bridge_value->second);
    auto tick = [&params, &routing] { daw_shell_state::run_control_tick(params, *routing); };
    const runtime::TickFn tick_fn = runtime::TickFn::of(tick);
    {
      // The playing engine itself: the slot's safety stage would hide what it outputs.
      auto access = session.swap->lock_slot();
      runtime::Engine& engine = access.slot().current();
      if (r.stereo) {
        engine.process_stereo_ticked(in_l.data(), in_r.data(), out_l.data(), out_r.data(), r.frames, tick_fn);
      } else {
        engine.process_mono_ticked(in_l.data(), out_l.data(), r.frames, tick_fn);
        std::fill(out_r.begin(), out_r.end(), 0.0f);
      }
    }
    for (std::size_t i = 0; i < r.frames; ++i) {
      if (block == r.bad_block && i >= r.bad_frame) continue;
      if (!std::isfinite(out_l[i]) || !std::isfinite(out_r[i])) {
        std::fprintf(stderr, "non-finite output in block %zu at frame %zu of %zu (bad sample: block %zu, frame %zu)\n",
                     block, i, r.frames, r.bad_block, r.bad_frame);
        KIVEL_FUZZ_REQUIRE(std::isfinite(out_l[i]) && std::isfinite(out_r[i]));
      }
    }
  }
  return 0;
}
