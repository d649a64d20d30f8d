// A 512-frame block with 8 parameter events through the framework (event walk, splitting at each
// event, dispatch through the C ABI, the plug-in's ramps) against calling the same plug-in's
// process on the same nine pieces directly; and the state save and load of a 20 MB field.
#include <benchmark/benchmark.h>

#include <cmath>

#include "kivel/clap/plugin.hpp"
#include "kivel/clap/test_host.hpp"

using namespace kivel::clap;

namespace {

// Measures what the framework adds to a plug-in's own work, using one ramped sine plug-in in both
// block benchmarks. Rig opens the plug-in through the C entry, activates it for blocks of up to
// 512 frames and also exposes the C++ object behind it. One benchmark sends a block with events
// through the C ABI; the other makes the same cuts and parameter changes by hand. Two more time
// saving and loading a large text field. Setup stays outside the timed loops.
FloatParamSpec spec(const char* name) {
  FloatParamSpec s;
  s.name = name;
  s.default_value = 0.5f;
  return s;
}

// Three ramped parameters shaping a sine, stepped once per sample.
class RampSine final : public Plugin {
public:
  RampSine() : a_(spec("A")), b_(spec("B")), c_(spec("C")) {}
  // The keys matter beyond this class: the framework benchmark derives its event ids from the same
  // "a", "b" and "c".
  std::vector<ParamRow> param_map() override { return {{"a", &a_, ""}, {"b", &b_, ""}, {"c", &c_, ""}}; }
  std::map<std::string, std::string> serialize_fields() override { return {{"blob", blob}}; }
  void deserialize_fields(const std::map<std::string, std::string>& f) override {
    if (auto it = f.find("blob"); it != f.end()) blob = it->second;
  }
  // Needs one output bus with two channels. It writes from index 0, so the channel pointers must
  // already point at the start of the piece being rendered.
  ClapProcessStatus process(const ProcessBlock& block) override {
    const AudioBus& out = block.outputs[0];
    for (std::uint32_t i = 0; i < block.frames; ++i) {
      const float g = a_.next_smoothed() * b_.next_smoothed() + c_.next_smoothed();
      // A fixed step in radians, about 439 Hz at 48000 Hz. One subtraction is enough to wrap, as
      // the step is far below a full turn.
      phase_ += 0.0575f;
      if (phase_ > 6.2831853f) phase_ -= 6.2831853f;
      const float s = g * std::sin(phase_);
      out.channels[0][i] = s;
      out.channels[1][i] = s;
    }
    return kClapProcessContinue;
  }
  FloatParam a_, b_, c_;
  std::string blob;

private:
  float phase_ = 0.0f;
};

PluginInfo ramp_info(std::string id, std::string name, std::string version) {
  PluginInfo info;
  info.id = std::move(id);
  info.name = std::move(name);
  info.version = std::move(version);
  info.audio_outputs = {{"", 2, true}};
  return info;
}

std::vector<PluginDefinition> definitions() {
  PluginInfo info = ramp_info("kivel.bench.ramp", "Ramp", "1.0.0");
  return {{info, [] { return std::make_unique<RampSine>(); }}};
}

const ClapPluginEntry kEntry{kClapVersion, [](const char* p) { return detail::entry_init(p, &definitions); },
                             [] { detail::entry_deinit(); }, [](const char* id) { return detail::entry_get_factory(id); }};

struct Rig {
  std::unique_ptr<TestHost> host;
  std::unique_ptr<TestInstance> inst;
  RampSine* plugin = nullptr;
  Rig() {
    host = std::move(*TestHost::open_entry(&kEntry, "bench"));
    inst = std::move(*host->create("kivel.bench.ramp"));
    inst->activate(48000.0, 1, 512);
    // The downcast holds because the only definition behind kEntry creates a RampSine. The pointer
    // does not own the plug-in and is valid until inst is destroyed.
    plugin = static_cast<RampSine*>(&Wrapper::from(inst->clap())->plugin());
  }
  ~Rig() {
    // The instance goes first, since its functions belong to the entry that unload shuts down.
    inst->destroy();
    host->unload();
  }
};

constexpr std::uint32_t kFrames = 512;
// Ascending and inside the block, so they cut 512 frames into nine pieces: 40, 56, 54, 61, 49, 73,
// 67, 70 and 42 frames. Both block benchmarks depend on this order.
constexpr std::uint32_t kEventTimes[8] = {40, 96, 150, 211, 260, 333, 400, 470};

}  // namespace

