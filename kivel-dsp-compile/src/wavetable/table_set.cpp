// Band-limited table sets made from frames, shared process-wide.
//
// A set is about 0.65 MB, and every voice the voice bank compiles asks for the same frames
// again, so sets are cached by their samples. The cache holds them weakly, and the most recently
// used ones strongly as well, up to kWarmBytes: so a set outlives the engines that used it, and
// the next compile of the same sound (a check, an apply after an edit) finds it instead of
// rendering it again. A set past the bound dies with its last oscillator, and its entry is
// dropped at the next insertion. Only compiling threads take the locks; the audio thread only
// reads finished sets and never frees one (engines are freed on the reaper thread).
#include <bit>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>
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

}  // namespace

TableSet shared_table_set(std::span<const float> cycle, an::Wavetable::Level level) {
  const std::uint64_t key = key_of(cycle, level);
  Cache& c = cache();
  {
    std::lock_guard guard(c.lock);
    auto [first, last] = c.entries.equal_range(key);
    for (auto it = first; it != last; ++it) {
      if (it->second.level != level || !same_samples(it->second.samples, cycle)) continue;
      if (auto set = it->second.set.lock()) {
        keep_warm(std::span(&set, 1));
        return set;
      }
    }
  }
  // Built outside the lock: two threads may build the same set, and the later one is kept.
  auto built = an::Wavetable::from_cycle(cycle, level);
  if (!built) return silent_set();
  TableSet set = std::move(*built);
  std::lock_guard guard(c.lock);
  std::erase_if(c.entries, [](const auto& kv) { return kv.second.set.expired(); });
  c.entries.emplace(key, Entry{std::vector<float>(cycle.begin(), cycle.end()), level, set});
  keep_warm(std::span(&set, 1));
  return set;
}

std::size_t live_table_sets() {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  std::size_t n = 0;
  for (const auto& kv : c.entries) n += kv.second.set.expired() ? 0 : 1;
  return n;
}

std::vector<TableSet> frames_to_tables(std::span<const std::span<const float>> frames) {
  std::vector<TableSet> sets;
  sets.reserve(frames.size());
  for (std::span<const float> frame : frames) {
    bool finite = true;
    for (float v : frame) finite = finite && std::isfinite(v);
    if (frame.size() == kFramePoints && finite) {
      sets.push_back(shared_table_set(frame, an::Wavetable::Level::PeakOne));
      continue;
    }
    std::vector<float> points = dsp_ir::resample_cycle(frame, kFramePoints);
    // A point that is not a number (a formula's pole) becomes silence rather than silencing
    // the whole frame.
    for (float& v : points) v = std::isfinite(v) ? v : 0.0f;
    sets.push_back(shared_table_set(points, an::Wavetable::Level::PeakOne));
  }
  return sets;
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
  auto rendered = recipe.render_frames(frames);
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  for (auto& frame : *rendered) wavetable::level_match_cycle(frame);
  const std::vector<std::span<const float>> views(rendered->begin(), rendered->end());
  std::vector<TableSet> sets = frames_to_tables(views);
  std::lock_guard guard(c.lock);
  std::erase_if(c.entries, expired);
  c.entries.push_back(RecipeEntry{recipe, frames, std::vector<std::weak_ptr<const an::Wavetable>>(sets.begin(), sets.end())});
  return sets;
}

}  // namespace kivel::dsp_compile
