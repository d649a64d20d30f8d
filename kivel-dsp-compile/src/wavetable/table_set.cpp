// Band-limited table sets made from frames, shared process-wide.
//
// A set is about 0.65 MB, and every voice the voice bank compiles asks for the same frames
// again, so sets are cached by their samples. The cache holds them weakly, and the most recently
// used ones strongly as well, up to kWarmBytes: so a set outlives the engines that used it, and
// the next compile of the same sound (a check, an apply after an edit) finds it instead of
// rendering it again. A set past the bound dies with its last oscillator, and its entry is
// dropped at the next insertion. Only compiling threads take the locks; the audio thread only
// reads finished sets and never frees one (engines are freed on the reaper thread).
//
// A build makes its frames in parallel on the compiling thread and helpers it starts, which
// inherit that thread's scheduling (the host's or the bridge's, never an idle class), and it
// checks between frames whether it should stop.
#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <sched.h>

#include "kivel/dsp_compile/wavetable_osc.hpp"
#include "kivel/dsp_ir/osc_source.hpp"
#include "kivel/wavetable/recipe.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

namespace {

struct Entry {
  std::vector<float> samples;
  an::Wavetable::Level level;
  std::weak_ptr<const an::Wavetable> set;
};

struct Cache {
  std::mutex lock;
  std::unordered_multimap<std::uint64_t, Entry> entries;
};

Cache& cache() {
  static Cache c;
  return c;
}

// The strong references: least recently used at the back, evicted first.
constexpr std::size_t kSetBytes =
    an::Wavetable::kTableCount * (an::Wavetable::kTableSize + 1) * sizeof(float);
constexpr std::size_t kWarmBytes = std::size_t{64} << 20;
constexpr std::size_t kWarmSets = kWarmBytes / kSetBytes;

struct Warm {
  std::mutex lock;
  std::list<TableSet> order;
  std::unordered_map<const an::Wavetable*, std::list<TableSet>::iterator> where;
};

Warm& warm() {
  static Warm w;
  return w;
}

// Marks sets as just used. The evicted references are released after the lock is let go.
void keep_warm(std::span<const TableSet> sets) {
  std::list<TableSet> evicted;
  {
    Warm& w = warm();
    std::lock_guard guard(w.lock);
    for (const TableSet& set : sets) {
      if (!set) continue;
      if (auto it = w.where.find(set.get()); it != w.where.end()) {
        w.order.splice(w.order.begin(), w.order, it->second);
        continue;
      }
      w.order.push_front(set);
      w.where.emplace(set.get(), w.order.begin());
    }
    while (w.order.size() > kWarmSets) {
      w.where.erase(w.order.back().get());
      evicted.splice(evicted.begin(), w.order, std::prev(w.order.end()));
    }
  }
}

std::uint64_t key_of(std::span<const float> cycle, an::Wavetable::Level level) {
  // FNV-1a over the sample bits; a hit is confirmed by comparing the samples.
  std::uint64_t h = 0xcbf29ce484222325ULL ^ static_cast<std::uint64_t>(level);
  for (float v : cycle) {
    h ^= std::bit_cast<std::uint32_t>(v);
    h *= 0x100000001b3ULL;
  }
  return h ^ cycle.size();
}

bool same_samples(const std::vector<float>& a, std::span<const float> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

TableSet silent_set() {
  static const TableSet s = [] {
    const std::vector<float> zeros(kFramePoints, 0.0f);
    auto t = an::Wavetable::from_cycle(zeros);
    return t ? *t : an::Wavetable::from_partials([](std::size_t) { return std::complex<double>(0.0); });
  }();
  return s;
}

// ---- stopping builds ----

// StopTableBuilds alive in the process.
std::atomic<int> library_stops{0};

// Woken whenever a stop is asked, for TableFrame::wait_for_stop.
struct StopSignal {
  std::mutex lock;
  std::condition_variable asked;
};

StopSignal& stop_signal() {
  static StopSignal s;
  return s;
}

void signal_stop() {
  StopSignal& s = stop_signal();
  { std::lock_guard guard(s.lock); }  // a waiter between its check and its wait gets the notice
  s.asked.notify_all();
}

bool build_stop_asked(const TableBuildStop* stop) {
  return library_stops.load(std::memory_order_acquire) > 0 || (stop != nullptr && stop->stopped());
}

std::atomic<TableFrameHook> frame_hook{nullptr};

thread_local const TableBuildScope* innermost_scope = nullptr;

// Runs task(0) .. task(n - 1) on up to kWorkers threads, this one among them, and returns when
// all are done; the threads end with the call. No more threads than the CPUs this process may
// run on: more would only take turns on them, each holding a frame half made when a stop comes.
// An exception a task throws is thrown here.
constexpr std::size_t kWorkers = 8;

std::size_t usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

template <class Task>
void run_parallel(std::size_t n, const Task& task) {
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) {
      try {
        task(i);
      } catch (...) {
        std::lock_guard guard(failure_lock);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  const std::size_t helpers = n > 0 ? std::min({n, usable_cpus(), kWorkers}) - 1 : 0;
  std::vector<std::jthread> threads;
  threads.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: the ones there are take the rest
    }
  }
  work();
  threads.clear();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

// What one build watches between its frames, on every thread that makes them: the library's
// stop and the stop of the scope the build began under. Once stopped it stays stopped.
struct TableBuildWatch {
  std::shared_ptr<const TableBuildStop> stop = innermost_scope ? innermost_scope->stop_ : nullptr;
  std::atomic<bool> stopped{false};

  // At a frame boundary: whether the frame is to be made.
  bool begin(std::size_t index) {
    if (stopped.load(std::memory_order_relaxed)) return false;
    if (const TableFrameHook hook = frame_hook.load(std::memory_order_acquire)) hook(TableFrame(index, false, stop.get()));
    if (build_stop_asked(stop.get())) {
      stopped.store(true, std::memory_order_relaxed);
      return false;
    }
    return true;
  }
  void made(std::size_t index) const {
    if (const TableFrameHook hook = frame_hook.load(std::memory_order_acquire)) hook(TableFrame(index, true, stop.get()));
  }
};

namespace {

// The cached set of these samples, if one is alive (marked just used).
TableSet find_cached(std::uint64_t key, std::span<const float> cycle, an::Wavetable::Level level) {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  auto [first, last] = c.entries.equal_range(key);
  for (auto it = first; it != last; ++it) {
    if (it->second.level != level || !same_samples(it->second.samples, cycle)) continue;
    if (auto set = it->second.set.lock()) {
      keep_warm(std::span(&set, 1));
      return set;
    }
  }
  return nullptr;
}

// The sets of `cycles`, one each in order: cached ones found, the others built in parallel (a
// set costs a forward and 40 inverse transforms and 0.65 MB of fresh memory; a sound's first
// build makes dozens) and cached. Equal cycles of one call are built once. None when `watch`
// stopped the build; nothing of it is cached then.
std::optional<std::vector<TableSet>> shared_table_sets(std::span<const std::span<const float>> cycles,
                                                       an::Wavetable::Level level, TableBuildWatch* watch) {
  const std::size_t n = cycles.size();
  std::vector<TableSet> sets(n);
  std::vector<std::uint64_t> keys(n);
  std::vector<std::size_t> missing;     // indices of the cycles to build
  std::vector<std::size_t> same_as(n);  // for each cycle, the index whose set it takes
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = key_of(cycles[i], level);
    same_as[i] = i;
    if ((sets[i] = find_cached(keys[i], cycles[i], level))) continue;
    for (std::size_t j : missing) {
      if (keys[j] == keys[i] && std::ranges::equal(cycles[j], cycles[i])) {
        same_as[i] = j;
        break;
      }
    }
    if (same_as[i] == i) missing.push_back(i);
  }
  if (missing.empty()) return sets;
  // The silent set is made only when a cycle fails (it costs as much as any other).
  std::vector<char> failed(missing.size(), 0);
  run_parallel(missing.size(), [&](std::size_t m) {
    if (watch != nullptr && !watch->begin(m)) return;
    const std::size_t i = missing[m];
    auto built = an::Wavetable::from_cycle(cycles[i], level);
    if (built) sets[i] = std::move(*built);
    else failed[m] = 1;
    if (watch != nullptr) watch->made(m);
  });
  if (watch != nullptr && watch->stopped.load(std::memory_order_relaxed)) return std::nullopt;
  for (std::size_t m = 0; m < missing.size(); ++m)
    if (failed[m]) sets[missing[m]] = silent_set();
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  std::erase_if(c.entries, [](const auto& kv) { return kv.second.set.expired(); });
  for (std::size_t m = 0; m < missing.size(); ++m) {
    const std::size_t i = missing[m];
    if (failed[m]) continue;
    c.entries.emplace(keys[i], Entry{std::vector<float>(cycles[i].begin(), cycles[i].end()), level, sets[i]});
  }
  for (std::size_t i = 0; i < n; ++i) sets[i] = sets[same_as[i]];
  keep_warm(sets);
  return sets;
}

}  // namespace

// One set is a single frame: nothing to stop between.
TableSet shared_table_set(std::span<const float> cycle, an::Wavetable::Level level) {
  return shared_table_sets(std::span(&cycle, 1), level, nullptr)->front();
}

std::size_t live_table_sets() {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  std::size_t n = 0;
  for (const auto& kv : c.entries) n += kv.second.set.expired() ? 0 : 1;
  return n;
}

namespace {

std::optional<std::vector<TableSet>> frames_to_tables(std::span<const std::span<const float>> frames,
                                                      TableBuildWatch& watch) {
  std::vector<std::vector<float>> resampled(frames.size());
  std::vector<std::span<const float>> cycles(frames.begin(), frames.end());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    bool finite = true;
    for (float v : frames[i]) finite = finite && std::isfinite(v);
    if (frames[i].size() == kFramePoints && finite) continue;
    resampled[i] = dsp_ir::resample_cycle(frames[i], kFramePoints);
    // A point that is not a number (a formula's pole) becomes silence rather than silencing
    // the whole frame.
    for (float& v : resampled[i]) v = std::isfinite(v) ? v : 0.0f;
    cycles[i] = resampled[i];
  }
  return shared_table_sets(cycles, an::Wavetable::Level::PeakOne, &watch);
}

std::unexpected<TableBuildError> stopped_build() { return std::unexpected(TableBuildError{}); }

}  // namespace

