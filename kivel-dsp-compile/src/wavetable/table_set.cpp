// Band-limited table sets made from frames, shared process-wide.
//
// A set is about 0.65 MB, and every voice the voice bank compiles asks for the same frames
// again, so sets are cached by their samples. The cache holds them weakly, and the most recently
// used ones strongly as well, up to kWarmBytes: so a set outlives the engines that used it, and
// the next compile of the same sound (a check, an apply after an edit) finds it instead of
// rendering it again. A set past the bound dies with its last oscillator, and its entry is
// dropped at the next insertion. Only compiling threads take the locks; the audio thread only
// reads finished sets and never frees one (engines are freed on the reaper thread).
#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <deque>
#include <functional>
#include <cmath>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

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

// Runs task(0) .. task(n - 1) on up to kWorkers threads, this one among them, and returns when
// all are done; the threads end with the call. An exception a task throws is thrown here.
constexpr std::size_t kWorkers = 8;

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
  const std::size_t hardware = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min({n, hardware, kWorkers}) - (n > 0 ? 1 : 0);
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
// build makes dozens) and cached. Equal cycles of one call are built once.
std::vector<TableSet> shared_table_sets(std::span<const std::span<const float>> cycles, an::Wavetable::Level level) {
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
    const std::size_t i = missing[m];
    auto built = an::Wavetable::from_cycle(cycles[i], level);
    if (built) sets[i] = std::move(*built);
    else failed[m] = 1;
  });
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

TableSet shared_table_set(std::span<const float> cycle, an::Wavetable::Level level) {
  return shared_table_sets(std::span(&cycle, 1), level).front();
}

std::size_t live_table_sets() {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  std::size_t n = 0;
  for (const auto& kv : c.entries) n += kv.second.set.expired() ? 0 : 1;
  return n;
}

std::vector<TableSet> frames_to_tables(std::span<const std::span<const float>> frames) {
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
  return shared_table_sets(cycles, an::Wavetable::Level::PeakOne);
}

namespace {

// Rendering a recipe's frames costs several times more than finding their sets, so the sets of
// a recipe are remembered too, as long as every one of them is alive.
struct RecipeEntry {
  wavetable::Recipe recipe;
  std::size_t frames;
  std::vector<std::weak_ptr<const an::Wavetable>> sets;
};

// A process-wide list of entries under its lock.
template <class E>
struct LockedList {
  std::mutex lock;
  std::vector<E> entries;
};

template <class E>
LockedList<E>& list_of() {
  static LockedList<E> l;
  return l;
}

using RecipeCache = LockedList<RecipeEntry>;
RecipeCache& recipe_cache() { return list_of<RecipeEntry>(); }

bool expired(const RecipeEntry& e) {
  for (const auto& w : e.sets)
    if (w.expired()) return true;
  return false;
}

}  // namespace