static void BM_FrameworkBlockWith8ParamEvents(benchmark::State& state) {
  Rig rig;
  EventList events;
  const ClapId ids[3] = {clap_param_id("a"), clap_param_id("b"), clap_param_id("c")};
  // Rotates through the parameters and alternates the values, so within a block each parameter
  // gets a new target at each of its events: "a" goes to 0.9, 0.2 and 0.9 at frames 40, 211 and
  // 400.
  for (int k = 0; k < 8; ++k) events.param_value(kEventTimes[k], ids[k % 3], (k % 2) ? 0.2 : 0.9);
  std::vector<float> left(kFrames), right(kFrames);
  float* channels[2] = {left.data(), right.data()};
  ClapAudioBuffer out{channels, nullptr, 2, 0, 0};
  ClapOutputEvents out_events{nullptr, [](const ClapOutputEvents*, const ClapEventHeader*) { return true; }};
  // Built once and replayed in each iteration. The -1 means no steady time is available, and there
  // are no input ports.
  ClapProcess proc{-1, kFrames, nullptr, nullptr, &out, 0, 1, events.input(), &out_events};
  const ClapPlugin* plugin = rig.inst->clap();
  for (auto _ : state) {
    benchmark::DoNotOptimize(plugin->process(plugin, &proc));
    // Makes the compiler treat the samples as read, so the writes to the buffers cannot be
    // dropped.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrameworkBlockWith8ParamEvents);

static void BM_DirectPiecesWith8ParamChanges(benchmark::State& state) {
  Rig rig;
  RampSine& p = *rig.plugin;
  FloatParam* params[3] = {&p.a_, &p.b_, &p.c_};
  std::vector<float> left(kFrames), right(kFrames);
  float* ptrs[2];
  AudioBus bus{ptrs, 2};
  for (auto _ : state) {
    std::uint32_t start = 0;
    for (int k = 0; k <= 8; ++k) {
      const std::uint32_t end = k < 8 ? kEventTimes[k] : kFrames;
      // The bus refers to ptrs, so moving these two entries redirects it without rebuilding it.
      ptrs[0] = left.data() + start;
      ptrs[1] = right.data() + start;
      ProcessBlock block;
      block.frames = end - start;
      block.offset = start;
      block.outputs = {&bus, 1};
      benchmark::DoNotOptimize(p.process(block));
      // Applied after the piece that ends at the event's frame, so the next piece is the first to
      // ramp towards it. The ninth piece ends the block and has no change after it.
      if (k < 8) params[k % 3]->set_plain_value((k % 2) ? 0.2f : 0.9f);
      start = end;
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DirectPiecesWith8ParamChanges);

static void BM_StateSave20MB(benchmark::State& state) {
  Rig rig;
  // 20u << 20 is 20,971,520 bytes.
  rig.plugin->blob.assign(20u << 20, 'k');
  for (auto _ : state) benchmark::DoNotOptimize(rig.inst->save_state());
}
BENCHMARK(BM_StateSave20MB)->Unit(benchmark::kMillisecond);

static void BM_StateLoad20MB(benchmark::State& state) {
  Rig rig;
  rig.plugin->blob.assign(20u << 20, 'k');
  // Saved once before timing, so the loop measures loading alone, with the same content each time.
  const std::string saved = *rig.inst->save_state();
  for (auto _ : state) benchmark::DoNotOptimize(rig.inst->load_state(saved));
}
BENCHMARK(BM_StateLoad20MB)->Unit(benchmark::kMillisecond);
