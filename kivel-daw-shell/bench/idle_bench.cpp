// What silent instances of the built kivel_daw_shell.clap cost, run through its CLAP entry in the
// project's test host with the plug-in's own timers in place, above the host's floor: the same
// rounds with a plug-in of the bench's own that does nothing. 1 or 16 instances of one sound, no
// notes and silent inputs, processed in turn on one audio thread paced in real time (256-frame
// blocks at 48 kHz), while the main thread fires every instance's timers and main-thread
// callbacks at 100 Hz as a DAW's event loop does. The sounds: the starter (an instance as
// created), Soul Pad, the nine synth exemplars in turn (instance i holds the (i mod 9)th), and
// each synth exemplar alone, each both ways: as the exemplar's document has it (the session the
// document holds, with its few bindings) and as a project saves it after an apply through the
// session, every tunable argument bound to a host slot (the states kivel_daw_shell_open_bench
// --write-states makes, made once per run); a state is given before activate, as a host
// restores a project. One repetition is a round of the do-nothing plug-in and then one of the
// sound, each 2 s after 0.5 s of warm-up. BM_IdleGoals holds the starter, Soul Pad and (for 16)
// the nine in turn, the documents' and the applied ones, side by side and plays their rounds
// interleaved with the do-nothing plug-in's, five times over, so that a machine whose load drifts
// shifts them alike: its counters are the medians of each sound's core_pct above the floor, of
// each round's ratio to the starter's round beside it, and the least share of blocks flagged
// constant of each applied sound's rounds. KIVEL_IDLE_BENCH_CLAP=<path> measures another build
// of the library instead (with the same states).
//
// Counters, in per cent of one core over the round: process_pct (thread CPU time inside the
// process calls), threads_pct (CPU of the threads the library started, named kivel-*), main_pct
// (the main thread's time inside the plug-in's timer and main-thread callbacks), core_pct
// (their sum), floor_pct (core_pct of the do-nothing plug-in's round), above_floor_pct (core_pct
// less floor_pct), whole_pct and whole_above_floor_pct (the whole process's CPU time, and less
// the do-nothing round's); constant_pct, the share of blocks the plug-in flagged constant;
// us_per_block, the process time of one block of every instance; wakes_per_s, the most wakes
// (voluntary context switches) of any one library thread per second.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kivel/clap/abi.hpp"
#include "kivel/clap/state.hpp"
#include "kivel/clap/test_host.hpp"
#include "kivel/daw_shell_state/session_blob.hpp"
#include "kivel/frontier_builder/exemplars.hpp"
#include "saved_states.hpp"

extern char** environ;

using namespace kivel;