namespace {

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

// Renders and level-matches the frames `which` of `count` (task 0 makes the transforms' plans
// meanwhile), in parallel; their sets, in that order.
std::expected<std::vector<TableSet>, wavetable::RecipeError> render_recipe_sets(const wavetable::Recipe& recipe,
                                                                               std::size_t count,
                                                                               std::span<const std::size_t> which) {
  std::vector<std::expected<std::vector<float>, wavetable::RecipeError>> rendered(which.size());
  run_parallel(which.size() + 1, [&](std::size_t task) {
    if (task == 0) return an::Wavetable::make_plans(kFramePoints);
    auto& frame = rendered[task - 1];
    frame = recipe.render_frame(which[task - 1], count);
    if (frame) wavetable::level_match_cycle(*frame);
  });
  std::vector<std::span<const float>> views;
  views.reserve(rendered.size());
  for (auto& frame : rendered) {
    if (!frame) return std::unexpected(std::move(frame.error()));
    views.emplace_back(*frame);
  }
  return frames_to_tables(views);
}

void remember_recipe(const wavetable::Recipe& recipe, std::size_t frames, const std::vector<TableSet>& sets) {
  RecipeCache& c = recipe_cache();
  std::lock_guard guard(c.lock);
  std::erase_if(c.entries, expired);
  c.entries.push_back(RecipeEntry{recipe, frames, std::vector<std::weak_ptr<const an::Wavetable>>(sets.begin(), sets.end())});
}

std::expected<std::vector<TableSet>, wavetable::RecipeError> all_recipe_sets(const wavetable::Recipe& recipe,
                                                                            std::size_t frames) {
  const std::size_t count = wavetable::Recipe::frame_count(frames);
  std::vector<std::size_t> every(count);
  for (std::size_t j = 0; j < count; ++j) every[j] = j;
  auto sets = render_recipe_sets(recipe, count, every);
  if (sets) remember_recipe(recipe, frames, *sets);
  return sets;
}

std::atomic<bool> builder_made{false};

// The background builder: one thread for the process, started by the first deferred build and
// joined when the process (or the plug-in's library) ends; it only makes tables.
class Builder {
 public:
  static Builder& get() {
    static Builder b;
    return b;
  }
  void push(std::function<void()> job) {
    {
      std::lock_guard guard(lock_);
      if (!thread_.joinable()) {
        try {
          start();
        } catch (const std::system_error&) {
        }
      }
      if (thread_.joinable()) {
        jobs_.push_back(std::move(job));
        ++queued_;
        job = nullptr;
      }
    }
    if (job) return job();  // no thread could be started: build here
    wake_.notify_one();
  }
  // Stops and joins the thread (the plug-in library's last deinit); jobs not begun are dropped,
  // as their oscillators are gone with the last instance. The next push starts it again.
  void stop() {
    std::thread done;
    {
      std::lock_guard guard(lock_);
      stop_ = true;
      done = std::move(thread_);
    }
    wake_.notify_one();
    if (done.joinable()) done.join();
    std::lock_guard guard(lock_);
    done_ += jobs_.size();
    jobs_.clear();
    stop_ = false;
    idle_.notify_all();
  }
  void wait_done() {
    std::unique_lock guard(lock_);
    const std::uint64_t target = queued_;
    idle_.wait(guard, [&] { return done_ >= target; });
  }
  ~Builder() { stop(); }

 private:
  Builder() {
    // The caches the jobs use outlive this object: statics die in reverse order of making.
    (void)cache();
    (void)warm();
    (void)recipe_cache();
    builder_made.store(true, std::memory_order_release);
  }
  // Under lock_.
  void start() {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "kivel-tables");
      // Idle priority (the threads a job starts inherit it): the tables it makes replace ones
      // already playing, so it never takes a CPU from the compile that queued it or from the
      // host; it still gets a small share of a busy one. Where the policy is refused, the
      // lowest nice value is the next best.
      sched_param idle{};
      if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle) != 0)
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
      run();
    });
  }
  void run() {
    std::unique_lock guard(lock_);
    while (true) {
      wake_.wait(guard, [&] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      guard.unlock();
      job();
      guard.lock();
      ++done_;
      idle_.notify_all();
    }
  }
  std::mutex lock_;
  std::condition_variable wake_, idle_;
  std::deque<std::function<void()>> jobs_;
  std::uint64_t queued_ = 0, done_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

// A deferred recipe whose full sets are still being built, so the other oscillators of the same
// compile (every voice asks again) share its start and its wait.
// The entry holds nothing alive: the oscillators do.
struct PendingEntry {
  wavetable::Recipe recipe;
  std::size_t frames;
  std::vector<std::weak_ptr<const an::Wavetable>> now;
  std::weak_ptr<const LaterTables> later;
};

using Pending = LockedList<PendingEntry>;
Pending& pending() { return list_of<PendingEntry>(); }

thread_local DeferTableBuilds* innermost_scope = nullptr;

}  // namespace

void LaterTables::publish(std::vector<TableSet> sets) {
  sets_ = std::move(sets);
  ready_.store(true, std::memory_order_release);
  ready_.notify_all();
}

DeferTableBuilds::DeferTableBuilds() : outer_(innermost_scope) { innermost_scope = this; }

DeferTableBuilds::~DeferTableBuilds() {
  innermost_scope = outer_;
  if (outer_ != nullptr) {
    for (auto& job : held_) outer_->hold(std::move(job));
    return;
  }
  for (auto& job : held_) {
    try {
      Builder::get().push(job);
    } catch (const std::exception&) {
      job();  // nowhere to queue it: build here
    }
  }
}

DeferTableBuilds* DeferTableBuilds::active() { return innermost_scope; }

