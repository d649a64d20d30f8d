#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "kivel/observability/telemetry.hpp"

using namespace kivel::observability;
using namespace std::chrono_literals;

namespace {

// 96 frames at 48 kHz: a 2 ms deadline.
constexpr std::uint32_t kFrames = 96;
constexpr double kRate = 48000.0;

void blocks(TelemetryCell& cell, int n, std::uint64_t ns, float peak = 0.5f, std::uint32_t voices = 1) {
  for (int i = 0; i < n; ++i) cell.record_block(ns, kFrames, kRate, peak, 0.0f, voices);
}

struct Recorder {
  std::vector<LogRecord> lines;
  LogSink sink() {
    return [this](const LogRecord& r) { lines.push_back(r); };
  }
  int count(std::string_view message_start) const {
    int n = 0;
    for (const auto& l : lines) n += l.message.starts_with(message_start) ? 1 : 0;
    return n;
  }
};

const TelemetryTime t0 = TelemetryTime{} + 1h;

}  // namespace

TEST(Telemetry, LoadLevelsAndTheOverloadWarning) {
  TelemetryRegistry reg;
  Recorder rec;
  TelemetryWatcher watcher(reg, rec.sink());
  auto a = reg.register_instance("a", "synth");
  blocks(*a.cell(), 100, 1'000'000);
  watcher.cycle(t0, true);
  auto snap = reg.lookup("a", t0, true);
  ASSERT_TRUE(snap && snap->latest);
  EXPECT_FLOAT_EQ(snap->latest->cpu_pct, 50.0f);
  EXPECT_FLOAT_EQ(snap->latest->deadline_ms, 2.0f);
  EXPECT_FLOAT_EQ(snap->latest->max_block_ms, 1.0f);
  EXPECT_EQ(snap->latest->xruns, 0u);
  ASSERT_EQ(rec.count("audio"), 1);
  EXPECT_EQ(rec.count("audio OVERLOADED"), 0);
  const auto& f = rec.lines[0].fields;
  EXPECT_EQ(rec.lines[0].target, "telemetry");
  EXPECT_EQ(f[3], LogField("peak", "0.500"));
  EXPECT_EQ(f[4], LogField("dc", "0.00000"));
  EXPECT_EQ(f[5], LogField("cpu_pct", "50.0"));

  blocks(*a.cell(), 100, 1'700'000);
  watcher.cycle(t0 + 2s, true);
  EXPECT_EQ(rec.count("audio OVERLOADED \xE2\x80\x94 likely glitching"), 1);
  EXPECT_EQ(rec.lines.back().level, Level::warn);
  EXPECT_EQ(rec.lines.back().fields[1], LogField("cpu_pct", "85.0"));
}

TEST(Telemetry, OverrunsAndAnUnknownRate) {
  TelemetryCell cell;
  cell.record_block(3'000'000, kFrames, kRate, -0.25f, -0.125f, 4);
  cell.record_block(1'000'000, kFrames, kRate, 0.1f, 0.0f, 3);
  EXPECT_EQ(cell.xruns.load(), 1u);
  EXPECT_EQ(cell.max_block_ns.load(), 3'000'000u);
  EXPECT_EQ(std::bit_cast<float>(cell.peak.load()), 0.25f);
  EXPECT_EQ(std::bit_cast<float>(cell.dc.load()), 0.125f);
  EXPECT_EQ(cell.voices.load(), 3u);

  TelemetryRegistry reg;
  auto h = reg.register_instance("x", "synth");
  h.cell()->record_block(5'000'000, kFrames, 0.0, 0.0f, 0.0f, 0);
  h.cell()->record_block(5'000'000, kFrames, std::nan(""), 0.0f, 0.0f, 0);
  (void)reg.tick(t0);
  auto snap = reg.lookup("x", t0, true);
  EXPECT_EQ(snap->latest->cpu_pct, 0.0f);
  EXPECT_EQ(snap->latest->xruns, 0u);
  EXPECT_EQ(block_deadline_ns(std::numeric_limits<std::uint32_t>::max(), 1e-300),
            std::numeric_limits<std::uint64_t>::max());
}