namespace {

constexpr std::uint32_t kBlock = 256;
constexpr double kRate = 48000.0;
constexpr auto kWarmUp = std::chrono::milliseconds(500);
constexpr auto kRound = std::chrono::milliseconds(2000);
constexpr auto kMainLoopPeriod = std::chrono::milliseconds(10);

// The synth plug-in writes its bridge descriptor under the home folder: give it a scratch one.
const bool kHome = [] {
  const auto home = std::filesystem::temp_directory_path() / "kivel-idle-bench-home";
  std::filesystem::create_directories(home);
  return ::setenv("HOME", home.c_str(), 1) == 0;
}();

// A thread's CPU clock from its id (the kernel's per-thread CPU clock encoding, as
// pthread_getcpuclockid makes it), in nanoseconds; 0 when the thread has gone.
std::int64_t thread_cpu_ns(pid_t tid) {
  const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t clock_ns(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
std::int64_t own_cpu_ns() { return clock_ns(CLOCK_THREAD_CPUTIME_ID); }

struct TaskSample {
  std::string name;
  std::int64_t cpu_ns = 0;
  std::int64_t wakes = 0;
};

// Every thread of this process whose name marks it as the library's.
std::map<pid_t, TaskSample> library_threads() {
  std::map<pid_t, TaskSample> out;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (dirent* entry = ::readdir(dir)) {
    const pid_t tid = static_cast<pid_t>(std::atol(entry->d_name));
    if (tid <= 0) continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(base + "/comm");
    TaskSample s;
    std::getline(comm, s.name);
    if (s.name.rfind("kivel-", 0) != 0) continue;
    s.cpu_ns = thread_cpu_ns(tid);
    std::ifstream status(base + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.wakes = std::atoll(line.c_str() + 24);
    }
    out[tid] = s;
  }
  ::closedir(dir);
  return out;
}

// ---- the host's floor: a plug-in that does nothing ----

const char* const kNoFeatures[] = {nullptr};
const clap::ClapPluginDescriptor kNothingDescriptor{
    clap::kClapVersion, "dev.kivel.idle-bench.nothing", "Nothing", "", "", "", "", "1", "", kNoFeatures};
const clap::ClapPlugin kNothing{
    &kNothingDescriptor,
    nullptr,
    [](const clap::ClapPlugin*) { return true; },
    [](const clap::ClapPlugin*) {},
    [](const clap::ClapPlugin*, double, std::uint32_t, std::uint32_t) { return true; },
    [](const clap::ClapPlugin*) {},
    [](const clap::ClapPlugin*) { return true; },
    [](const clap::ClapPlugin*) {},
    [](const clap::ClapPlugin*) {},
    [](const clap::ClapPlugin*, const clap::ClapProcess*) { return clap::kClapProcessContinue; },
    [](const clap::ClapPlugin*, const char*) -> const void* { return nullptr; },
    [](const clap::ClapPlugin*) {}};
const clap::ClapPluginFactory kNothingFactory{
    [](const clap::ClapPluginFactory*) { return 1u; },
    [](const clap::ClapPluginFactory*, std::uint32_t index) { return index == 0 ? &kNothingDescriptor : nullptr; },
    [](const clap::ClapPluginFactory*, const clap::ClapHost*, const char*) { return &kNothing; }};
const clap::ClapPluginEntry kNothingEntry{
    clap::kClapVersion, [](const char*) { return true; }, [] {},
    [](const char* id) -> const void* {
      return std::string_view(id) == clap::kClapPluginFactoryId ? &kNothingFactory : nullptr;
    }};

// ---- sounds ----

// The documents' sounds, then the applied ones: kApplied plus a document sound's number.
enum Sound : std::int64_t { kStarter = 0, kSoulPad = 1, kNineInTurn = 2, kFirstAlone = 3, kApplied = 100 };

std::vector<const frontier_builder::Exemplar*> synth_exemplars() {
  std::vector<const frontier_builder::Exemplar*> out;
  for (const auto& e : frontier_builder::exemplars()) {
    if (e.family == frontier_builder::ExemplarFamily::synth) out.push_back(&e);
  }
  return out;
}

// A host's saved state holding the exemplar's session, as the plug-in's state load reads it.
std::string state_of(const frontier_builder::Exemplar& exemplar) {
  clap::StateDocument doc;
  std::string field;
  daw_shell_state::write_byte_array(exemplar.document, field);
  doc.fields.emplace(std::string(daw_shell_state::kSessionFieldKey), std::move(field));
  return clap::write_state_document(doc);
}

// The nine synth exemplars' states as a project saves them after an apply through the session,
// in catalogue order, as kivel_daw_shell_open_bench --write-states makes them (once a run); none
// when that program fails.
const std::vector<std::string>& applied_states() {
  static const std::vector<std::string> states = [] {
    std::vector<std::string> out;
    char dir[] = "/tmp/kivel-idle-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return out;
    const std::string path = std::string(dir) + "/states";
    std::string program = KIVEL_DAW_SHELL_OPEN_BENCH;
    std::string flag = "--write-states";
    std::string file = path;
    char* argv[] = {program.data(), flag.data(), file.data(), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0 && ::waitpid(pid, &status, 0) == pid &&
        WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      out = daw_shell::bench::read_states(path);
    }
    std::filesystem::remove_all(dir);
    return out;
  }();
  return states;
}

// The state instance i of `count` is given (none: the starter), and the label of the sound; an
// empty optional for an applied sound whose state could not be made.
std::optional<std::string> state_for(std::int64_t sound, std::size_t i, std::string& label) {
  const auto synths = synth_exemplars();
  const bool applied = sound >= kApplied;
  if (applied) sound -= kApplied;
  // The exemplar of a synth index, by document or applied.
  const auto state = [&](std::size_t k) -> std::optional<std::string> {
    if (!applied) return state_of(*synths[k]);
    const auto& states = applied_states();
    if (states.size() != synths.size()) return std::nullopt;
    return states[k];
  };
  if (sound == kStarter || synths.empty()) {
    label = "starter";
    return std::nullopt;
  }
  const std::string way = applied ? ", applied" : "";
  if (sound == kNineInTurn) {
    label = "nine synth exemplars in turn" + way;
    return state(i % synths.size());
  }
  std::size_t k = synths.size();
  if (sound == kSoulPad) {
    for (std::size_t j = 0; j < synths.size(); ++j) k = synths[j]->name == "Soul Pad" ? j : k;
  } else {
    k = static_cast<std::size_t>(sound - kFirstAlone);
  }
  if (k >= synths.size()) return std::nullopt;
  label = std::string(synths[k]->name) + way;
  return state(k);
}

// ---- one round ----

struct Buffers {
  std::vector<float> in_l = std::vector<float>(kBlock, 0.0f), in_r = std::vector<float>(kBlock, 0.0f);
  std::vector<float> out_l = std::vector<float>(kBlock, 0.0f), out_r = std::vector<float>(kBlock, 0.0f);
  float* in_ptrs[2] = {in_l.data(), in_r.data()};
  float* out_ptrs[2] = {out_l.data(), out_r.data()};
  clap::ClapAudioBuffer in{in_ptrs, nullptr, 2, 0, 0};
  clap::ClapAudioBuffer out{out_ptrs, nullptr, 2, 0, 0};
  clap::ClapProcess process{};
};

struct Rig {
  std::unique_ptr<clap::TestHost> host;
  std::vector<std::unique_ptr<clap::TestInstance>> instances;
  std::vector<Buffers> buffers;
  clap::EventList no_events;
  clap::ClapOutputEvents out_events{nullptr, [](const clap::ClapOutputEvents*, const clap::ClapEventHeader*) { return true; }};

  ~Rig() {
    for (auto& inst : instances) inst->destroy();
  }
  // Instances of the host's first plug-in, each given its state (when it has one) before it is
  // activated; an empty string on success, else what failed.
  std::string start(std::size_t count, const std::function<std::optional<std::string>(std::size_t)>& state,
                    bool needs_state = false) {
    const std::string id = host->descriptor(0)->id;
    for (std::size_t i = 0; i < count; ++i) {
      auto made = host->create(id);
      if (!made) return "cannot create an instance";
      const auto saved = state(i);
      if (needs_state && !saved) return "the applied states could not be made";
      if (saved && !(*made)->load_state(*saved)) return "the instance refused the state";
      if (!(*made)->activate(kRate, 1, kBlock) || !(*made)->start_processing()) return "cannot start an instance";
      instances.push_back(std::move(*made));
    }
    buffers = std::vector<Buffers>(count);
    for (Buffers& b : buffers) {
      b.process.frames_count = kBlock;
      b.process.audio_inputs = &b.in;
      b.process.audio_inputs_count = 1;
      b.process.audio_outputs = &b.out;
      b.process.audio_outputs_count = 1;
      b.process.in_events = no_events.input();
      b.process.out_events = &out_events;
    }
    return {};
  }
};

struct Round {
  double wall_ns = 0.0;
  std::int64_t process_ns = 0, threads_ns = 0, main_ns = 0, whole_ns = 0;
  std::int64_t blocks = 0, constant_blocks = 0;
  double most_wakes = 0.0;
  double pct(std::int64_t ns) const { return 100.0 * static_cast<double>(ns) / wall_ns; }
  double core_pct() const { return pct(process_ns + threads_ns + main_ns); }
};

// The share of the round's blocks of every instance that the plug-in flagged constant.
double constant_pct(const Round& r, std::size_t count) {
  return 100.0 * static_cast<double>(r.constant_blocks) /
         static_cast<double>(std::max<std::int64_t>(r.blocks * static_cast<std::int64_t>(count), 1));
}

Round run_round(Rig& rig) {
  const std::size_t count = rig.instances.size();
  std::atomic<bool> measuring{false};
  std::atomic<bool> done{false};
  Round round;
  std::thread audio([&] {
    for (auto& inst : rig.instances) inst->host().set_audio_thread(std::this_thread::get_id());
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * kBlock / kRate));
    auto next = Clock::now();
    std::int64_t steady = 0;
    std::int64_t spent = 0, blocks = 0, constant = 0;
    while (!done.load(std::memory_order_acquire)) {
      const bool counted = measuring.load(std::memory_order_acquire);
      const std::int64_t before = own_cpu_ns();
      for (std::size_t i = 0; i < count; ++i) {
        Buffers& b = rig.buffers[i];
        b.process.steady_time = steady;
        b.out.constant_mask = 0;
        rig.instances[i]->clap()->process(rig.instances[i]->clap(), &b.process);
      }
      if (counted) {
        spent += own_cpu_ns() - before;
        ++blocks;
        for (const Buffers& b : rig.buffers) constant += b.out.constant_mask == 0b11u ? 1 : 0;
      }
      steady += kBlock;
      next += period;
      std::this_thread::sleep_until(next);
    }
    round.process_ns = spent;
    round.blocks = blocks;
    round.constant_blocks = constant;
  });

  using Clock = std::chrono::steady_clock;
  // Only the time inside the plug-in's timer and main-thread callbacks counts, not the host's
  // own bookkeeping around them.
  std::int64_t main_ns = 0;
  const auto main_loop = [&](std::chrono::milliseconds length, bool counted) {
    const auto end = Clock::now() + length;
    auto next = Clock::now();
    while (Clock::now() < end) {
      next += kMainLoopPeriod;
      std::this_thread::sleep_until(next);
      for (auto& inst : rig.instances) {
        clap::HostRecord& record = inst->host();
        const auto due = record.take_due_timers(record.clock_ms() + static_cast<std::uint64_t>(kMainLoopPeriod.count()));
        // The CPU clock is read only around calls that reach the plug-in: its own reads
        // would otherwise outweigh what they measure.
        if (!due.empty()) {
          const std::int64_t before = own_cpu_ns();
          for (const clap::ClapId id : due) inst->fire_timer(id);
          if (counted) main_ns += own_cpu_ns() - before;
        }
        const std::int64_t before = own_cpu_ns();
        if (inst->run_main_thread_callback() && counted) main_ns += own_cpu_ns() - before;
      }
    }
  };
  main_loop(kWarmUp, false);
  const auto threads_before = library_threads();
  const auto wall_before = Clock::now();
  const std::int64_t whole_before = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
  measuring.store(true, std::memory_order_release);
  main_loop(kRound, true);
  measuring.store(false, std::memory_order_release);
  round.whole_ns = clock_ns(CLOCK_PROCESS_CPUTIME_ID) - whole_before;
  round.wall_ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wall_before).count());
  const auto threads_after = library_threads();
  done.store(true, std::memory_order_release);
  audio.join();

  for (const auto& [tid, after] : threads_after) {
    const auto before = threads_before.find(tid);
    const std::int64_t cpu0 = before == threads_before.end() ? 0 : before->second.cpu_ns;
    const std::int64_t wakes0 = before == threads_before.end() ? 0 : before->second.wakes;
    round.threads_ns += after.cpu_ns - cpu0;
    round.most_wakes = std::max(round.most_wakes, static_cast<double>(after.wakes - wakes0) / (round.wall_ns * 1e-9));
  }
  round.main_ns = main_ns;
  return round;
}

