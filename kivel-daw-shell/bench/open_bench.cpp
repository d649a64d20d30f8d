// What a DAW waits for when it opens a project, each measured in a fresh process (this program
// run again as a child), since the costs that matter there are those paid once per process:
// - BM_FirstBuild/k/busy: the k-th synth exemplar read from its document and built into an
//   engine that has rendered its first 512-frame block with a note held, built as a live
//   instance builds (every wavetable frame made before the engine exists, so that block is the
//   final sound); with busy 1, beside a process spinning on the same CPUs.
// - BM_ProjectOpen: 16 instances of the synth created, initialised, activated and each loaded
//   with a saved state of a synth exemplar (the nine in turn), on one thread through the
//   plug-in's CLAP entry, up to each one's first rendered block.
// - BM_Bounce: not a speed figure, whether a bounce right after opening is the bounce after a
//   long wait (below).
// - BM_UnloadWhileBuilding: how long the plug-in library's last deinit takes while a wavetable
//   build runs on the bridge's thread (below).
// Iteration times are the children's own figures (manual time); the parent only starts them.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kivel/clap/plugin.hpp"
#include "kivel/clap/test_host.hpp"
#include "kivel/daw_shell/synth_plugin.hpp"
#include "kivel/daw_shell_state/session.hpp"
#include "kivel/dsp_compile/wavetable_osc.hpp"
#include "kivel/frontier_builder/exemplars.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/value.hpp"
#include "kivel/mcp_bridge/server.hpp"
#include "kivel/platform/socket.hpp"
#include "kivel/runtime/engine.hpp"
#include "kivel/runtime_synth/instance.hpp"
#include "open_synth.hpp"
#include "saved_states.hpp"
#include "session_fixture.hpp"

extern char** environ;