TEST(Telemetry, HistoryKeepsFifteenAndAnEmptyIntervalAddsNothing) {
  TelemetryRegistry reg;
  auto h = reg.register_instance("a", "synth");
  for (int i = 0; i < 20; ++i) {
    // Reading i has i overruns.
    for (int k = 0; k < i; ++k) h.cell()->record_block(3'000'000, kFrames, kRate, 0, 0, 0);
    h.cell()->record_block(100, kFrames, kRate, 0, 0, 0);
    (void)reg.tick(t0 + i * 2s);
  }
  auto snap = reg.lookup("a", t0 + 38s, true);
  ASSERT_EQ(snap->history.size(), 15u);
  EXPECT_EQ(snap->history.front().xruns, 5u);
  EXPECT_EQ(snap->recent_xruns, 5u + 6 + 7 + 8 + 9 + 10 + 11 + 12 + 13 + 14 + 15 + 16 + 17 + 18 + 19);
  EXPECT_GT(snap->max_cpu_pct, 100.0f);

  // No blocks: no reading, and `last_tick` stays at the last one.
  EXPECT_TRUE(reg.tick(t0 + 40s).empty());
  EXPECT_EQ(reg.lookup("a", t0 + 42s, true)->history.size(), 15u);
  EXPECT_TRUE(reg.lookup("a", t0 + 42s, true)->active);
  EXPECT_FALSE(reg.lookup("a", t0 + 44s, true)->active);
}

TEST(Telemetry, ActiveForFiveWholeSecondsAfterTheLastReading) {
  TelemetryRegistry reg;
  auto h = reg.register_instance("a", "synth");
  EXPECT_FALSE(reg.lookup("a", t0, true)->active);
  EXPECT_FALSE(reg.lookup("a", t0, true)->latest);
  blocks(*h.cell(), 1, 1000);
  (void)reg.tick(t0);
  EXPECT_TRUE(reg.lookup("a", t0 + 4s + 900ms, true)->active);
  EXPECT_FALSE(reg.lookup("a", t0 + 5s, true)->active);
  EXPECT_FALSE(reg.lookup("a", t0 + 6s, true)->active);
  EXPECT_FALSE(reg.lookup("a", t0, false)->logging_on);
  EXPECT_FALSE(reg.lookup("nobody", t0, true));
}

TEST(Telemetry, SwitchOffKeepsReadingsButWritesNoLines) {
  TelemetryRegistry reg;
  Recorder rec;
  TelemetryWatcher watcher(reg, rec.sink());
  auto h = reg.register_instance("a", "synth");
  blocks(*h.cell(), 10, 1'900'000);
  watcher.cycle(t0, false);
  blocks(*h.cell(), 10, 1'900'000);
  watcher.cycle(t0 + 2s, false);
  EXPECT_TRUE(rec.lines.empty());
  EXPECT_EQ(reg.lookup("a", t0 + 2s, false)->history.size(), 2u);
  blocks(*h.cell(), 10, 1'900'000);
  watcher.cycle(t0 + 4s, true);
  EXPECT_EQ(rec.count("audio"), 2);  // the line and its warning
}

