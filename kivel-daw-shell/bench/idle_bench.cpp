// What silent instances of the built kivel_daw_shell.clap cost, run through its CLAP entry in the
// project's test host with the plug-in's own timers in place: 1 or 16 instances, no notes and
// silent inputs, processed in turn on one audio thread paced in real time (256-frame blocks at
// 48 kHz), while the main thread fires every instance's timers and main-thread callbacks at
// 100 Hz as a DAW's event loop does. One repetition is a round of 2 s after 0.5 s of warm-up.
// KIVEL_IDLE_BENCH_CLAP=<path> measures another build of the library instead.
//
// Counters, in per cent of one core over the round: process_pct (thread CPU time inside the
// process calls), threads_pct (CPU of the threads the library started, named kivel-*), main_pct
// (the main thread's time inside the plug-in's timer and main-thread callbacks), core_pct
// (their sum); us_per_block, the process time of one block of every instance; wakes_per_s, the
// most wakes (voluntary context switches) of any one library thread per second.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kivel/clap/abi.hpp"
#include "kivel/clap/test_host.hpp"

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

std::int64_t own_cpu_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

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

struct Buffers {
  std::vector<float> in_l = std::vector<float>(kBlock, 0.0f), in_r = std::vector<float>(kBlock, 0.0f);
  std::vector<float> out_l = std::vector<float>(kBlock, 0.0f), out_r = std::vector<float>(kBlock, 0.0f);
  float* in_ptrs[2] = {in_l.data(), in_r.data()};
  float* out_ptrs[2] = {out_l.data(), out_r.data()};
  clap::ClapAudioBuffer in{in_ptrs, nullptr, 2, 0, 0};
  clap::ClapAudioBuffer out{out_ptrs, nullptr, 2, 0, 0};
  clap::ClapProcess process{};
};

void BM_SilentInstances(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  // KIVEL_IDLE_BENCH_CLAP names another build of the library (an earlier one, to compare).
  const char* other = std::getenv("KIVEL_IDLE_BENCH_CLAP");
  auto host = clap::TestHost::load(other != nullptr && *other != '\0' ? other : KIVEL_DAW_SHELL_CLAP);
  if (!host || (*host)->plugin_count() == 0) {
    state.SkipWithError("cannot load the plug-in library");
    return;
  }
  const std::string id = (*host)->descriptor(0)->id;
  std::vector<std::unique_ptr<clap::TestInstance>> instances;
  for (std::size_t i = 0; i < count; ++i) {
    auto made = (*host)->create(id);
    if (!made || !(*made)->activate(kRate, 1, kBlock) || !(*made)->start_processing()) {
      state.SkipWithError("cannot start an instance");
      return;
    }
    instances.push_back(std::move(*made));
  }
  clap::EventList no_events;
  clap::ClapOutputEvents out_events{nullptr,
                                    [](const clap::ClapOutputEvents*, const clap::ClapEventHeader*) { return true; }};
  std::vector<Buffers> buffers(count);
  for (Buffers& b : buffers) {
    b.process.frames_count = kBlock;
    b.process.audio_inputs = &b.in;
    b.process.audio_inputs_count = 1;
    b.process.audio_outputs = &b.out;
    b.process.audio_outputs_count = 1;
    b.process.in_events = no_events.input();
    b.process.out_events = &out_events;
  }

  for (auto _ : state) {
    std::atomic<bool> measuring{false};
    std::atomic<bool> done{false};
    std::atomic<std::int64_t> process_ns{0};
    std::atomic<std::int64_t> blocks_done{0};
    std::thread audio([&] {
      for (auto& inst : instances) inst->host().set_audio_thread(std::this_thread::get_id());
      using Clock = std::chrono::steady_clock;
      const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * kBlock / kRate));
      auto next = Clock::now();
      std::int64_t steady = 0;
      std::int64_t spent = 0;
      while (!done.load(std::memory_order_acquire)) {
        const bool counted = measuring.load(std::memory_order_acquire);
        const std::int64_t before = own_cpu_ns();
        for (std::size_t i = 0; i < count; ++i) {
          buffers[i].process.steady_time = steady;
          instances[i]->clap()->process(instances[i]->clap(), &buffers[i].process);
        }
        if (counted) {
          spent += own_cpu_ns() - before;
          blocks_done.fetch_add(1, std::memory_order_relaxed);
        }
        steady += kBlock;
        next += period;
        std::this_thread::sleep_until(next);
      }
      process_ns.store(spent);
    });

    using Clock = std::chrono::steady_clock;
    // Only the time inside the plug-in's timer and main-thread callbacks counts, not the
    // host's own bookkeeping around them.
    std::int64_t main_ns = 0;
    const auto main_loop = [&](std::chrono::milliseconds length, bool counted) {
      const auto end = Clock::now() + length;
      auto next = Clock::now();
      while (Clock::now() < end) {
        next += kMainLoopPeriod;
        std::this_thread::sleep_until(next);
        for (auto& inst : instances) {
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
    measuring.store(true, std::memory_order_release);
    main_loop(kRound, true);
    measuring.store(false, std::memory_order_release);
    const double wall_ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wall_before).count());
    const auto threads_after = library_threads();
    done.store(true, std::memory_order_release);
    audio.join();

    std::int64_t threads_ns = 0;
    double most_wakes = 0.0;
    for (const auto& [tid, after] : threads_after) {
      const auto before = threads_before.find(tid);
      const std::int64_t cpu0 = before == threads_before.end() ? 0 : before->second.cpu_ns;
      const std::int64_t wakes0 = before == threads_before.end() ? 0 : before->second.wakes;
      threads_ns += after.cpu_ns - cpu0;
      most_wakes = std::max(most_wakes, static_cast<double>(after.wakes - wakes0) / (wall_ns * 1e-9));
    }
    const auto pct = [wall_ns](std::int64_t ns) { return 100.0 * static_cast<double>(ns) / wall_ns; };
    const std::int64_t spent = process_ns.load();
    state.SetIterationTime(wall_ns * 1e-9);
    state.counters["process_pct"] = pct(spent);
    state.counters["threads_pct"] = pct(threads_ns);
    state.counters["main_pct"] = pct(main_ns);
    state.counters["core_pct"] = pct(spent + threads_ns + main_ns);
    state.counters["wakes_per_s"] = most_wakes;
    state.counters["us_per_block"] = 1e-3 * static_cast<double>(spent) / static_cast<double>(std::max<std::int64_t>(blocks_done.load(), 1));
  }
  for (auto& inst : instances) inst->destroy();
}
BENCHMARK(BM_SilentInstances)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