namespace {

using namespace kivel;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kInstances = 16;

std::vector<const frontier_builder::Exemplar*> synth_exemplars() {
  std::vector<const frontier_builder::Exemplar*> out;
  for (const auto& e : frontier_builder::exemplars())
    if (e.family == frontier_builder::ExemplarFamily::synth) out.push_back(&e);
  return out;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// ---- the children ----

// A process that spins on the CPUs this one may use, while it lives (when asked for).
struct Spinner {
  explicit Spinner(bool wanted) {
    if (!wanted) return;
    pid = fork();
    if (pid == 0) {
      std::atomic<std::uint64_t> n{0};
      for (;;) n.fetch_add(1, std::memory_order_relaxed);
    }
  }
  ~Spinner() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;
  pid_t pid = -1;
};

int first_build_child(std::size_t k, bool busy) {
  const Spinner spinner(busy);
  const auto t0 = Clock::now();
  const auto all = synth_exemplars();
  if (k >= all.size()) return 2;
  auto spec = frontier_builder::decode_exemplar_spec(*all[k]);
  if (!spec) return 3;
  const double decoded = ms_since(t0);
  runtime::EngineContext ctx;
  ctx.sample_rate = 48000.0;
  ctx.set_max_block(512);
  std::optional<runtime::EngineBuild> built;
  {
    // As daw_shell_state::SwapEngine builds.
    const dsp_compile::TableBuildScope scope(std::make_shared<dsp_compile::TableBuildStop>());
    auto made = runtime_synth::build_engine(*spec, ctx, runtime::EngineShared::create());
    if (!made) return 4;
    built = std::move(*made);
  }
  const double compiled = ms_since(t0);
  built->engine->note_on(60, 1.0f);
  std::vector<float> left(512), right(512);
  runtime::ControlBridge& bridge = *built->bridge;
  auto step = [&bridge] { bridge.tick(); };
  built->engine->process_stereo_ticked(nullptr, nullptr, left.data(), right.data(), 512, runtime::TickFn::of(step));
  const double played = ms_since(t0);
  std::printf("%f %f %f\n", played, decoded, compiled);
  return 0;
}

using daw_shell::bench::read_states;

int project_open_child(const char* states_path) {
  const auto states = read_states(states_path);
  if (states.empty()) return 2;
  const auto t0 = Clock::now();
  auto host = clap::TestHost::open_entry(&daw_shell::bench::kEntry, "bench");
  if (!host) return 3;
  std::vector<std::unique_ptr<clap::TestInstance>> instances;
  std::vector<float> left(512), right(512);
  float* channels[2] = {left.data(), right.data()};
  clap::ClapAudioBuffer out{channels, nullptr, 2, 0, 0};
  clap::ClapOutputEvents sink{nullptr, [](const clap::ClapOutputEvents*, const clap::ClapEventHeader*) { return true; }};
  clap::EventList notes;
  notes.note_on(0, 60, 0.6);
  for (std::size_t i = 0; i < kInstances; ++i) {
    auto made = (*host)->create(daw_shell::kPluginId);
    if (!made) return 4;
    auto& instance = instances.emplace_back(std::move(*made));
    if (!instance->activate(48000.0, 1, 512)) return 5;
    if (!instance->load_state(states[i % states.size()])) return 6;
    if (!instance->start_processing()) return 7;
    clap::ClapProcess proc{-1, 512, nullptr, nullptr, &out, 0, 1, notes.input(), &sink};
    const clap::ClapPlugin* p = instance->clap();
    (void)p->process(p, &proc);
  }
  std::printf("%f\n", ms_since(t0));
  for (auto& instance : instances) instance->destroy();
  return 0;
}

// A bounce as a DAW's export makes it: `count` instances loaded with the states from `first` on
// in turn (state load, then activate), then 10 s of a held chord rendered as fast as process()
// returns, every instance block by block; with `wait_ms` of sleep before the first block for the
// reference. Prints an FNV-1a hash of each instance's output.
int bounce_child(const char* states_path, std::size_t first, std::size_t count, int wait_ms) {
  const auto states = read_states(states_path);
  if (states.empty()) return 2;
  auto host = clap::TestHost::open_entry(&daw_shell::bench::kEntry, "bench");
  if (!host) return 3;
  std::vector<std::unique_ptr<clap::TestInstance>> instances;
  for (std::size_t i = 0; i < count; ++i) {
    auto made = (*host)->create(daw_shell::kPluginId);
    if (!made) return 4;
    auto& instance = instances.emplace_back(std::move(*made));
    if (!instance->load_state(states[(first + i) % states.size()])) return 6;
    if (!instance->activate(48000.0, 1, 512)) return 5;
    if (!instance->start_processing()) return 7;
  }
  if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  std::vector<float> left(512), right(512);
  float* channels[2] = {left.data(), right.data()};
  clap::ClapAudioBuffer out{channels, nullptr, 2, 0, 0};
  clap::ClapOutputEvents sink{nullptr, [](const clap::ClapOutputEvents*, const clap::ClapEventHeader*) { return true; }};
  clap::EventList chord, none;
  for (std::int16_t key : {48, 55, 60, 64}) chord.note_on(0, key, 0.8);
  std::vector<std::uint64_t> hashes(count, 0xcbf29ce484222325ULL);
  constexpr std::size_t kBlocks = 48000 * 10 / 512;
  for (std::size_t b = 0; b < kBlocks; ++b) {
    for (std::size_t i = 0; i < count; ++i) {
      clap::ClapProcess proc{-1, 512, nullptr, nullptr, &out, 0, 1, (b == 0 ? chord : none).input(), &sink};
      const clap::ClapPlugin* p = instances[i]->clap();
      (void)p->process(p, &proc);
      for (const auto* channel : {&left, &right}) {
        for (float v : *channel) {
          hashes[i] ^= std::bit_cast<std::uint32_t>(v);
          hashes[i] *= 0x100000001b3ULL;
        }
      }
    }
  }
  for (std::uint64_t h : hashes) std::printf("%llu ", static_cast<unsigned long long>(h));
  std::printf("\n");
  for (auto& instance : instances) instance->destroy();
  return 0;
}

// One request line to this process's bridge server over its socket, as the broker sends it; the
// reply, or an empty text.
std::string ask_bridge(const std::string& line) {
  auto* server = mcp_bridge::process_bridge_server();
  if (server == nullptr || !server->wait_until_settled(std::chrono::seconds(5))) return {};
  std::ifstream file(server->descriptor_path());
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto desc = json::parse(text);
  const json::Object* fields = desc ? desc->if_object() : nullptr;
  const json::Value* port = fields ? fields->find("port") : nullptr;
  const json::Value* token = fields ? fields->find("token") : nullptr;
  if (port == nullptr || token == nullptr || !port->is_uint() || !token->is_string()) return {};
  auto socket = platform::connect_loopback(static_cast<std::uint16_t>(*port->if_uint()));
  if (!socket || !platform::send_all(*socket, *token->if_string() + "\n" + line + "\n")) return {};
  return platform::receive_all(*socket).value_or("");
}

// The first table frame a build has made, seen from the frame hook.
struct FirstFrame {
  std::mutex lock;
  std::condition_variable made;
  bool seen = false;
};
FirstFrame first_frame;

// The plug-in library's last deinit while a wavetable build runs on the bridge's thread: an
// apply_to_live of Soul Pad (tool 0; the instance's destroy stops it) or an offline
// render_test_notes of it (tool 1; only the deinit stops it), asked through the bridge's socket.
// Once the build has made its first frame, the instance is destroyed and the library
// deinitialised. With `busy`, a process spins on the same CPUs meanwhile. Prints the destroy's
// and the deinit's milliseconds.
int unload_child(int tool, bool busy) {
  Spinner spinner(busy);
  std::unique_ptr<clap::TestHost> host;
  std::unique_ptr<clap::TestInstance> instance;
  daw_shell::SynthPlugin* plugin = daw_shell::bench::open_synth(host, instance);
  const auto id = plugin ? plugin->instance_id() : std::nullopt;
  if (!id) return 3;
  const std::string opened =
      ask_bridge(fmt::format(R"({{"op":"call","instance":"{}","name":"open_exemplar","arguments":{{"name":"Soul Pad"}}}})", *id));
  const std::size_t at = opened.find(R"("spec_id":")");
  if (at == std::string::npos) return 4;
  const std::string spec_id = opened.substr(at + 11, opened.find('"', at + 11) - (at + 11));
  dsp_compile::set_table_frame_hook([](const dsp_compile::TableFrame& frame) {
    if (!frame.made) return;
    { std::lock_guard guard(first_frame.lock); first_frame.seen = true; }
    first_frame.made.notify_all();
  });
  const std::string arguments =
      tool == 0 ? fmt::format(R"({{"spec_id":"{}"}})", spec_id)
                : fmt::format(R"({{"spec_id":"{}","stimulus":{{"kind":"chord","pitches":[60],"velocity":100,"duration_ms":500,"release_ms":100}}}})", spec_id);
  std::thread client([&] {
    (void)ask_bridge(fmt::format(R"({{"op":"call","instance":"{}","name":"{}","arguments":{}}})", *id,
                                 tool == 0 ? "apply_to_live" : "render_test_notes", arguments));
  });
  {
    std::unique_lock guard(first_frame.lock);
    first_frame.made.wait(guard, [] { return first_frame.seen; });
  }
  const auto t0 = Clock::now();
  instance->destroy();
  const double destroyed = ms_since(t0);
  const auto t1 = Clock::now();
  host->unload();  // the last deinit
  const double deinit = ms_since(t1);
  client.join();
  dsp_compile::set_table_frame_hook(nullptr);
  std::printf("%f %f\n", destroyed, deinit);
  return 0;
}

// ---- the parent ----

// Runs this program again with `args`: its output, or none when it failed.
std::optional<std::string> child_output(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> argv_s = {"/proc/self/exe"};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// The numbers a child prints (none when it failed).
template <class T = double>
std::vector<T> run_child(const std::vector<std::string>& args) {
  const auto text = child_output(args);
  std::vector<T> values;
  if (!text) return values;
  std::istringstream line(*text);
  for (T v; line >> v;) values.push_back(v);
  return values;
}

void report_ms(benchmark::State& state, std::vector<double> ms, const std::string& prefix = "") {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters[prefix + "median_ms"] = ms[ms.size() / 2];
  state.counters[prefix + "min_ms"] = ms.front();
  state.counters[prefix + "max_ms"] = ms.back();
}

void BM_FirstBuild(benchmark::State& state) {
  const auto k = static_cast<std::size_t>(state.range(0));
  const bool busy = state.range(1) != 0;
  const auto all = synth_exemplars();
  if (k >= all.size()) {
    state.SkipWithError("no such synth exemplar");
    return;
  }
  state.SetLabel(std::string(all[k]->name) + (busy ? ", beside a busy process" : ""));
  std::vector<double> total, decode, compile;
  for (auto _ : state) {
    const auto v = run_child({"--first-build", std::to_string(k), busy ? "1" : "0"});
    if (v.size() != 3) {
      state.SkipWithError("the child failed");
      return;
    }
    state.SetIterationTime(v[0] / 1e3);
    total.push_back(v[0]);
    decode.push_back(v[1]);
    compile.push_back(v[2] - v[1]);
  }
  report_ms(state, total);
  report_ms(state, decode, "decode_");
  report_ms(state, compile, "build_");
}
BENCHMARK(BM_FirstBuild)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 8, 1), {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

// One saved state per synth exemplar, applied through the session as an AI client's apply is.
bool write_states(const std::string& path) {
  std::unique_ptr<clap::TestHost> host;
  std::unique_ptr<clap::TestInstance> instance;
  daw_shell::SynthPlugin* plugin = daw_shell::bench::open_synth(host, instance);
  if (plugin == nullptr) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto* e : synth_exemplars()) {
    auto spec = frontier_builder::decode_exemplar_spec(*e);
    if (!spec || !daw_shell_state::apply_spec_thunk(*spec, plugin->handles())) return false;
    const auto saved = instance->save_state();
    if (!saved) return false;
    daw_shell::bench::write_state(out, *saved);
  }
  instance->destroy();
  return static_cast<bool>(out);
}

void BM_ProjectOpen(benchmark::State& state) {
  char dir[] = "/tmp/kivel-open-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = std::string(dir) + "/states";
  if (!write_states(path)) {
    state.SkipWithError("the states could not be made");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const auto v = run_child({"--project-open", path});
    if (v.size() != 1) {
      state.SkipWithError("the child failed");
      break;
    }
    state.SetIterationTime(v[0] / 1e3);
    ms.push_back(v[0]);
  }
  std::remove(path.c_str());
  rmdir(dir);
  report_ms(state, ms);
}
BENCHMARK(BM_ProjectOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// BM_UnloadWhileBuilding/tool/busy: the unload child above; the iteration time is the deinit's.
void BM_UnloadWhileBuilding(benchmark::State& state) {
  const int tool = static_cast<int>(state.range(0));
  const bool busy = state.range(1) != 0;
  state.SetLabel(std::string(tool == 0 ? "apply_to_live" : "render_test_notes") + (busy ? ", beside a busy process" : ""));
  std::vector<double> destroy, deinit;
  for (auto _ : state) {
    const auto v = run_child({"--unload", std::to_string(tool), busy ? "1" : "0"});
    if (v.size() != 2) {
      state.SkipWithError("the child failed");
      return;
    }
    state.SetIterationTime(v[1] / 1e3);
    destroy.push_back(v[0]);
    deinit.push_back(v[1]);
  }
  report_ms(state, deinit);
  report_ms(state, destroy, "destroy_");
}
BENCHMARK(BM_UnloadWhileBuilding)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

// Not a speed figure: whether a bounce made right after the project opens is the bounce made
// after a long wait, sample for sample. BM_Bounce/k: the k-th synth exemplar alone; /9: the
// 16-instance project of the nine. Counters: bounces identical to the reference (of the
// iterations) and instances that differed, summed over them.
void BM_Bounce(benchmark::State& state) {
  const auto k = static_cast<std::size_t>(state.range(0));
  const std::size_t exemplars = synth_exemplars().size();
  const std::size_t first = k < exemplars ? k : 0;
  const std::size_t count = k < exemplars ? 1 : kInstances;
  state.SetLabel(k < exemplars ? std::string(synth_exemplars()[k]->name) : "16 instances");
  char dir[] = "/tmp/kivel-open-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = std::string(dir) + "/states";
  const auto bounce = [&](int wait_ms) {
    return run_child<std::uint64_t>({"--bounce", path, std::to_string(first), std::to_string(count), std::to_string(wait_ms)});
  };
  std::vector<std::uint64_t> reference;
  if (!write_states(path) || (reference = bounce(3000)).size() != count) {
    state.SkipWithError("no reference bounce");
  } else {
    double identical = 0, differing = 0;
    for (auto _ : state) {
      const auto t0 = Clock::now();
      const auto now = bounce(0);
      state.SetIterationTime(ms_since(t0) / 1e3);
      if (now.size() != count) {
        state.SkipWithError("the child failed");
        break;
      }
      std::size_t differ = 0;
      for (std::size_t i = 0; i < count; ++i) differ += now[i] != reference[i] ? 1 : 0;
      identical += differ == 0 ? 1 : 0;
      differing += static_cast<double>(differ);
    }
    state.counters["identical"] = identical;
    state.counters["differing_instances"] = differing;
  }
  std::remove(path.c_str());
  rmdir(dir);
}
BENCHMARK(BM_Bounce)->DenseRange(0, 9)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--first-build")
    return first_build_child(std::strtoul(argv[2], nullptr, 10), std::atoi(argv[3]) != 0);
  if (argc == 3 && std::string_view(argv[1]) == "--project-open") return project_open_child(argv[2]);
  if (argc == 4 && std::string_view(argv[1]) == "--unload") return unload_child(std::atoi(argv[2]), std::atoi(argv[3]) != 0);
  if (argc == 6 && std::string_view(argv[1]) == "--bounce")
    return bounce_child(argv[2], std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10),
                        std::atoi(argv[5]));
  // The states file the project-open child reads, for profiling that child alone.
  if (argc == 3 && std::string_view(argv[1]) == "--write-states") return write_states(argv[2]) ? 0 : 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