std::string TableBuildError::message() const {
  return kind == Kind::Recipe ? recipe.message() : "the table build was stopped: what would play it is closing";
}

std::expected<std::vector<TableSet>, TableBuildError> frames_to_tables(std::span<const std::span<const float>> frames) {
  TableBuildWatch watch;
  auto sets = frames_to_tables(frames, watch);
  if (!sets) return stopped_build();
  return std::move(*sets);
}

namespace {

// Rendering a recipe's frames costs several times more than finding their sets, so the sets of
// a recipe are remembered too, as long as every one of them is alive.
struct RecipeEntry {
  wavetable::Recipe recipe;
  std::size_t frames;
  std::vector<std::weak_ptr<const an::Wavetable>> sets;
};

struct RecipeCache {
  std::mutex lock;
  std::vector<RecipeEntry> entries;
};

RecipeCache& recipe_cache() {
  static RecipeCache c;
  return c;
}

bool expired(const RecipeEntry& e) {
  for (const auto& w : e.sets)
    if (w.expired()) return true;
  return false;
}

// The sets of a recipe once every one is alive, marked just used; empty otherwise.
std::vector<TableSet> cached_recipe_sets(RecipeCache& c, const wavetable::Recipe& recipe, std::size_t frames) {
  for (const RecipeEntry& e : c.entries) {
    if (e.frames != frames || !(e.recipe == recipe)) continue;
    std::vector<TableSet> sets;
    sets.reserve(e.sets.size());
    for (const auto& w : e.sets)
      if (auto set = w.lock()) sets.push_back(std::move(set));
    if (sets.size() == e.sets.size()) {
      keep_warm(sets);
      return sets;
    }
  }
  return {};
}

// Renders and level-matches the `count` frames in parallel (task 0 makes the transforms' plans
// meanwhile), then makes their sets.
std::expected<std::vector<TableSet>, TableBuildError> render_recipe_sets(const wavetable::Recipe& recipe,
                                                                        std::size_t count) {
  TableBuildWatch watch;
  std::vector<std::expected<std::vector<float>, wavetable::RecipeError>> rendered(count);
  run_parallel(count + 1, [&](std::size_t task) {
    if (task == 0) return an::Wavetable::make_plans(kFramePoints);
    if (!watch.begin(task - 1)) return;
    auto& frame = rendered[task - 1];
    frame = recipe.render_frame(task - 1, count);
    if (frame) wavetable::level_match_cycle(*frame);
    watch.made(task - 1);
  });
  if (watch.stopped.load(std::memory_order_relaxed)) return stopped_build();
  std::vector<std::span<const float>> views;
  views.reserve(rendered.size());
  for (auto& frame : rendered) {
    if (!frame) return std::unexpected(TableBuildError{TableBuildError::Kind::Recipe, std::move(frame.error())});
    views.emplace_back(*frame);
  }
  auto sets = frames_to_tables(views, watch);
  if (!sets) return stopped_build();
  return std::move(*sets);
}

void remember_recipe(const wavetable::Recipe& recipe, std::size_t frames, const std::vector<TableSet>& sets) {
  RecipeCache& c = recipe_cache();
  std::lock_guard guard(c.lock);
  std::erase_if(c.entries, expired);
  c.entries.push_back(RecipeEntry{recipe, frames, std::vector<std::weak_ptr<const an::Wavetable>>(sets.begin(), sets.end())});
}

}  // namespace

