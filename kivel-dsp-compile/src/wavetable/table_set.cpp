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
#include <cmath>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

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
  run_parallel(missing.size(), [&](std::size_t m) {
    const std::size_t i = missing[m];
    auto built = an::Wavetable::from_cycle(cycles[i], level);
    sets[i] = built ? std::move(*built) : silent_set();
  });
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  std::erase_if(c.entries, [](const auto& kv) { return kv.second.set.expired(); });
  for (std::size_t i : missing) {
    if (sets[i] == silent_set()) continue;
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

}  // namespace

std::expected<std::vector<TableSet>, wavetable::RecipeError> recipe_table_sets(const wavetable::Recipe& recipe,
                                                                              std::size_t frames) {
  RecipeCache& c = recipe_cache();
  {
    std::lock_guard guard(c.lock);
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
  }
  // The frames are rendered in parallel, and the transforms' plans made meanwhile (task 0).
  const std::size_t count = wavetable::Recipe::frame_count(frames);
  std::vector<std::expected<std::vector<float>, wavetable::RecipeError>> rendered(count);
  run_parallel(count + 1, [&](std::size_t task) {
    if (task == 0) return an::Wavetable::make_plans(kFramePoints);
    auto& frame = rendered[task - 1];
    frame = recipe.render_frame(task - 1, count);
    if (frame) wavetable::level_match_cycle(*frame);
  });
  std::vector<std::span<const float>> views;
  views.reserve(count);
  for (auto& frame : rendered) {
    if (!frame) return std::unexpected(std::move(frame.error()));
    views.emplace_back(*frame);
  }
  std::vector<TableSet> sets = frames_to_tables(views);
  std::lock_guard guard(c.lock);
  std::erase_if(c.entries, expired);
  c.entries.push_back(RecipeEntry{recipe, frames, std::vector<std::weak_ptr<const an::Wavetable>>(sets.begin(), sets.end())});
  return sets;
}

}  // namespace kivel::dsp_compile
