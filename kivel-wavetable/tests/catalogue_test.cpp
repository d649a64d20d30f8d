/*
 * Checks the built-in preset catalogue: its contents and order, lookup by name, grouping by
 * category, modifier chains, and that each recipe renders. Lookup and grouping hand out pointers
 * into the array behind presets(), so several tests compare addresses rather than contents. The
 * totals are exact, so adding, removing or moving a preset means updating the counts here and the
 * group sizes together.
 */
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kivel/wavetable/catalogue.hpp"

namespace kivel::wavetable {
namespace {

TEST(Catalogue, ContentAndOrder) {
  const auto all = presets();
  ASSERT_EQ(all.size(), 100u);
  EXPECT_EQ(all.front().name, "analog_saw");
  EXPECT_EQ(all.back().name, "throat_growl");
  // A set drops duplicates, so its size of 100 at the end proves the names unique.
  std::set<std::string_view> names;
  std::size_t moving = 0;
  std::size_t dashes = 0;
  std::size_t formulas = 0;
  for (const auto& p : all) {
    names.insert(p.name);
    // Length in code points: count the bytes that start a UTF-8 sequence.
    const auto points = std::count_if(p.character.begin(), p.character.end(),
                                      [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    // In wobble_ready's text the arrow and the dash take three bytes each but count as one
    // character each.
    EXPECT_GE(points, 20) << p.name;
    EXPECT_LE(points, 66) << p.name;
    // Counts presets whose text has at least one em dash, not the dashes themselves.
    dashes += p.character.find("\u2014") != std::string_view::npos ? 1 : 0;
    moving += p.recipe.is_moving() ? 1 : 0;
    EXPECT_GE(p.name.size(), 3u);
    EXPECT_LE(p.name.size(), 15u);
    if (const auto* f = std::get_if<Base::Formula>(&p.recipe.base.value)) {
      ++formulas;
      // Formula bases stand alone here; a spectral modifier on one is an error when rendered.
      EXPECT_TRUE(p.recipe.spectral.empty() && p.recipe.shape.empty()) << p.name;
      auto expr = parse_formula(f->formula);
      ASSERT_TRUE(expr.has_value()) << p.name;
      EXPECT_FALSE(expr->uses_pos()) << p.name;
    }
  }
  EXPECT_EQ(names.size(), 100u);
  EXPECT_EQ(moving, 39u);
  EXPECT_EQ(dashes, 85u);
  EXPECT_EQ(formulas, 4u);
  const auto* wobble = preset_by_name("wobble_ready");
  ASSERT_NE(wobble, nullptr);
  EXPECT_EQ(wobble->character, "harmonics opening 3\u219216 across the table \u2014 aim an LFO at position");
}

TEST(Catalogue, LookupByName) {
  const auto all = presets();
  // Comparing with the address of the element shows that lookup returns the catalogue's own entry
  // and not a copy.
  EXPECT_EQ(preset_by_name("saw"), &all[12]);
  EXPECT_EQ(preset_by_name("analog_saw"), &all[0]);
  EXPECT_EQ(preset_by_name("juno_pwm")->category, PresetCategory::Analog);
  // Matching is exact: case, a trailing space and the empty name all miss, and a miss gives a null
  // pointer.
  for (const char* missing : {"Saw", "", "saw ", "SAW", "no_such_table"}) EXPECT_EQ(preset_by_name(missing), nullptr);
  for (const char* still : {"pulse25", "pulse10", "pulse_15", "pulse_35"}) EXPECT_FALSE(preset_by_name(still)->recipe.is_moving());
  for (const char* moves : {"whisper_vowel", "dark_sweep", "knock", "fold_flutter", "reverse_sync"}) {
    EXPECT_TRUE(preset_by_name(moves)->recipe.is_moving()) << moves;
  }
}

TEST(Catalogue, ChainsAndSeriesAsListed) {
  // Chain order matters, since modifiers apply in sequence; warp has to be listed before fold.
  const auto& fwap = preset_by_name("fwap")->recipe.shape;
  ASSERT_EQ(fwap.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ShapeMod::Warp>(fwap[0].value));
  EXPECT_TRUE(std::holds_alternative<ShapeMod::Fold>(fwap[1].value));
  EXPECT_TRUE(std::holds_alternative<SpectralMod::Tilt>(preset_by_name("bass_talk")->recipe.spectral[0].value));
  // std::get throws when another alternative is held, which fails the test.
  const auto& robot = std::get<SpectralMod::HarmonicFilter>(preset_by_name("robot_speak")->recipe.spectral[0].value);
  EXPECT_EQ(robot.mode, HarmonicFilterMode::Comb);
  std::size_t longest = 0;
  for (const auto& p : presets()) {
    EXPECT_LE(p.recipe.spectral.size(), 2u);
    EXPECT_LE(p.recipe.shape.size(), 2u);
    if (const auto* stack = std::get_if<Base::HarmonicStack>(&p.recipe.base.value)) longest = std::max(longest, stack->amps.size());
  }
  // Reaching exactly 16 fixes the longest series, not just an upper bound.
  EXPECT_EQ(longest, 16u);
  const auto& buzz = std::get<Base::HarmonicStack>(preset_by_name("bit_buzz")->recipe.base.value).amps;
  EXPECT_EQ(buzz, std::vector<double>(12, 1.0));
  // A tilt of 0 dB per octave leaves the series as it is.
  const Recipe& dist = preset_by_name("dist_sub")->recipe;
  // Same base and shape with the spectral chain dropped; the two cycles must then match sample for
  // sample, not just closely.
  const Recipe plain{dist.base, {}, dist.shape};
  EXPECT_EQ(*dist.render_cycle(0.0), *plain.render_cycle(0.0));
}

TEST(Catalogue, Grouping) {
  const auto groups = presets_by_category();
  ASSERT_EQ(groups.size(), 5u);
  // The sizes add up to 100, so moving a preset to another category changes two of them.
  const std::size_t sizes[] = {31, 15, 23, 14, 17};
  std::size_t total = 0;
  for (std::size_t c = 0; c < 5; ++c) {
    // Groups come in the order of the enumerators, so the index doubles as the category.
    EXPECT_EQ(groups[c].first, static_cast<PresetCategory>(c));
    EXPECT_EQ(groups[c].second.size(), sizes[c]);
    total += groups[c].second.size();
    // The pointers refer to one array, so ascending addresses mean the group keeps catalogue
    // order.
    EXPECT_TRUE(std::is_sorted(groups[c].second.begin(), groups[c].second.end()));  // catalogue order
    for (const auto* p : groups[c].second) EXPECT_EQ(p->category, groups[c].first);
  }
  EXPECT_EQ(total, 100u);
  const auto& analog = groups[0].second;
  const char* first[] = {"analog_saw", "pwm_sweep", "rounded_saw", "sync_sweep", "sine"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(analog[i]->name, first[i]);
  const auto& bass = groups[4].second;
  EXPECT_EQ(bass[bass.size() - 1]->name, "throat_growl");
  EXPECT_EQ(bass[bass.size() - 3]->name, "sub_808_long");
  EXPECT_EQ(category_label(PresetCategory::Vowel), "Vowel");
}

TEST(Catalogue, EveryTableRendersAtFullScale) {
  for (const auto& p : presets()) {
    auto frames = p.recipe.render_frames(32);
    ASSERT_TRUE(frames.has_value()) << p.name;
    ASSERT_EQ(frames->size(), 32u);
    for (const auto& f : *frames) {
      ASSERT_EQ(f.size(), kCycleLength);
      float peak = 0.0f;
      for (float v : f) {
        // This has to come before the maximum: std::max(peak, NaN) returns peak, so a NaN would
        // otherwise go unnoticed.
        ASSERT_TRUE(std::isfinite(v)) << p.name;
        peak = std::max(peak, std::fabs(v));
      }
      // Each frame is scaled separately, so a silent or quieter frame anywhere in a sweep fails.
      EXPECT_FLOAT_EQ(peak, 1.0f) << p.name;
    }
  }
}

TEST(Catalogue, ConcurrentFirstUseSeesOneCatalogue) {
  std::vector<const WavetablePreset*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own element of a vector sized beforehand, so no lock is needed.
    threads.emplace_back([&seen, i] { seen[i] = presets_by_category()[2].second.front(); });
  }
  // Joining first makes the threads' writes visible to the reads below.
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(seen[0], preset_by_name("metal_comb"));
}

}  // namespace
}  // namespace kivel::wavetable