std::expected<std::vector<TableSet>, TableBuildError> recipe_table_sets(const wavetable::Recipe& recipe,
                                                                       std::size_t frames) {
  {
    RecipeCache& c = recipe_cache();
    std::lock_guard guard(c.lock);
    if (auto sets = cached_recipe_sets(c, recipe, frames); !sets.empty()) return sets;
  }
  auto sets = render_recipe_sets(recipe, wavetable::Recipe::frame_count(frames));
  if (sets) remember_recipe(recipe, frames, *sets);
  return sets;
}

// ---- stopping builds ----

void TableBuildStop::stop() {
  stopped_.store(true, std::memory_order_release);
  signal_stop();
}

TableBuildScope::TableBuildScope(std::shared_ptr<const TableBuildStop> stop)
    : stop_(std::move(stop)), outer_(innermost_scope) {
  innermost_scope = this;
}

TableBuildScope::~TableBuildScope() { innermost_scope = outer_; }

StopTableBuilds::StopTableBuilds() {
  library_stops.fetch_add(1, std::memory_order_acq_rel);
  signal_stop();
}

StopTableBuilds::~StopTableBuilds() { library_stops.fetch_sub(1, std::memory_order_acq_rel); }

bool TableFrame::stop_asked() const { return build_stop_asked(stop_); }

void TableFrame::wait_for_stop() const {
  StopSignal& s = stop_signal();
  std::unique_lock guard(s.lock);
  s.asked.wait(guard, [&] { return stop_asked(); });
}

void set_table_frame_hook(TableFrameHook hook) { frame_hook.store(hook, std::memory_order_release); }

}  // namespace kivel::dsp_compile