// KIVEL_IDLE_BENCH_CLAP names another build of the library (an earlier one, to compare).
std::string library_path() {
  const char* other = std::getenv("KIVEL_IDLE_BENCH_CLAP");
  return other != nullptr && *other != '\0' ? other : KIVEL_DAW_SHELL_CLAP;
}

// `count` instances of the library holding `sound`; an empty string on success, else what failed.
std::string start_sound(Rig& rig, const std::string& path, std::int64_t sound, std::size_t count, std::string& label) {
  auto host = clap::TestHost::load(path);
  if (!host || (*host)->plugin_count() == 0) return "cannot load the plug-in library";
  rig.host = std::move(*host);
  return rig.start(count, [&](std::size_t i) { return state_for(sound, i, label); }, sound > kApplied);
}

// The host's floor: as many instances of a plug-in that does nothing.
std::string start_floor(Rig& rig, std::size_t count) {
  auto nothing = clap::TestHost::open_entry(&kNothingEntry, "in-process");
  if (!nothing) return "cannot open the do-nothing plug-in";
  rig.host = std::move(*nothing);
  return rig.start(count, [](std::size_t) { return std::optional<std::string>(); });
}

void BM_SilentInstances(benchmark::State& state) {
  const std::int64_t sound = state.range(0);
  const auto count = static_cast<std::size_t>(state.range(1));
  Rig plugin, floor;
  std::string label;
  std::string why = start_sound(plugin, library_path(), sound, count, label);
  if (why.empty()) why = start_floor(floor, count);
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  state.SetLabel(label);

  for (auto _ : state) {
    const Round base = run_round(floor);
    const Round r = run_round(plugin);
    state.SetIterationTime(r.wall_ns * 1e-9);
    state.counters["process_pct"] = r.pct(r.process_ns);
    state.counters["threads_pct"] = r.pct(r.threads_ns);
    state.counters["main_pct"] = r.pct(r.main_ns);
    state.counters["core_pct"] = r.core_pct();
    state.counters["floor_pct"] = base.core_pct();
    state.counters["above_floor_pct"] = r.core_pct() - base.core_pct();
    state.counters["whole_pct"] = r.pct(r.whole_ns);
    state.counters["whole_above_floor_pct"] = r.pct(r.whole_ns) - base.pct(base.whole_ns);
    state.counters["constant_pct"] = constant_pct(r, count);
    state.counters["wakes_per_s"] = r.most_wakes;
    state.counters["us_per_block"] =
        1e-3 * static_cast<double>(r.process_ns) / static_cast<double>(std::max<std::int64_t>(r.blocks, 1));
  }
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_IdleGoals(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::string path = library_path();
  // The starter first: every ratio is to its round.
  struct Goal {
    std::int64_t sound;
    const char* name;
  };
  std::vector<Goal> goals = {{kStarter, "starter"}, {kSoulPad, "soul_pad"}};
  if (count > 1) goals.push_back({kNineInTurn, "nine"});
  goals.push_back({kApplied + kSoulPad, "applied_soul_pad"});
  if (count > 1) goals.push_back({kApplied + kNineInTurn, "applied_nine"});
  std::vector<std::unique_ptr<Rig>> rigs;
  for (const Goal& goal : goals) {
    rigs.push_back(std::make_unique<Rig>());
    std::string label;
    if (const std::string why = start_sound(*rigs.back(), path, goal.sound, count, label); !why.empty()) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
  Rig floor;
  if (const std::string why = start_floor(floor, count); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  constexpr int kRounds = 5;
  std::vector<std::vector<double>> above(rigs.size());
  std::vector<double> least_constant(rigs.size(), 100.0);
  double wall = 0.0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t k = 0; k < rigs.size(); ++k) {
        const Round base = run_round(floor);
        const Round r = run_round(*rigs[k]);
        above[k].push_back(r.core_pct() - base.core_pct());
        least_constant[k] = std::min(least_constant[k], constant_pct(r, count));
        wall += r.wall_ns * 1e-9;
      }
    }
    state.SetIterationTime(wall);
  }
  for (std::size_t k = 0; k < rigs.size(); ++k) {
    const std::string name = goals[k].name;
    state.counters[name + "_pct"] = median(above[k]);
    if (goals[k].sound >= kApplied) state.counters[name + "_constant_pct"] = least_constant[k];
    if (k == 0) continue;
    // Each round's sound against the starter's round next to it.
    std::vector<double> ratio;
    for (std::size_t r = 0; r < above[k].size(); ++r) ratio.push_back(above[0][r] > 0.0 ? above[k][r] / above[0][r] : 0.0);
    state.counters[name + "_ratio"] = median(ratio);
  }
}
BENCHMARK(BM_IdleGoals)->ArgNames({"instances"})->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SilentInstances)
    ->ArgNames({"sound", "instances"})
    ->Args({kStarter, 1})
    ->Args({kStarter, 16})
    ->Args({kSoulPad, 1})
    ->Args({kSoulPad, 16})
    ->Args({kNineInTurn, 16})
    ->Args({kFirstAlone + 0, 1})
    ->Args({kFirstAlone + 1, 1})
    ->Args({kFirstAlone + 2, 1})
    ->Args({kFirstAlone + 3, 1})
    ->Args({kFirstAlone + 4, 1})
    ->Args({kFirstAlone + 5, 1})
    ->Args({kFirstAlone + 6, 1})
    ->Args({kFirstAlone + 7, 1})
    ->Args({kFirstAlone + 8, 1})
    ->Args({kApplied + kSoulPad, 1})
    ->Args({kApplied + kSoulPad, 16})
    ->Args({kApplied + kNineInTurn, 16})
    ->Args({kApplied + kFirstAlone + 0, 1})
    ->Args({kApplied + kFirstAlone + 1, 1})
    ->Args({kApplied + kFirstAlone + 2, 1})
    ->Args({kApplied + kFirstAlone + 3, 1})
    ->Args({kApplied + kFirstAlone + 4, 1})
    ->Args({kApplied + kFirstAlone + 5, 1})
    ->Args({kApplied + kFirstAlone + 6, 1})
    ->Args({kApplied + kFirstAlone + 7, 1})
    ->Args({kApplied + kFirstAlone + 8, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