TEST(Telemetry, EngineResetsAreLoggedOnceWhateverTheSwitch) {
  TelemetryRegistry reg;
  Recorder rec;
  TelemetryWatcher watcher(reg, rec.sink());
  auto h = reg.register_instance("a", "synth");
  blocks(*h.cell(), 10, 100'000);
  h.cell()->engine_resets.fetch_add(2);
  watcher.cycle(t0, false);
  ASSERT_EQ(rec.count("engine reset after non-finite output"), 1);
  EXPECT_EQ(rec.lines.back().level, Level::warn);
  EXPECT_EQ(rec.lines.back().fields[2], LogField("resets", std::uint64_t{2}));
  blocks(*h.cell(), 10, 100'000);
  watcher.cycle(t0 + 2s, true);
  EXPECT_EQ(rec.count("engine reset after non-finite output"), 1);
}

TEST(Telemetry, ASteadyInstanceLogsEveryThirtySecondsAndAnOverrunAtOnce) {
  TelemetryRegistry reg;
  Recorder rec;
  TelemetryWatcher watcher(reg, rec.sink());
  auto h = reg.register_instance("a", "synth");
  auto cycle_at = [&](std::chrono::seconds at, std::uint64_t ns = 500'000) {
    blocks(*h.cell(), 10, ns);
    watcher.cycle(t0 + at, true);
  };
  for (int s = 0; s < 30; s += 2) cycle_at(std::chrono::seconds(s));
  EXPECT_EQ(rec.count("audio"), 1);
  cycle_at(30s);
  EXPECT_EQ(rec.count("audio"), 2);
  cycle_at(32s, 3'000'000);  // overruns
  EXPECT_EQ(rec.count("audio"), 4);
  EXPECT_EQ(rec.count("audio OVERLOADED"), 1);
  // A change of voices gives a line at once too.
  blocks(*h.cell(), 10, 500'000, 0.5f, 2);
  watcher.cycle(t0 + 34s, true);
  EXPECT_EQ(rec.count("audio"), 5);
  // An instance missing from a cycle is forgotten: its next reading logs at once.
  watcher.cycle(t0 + 36s, true);
  cycle_at(38s);
  EXPECT_EQ(rec.count("audio"), 6);
}

TEST(Telemetry, DuplicateNamesLookupFirstDropRemovesBoth) {
  TelemetryRegistry reg;
  auto first = reg.register_instance("dup", "synth");
  auto second = reg.register_instance("dup", "probe");
  auto other = reg.register_instance("other", "synth");
  EXPECT_EQ(reg.lookup("dup", t0, true)->kind, "synth");
  { auto gone = std::move(second); }
  EXPECT_EQ(reg.size(), 1u);
  EXPECT_FALSE(reg.lookup("dup", t0, true));
  EXPECT_TRUE(reg.lookup("other", t0, true));
  // The remaining handle's cell still works; dropping it again removes nothing else.
  blocks(*first.cell(), 1, 10);
  first = TelemetryHandle();
  EXPECT_EQ(reg.size(), 1u);
}

TEST(Telemetry, TheWatcherThreadRunsOnInjectedTimeAndStops) {
  TelemetryRegistry reg;
  auto h = reg.register_instance("a", "synth");
  std::atomic<int> cycles{0};
  std::mutex m;
  std::vector<LogRecord> lines;
  TelemetryWatcherThread thread;
  WatcherOptions opts;
  opts.clock = [&] { return t0 + cycles.load() * 2s; };
  opts.sleep = [&](std::stop_token stop) {
    std::this_thread::sleep_for(1ms);
    ++cycles;
    return !stop.stop_requested();
  };
  opts.diagnostics = [] { return true; };
  opts.sink = [&](const LogRecord& r) {
    std::lock_guard l(m);
    lines.push_back(r);
  };
  ASSERT_TRUE(thread.start(reg, opts));
  EXPECT_TRUE(thread.start(reg, opts));  // already running
  blocks(*h.cell(), 5, 1000);
  while (reg.lookup("a", t0, true)->history.empty()) std::this_thread::sleep_for(1ms);
  thread.stop();
  EXPECT_FALSE(thread.running());
  std::lock_guard l(m);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].message, "audio");

  // The real sleep is woken by a stop rather than waited out.
  TelemetryWatcherThread real;
  ASSERT_TRUE(real.start(reg));
  real.stop();
  EXPECT_FALSE(real.running());
}