void stop_deferred_table_builder() {
  // A builder never made has no thread to stop (and is not made for it).
  if (builder_made.load(std::memory_order_acquire)) Builder::get().stop();
}

void wait_for_deferred_tables() {
  // Only a builder that was ever started has anything to wait for.
  Pending& p = pending();
  {
    std::lock_guard guard(p.lock);
    if (p.entries.empty()) return;
  }
  Builder::get().wait_done();
}

std::expected<std::vector<TableSet>, wavetable::RecipeError> recipe_table_sets(const wavetable::Recipe& recipe,
                                                                              std::size_t frames) {
  {
    RecipeCache& c = recipe_cache();
    std::lock_guard guard(c.lock);
    if (auto sets = cached_recipe_sets(c, recipe, frames); !sets.empty()) return sets;
  }
  return all_recipe_sets(recipe, frames);
}

std::expected<RecipeTables, wavetable::RecipeError> recipe_tables(const wavetable::Recipe& recipe, std::size_t frames,
                                                                  float position) {
  DeferTableBuilds* scope = DeferTableBuilds::active();
  if (scope == nullptr) {
    auto sets = recipe_table_sets(recipe, frames);
    if (!sets) return std::unexpected(std::move(sets.error()));
    return RecipeTables{std::move(*sets), nullptr};
  }
  {
    RecipeCache& c = recipe_cache();
    std::lock_guard guard(c.lock);
    if (auto sets = cached_recipe_sets(c, recipe, frames); !sets.empty()) return RecipeTables{std::move(sets), nullptr};
  }
  Pending& p = pending();
  std::lock_guard guard(p.lock);
  for (const PendingEntry& e : p.entries) {
    if (e.frames != frames || !(e.recipe == recipe)) continue;
    auto later = e.later.lock();
    std::vector<TableSet> now;
    for (const auto& w : e.now)
      if (auto set = w.lock()) now.push_back(std::move(set));
    if (later && now.size() == e.now.size()) return RecipeTables{std::move(now), std::move(later)};
  }
  // The two frames the starting position morphs between (one, when it sits on a frame); the
  // others play the nearer of them.
  const std::size_t count = wavetable::Recipe::frame_count(frames);
  if (count < 2) {
    auto sets = recipe_table_sets(recipe, frames);
    if (!sets) return std::unexpected(std::move(sets.error()));
    return RecipeTables{std::move(*sets), nullptr};
  }
  const MorphPoint m = morph_point(std::isfinite(position) ? position : 0.0f, count);
  const std::size_t lo = m.i0;
  const std::size_t hi = m.t != 0.0f ? m.i1 : m.i0;
  std::vector<std::size_t> which;
  for (std::size_t j = lo; j <= hi; ++j) which.push_back(j);
  auto built = render_recipe_sets(recipe, count, which);
  if (!built) return std::unexpected(std::move(built.error()));
  std::vector<TableSet> now(count);
  for (std::size_t j = 0; j < count; ++j) now[j] = (*built)[std::clamp(j, lo, hi) - lo];
  auto later = std::make_shared<LaterTables>();
  std::erase_if(p.entries, [](const PendingEntry& e) { return e.later.expired(); });
  p.entries.push_back(PendingEntry{recipe, frames, {now.begin(), now.end()}, later});
  // The job holds the later sets only weakly: an engine dropped before they are built cancels
  // the job.
  std::weak_ptr<LaterTables> target = later;
  scope->hold([recipe, frames, target, start = now] {
    if (target.expired()) return;
    // A recipe that fails now (it rendered its first frames) keeps them.
    std::vector<TableSet> full = start;
    try {
      if (auto sets = all_recipe_sets(recipe, frames); sets && sets->size() == start.size()) full = std::move(*sets);
    } catch (const std::exception&) {
    }
    if (auto t = target.lock()) t->publish(std::move(full));
    // From now on a compile finds the full sets in the recipe cache.
    Pending& p = pending();
    std::lock_guard guard(p.lock);
    std::erase_if(p.entries, [&](const PendingEntry& e) { return e.later.expired() || e.later.lock() == target.lock(); });
  });
  return RecipeTables{std::move(now), std::move(later)};
}

}  // namespace kivel::dsp_compile
