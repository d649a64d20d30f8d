// Idle skipping of the units a host slot binds: each form with parameter inputs, fed steady
// controls and then silence, rests where its plain form with the same stored values does, says
// the same of its output, and a run of its rest leaves it where rendering the run does.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "all_units.hpp"

namespace an = kivel::audio_node;
using namespace kivel::audio_node::test;

namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kBurst = 4000;
// Long enough for every tail here to die away under flushed denormals.
constexpr std::size_t kSilentBlocks = 3000;
// A run of rest, then a second burst with other controls.
constexpr std::size_t kRestBlocks = 500;

struct Pair {
  std::string form;   // the form with parameter inputs, by its name in all_units()
  std::string plain;  // its plain form there
  std::vector<float> controls;  // the plain form's stored values, in input order
  std::vector<float> moved;     // other values for the second burst
  bool renders_alike = true;    // the DC blockers' poles differ (1 - w against exp(-w))
};

std::vector<Pair> pairs() {
  std::vector<Pair> p = {
      {"dc_block_in", "dc_block", {20.0f}, {35.0f}, false},
      {"lowpole_in", "lowpole", {800.0f}, {2000.0f}},
      {"morph_in", "morph", {700.0f, 1.0f, 0.3f}, {1500.0f, 2.0f, -0.5f}},
      {"ladder_in", "ladder", {1200.0f, 0.6f}, {400.0f, 0.9f}},
      {"pan_in", "pan", {0.3f}, {1.0f}},
  };
  for (int m = 0; m <= static_cast<int>(an::SvfMode::HighShelf); ++m) {
    const bool gain = an::svf_mode_has_gain(static_cast<an::SvfMode>(m));
    std::vector<float> c = {900.0f, 0.8f}, moved = {2500.0f, 3.0f};
    if (gain) {
      c.push_back(2.0f);
      moved.push_back(0.5f);
    }
    p.push_back({"svf_in" + std::to_string(m), "svf" + std::to_string(m), c, moved});
    p.push_back({"svf64_in" + std::to_string(m), "svf64_" + std::to_string(m), c, moved});
  }
  return p;
}

an::UnitPtr unit_named(const std::string& name) {
  for (const NamedUnit& u : all_units()) {
    if (u.name == name) return u.make();
  }
  return nullptr;
}

bool same(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

using Block = std::vector<std::vector<float>>;
bool same_block(const Block& a, const Block& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t c = 0; c < a.size(); ++c) {
    if (a[c].size() != b[c].size()) return false;
    for (std::size_t s = 0; s < a[c].size(); ++s) {
      if (!same(a[c][s], b[c][s])) return false;
    }
  }
  return true;
}

// One block of `unit`: channel 0 the burst (sample `t` on) or silence, the controls after it.
Block block(an::AudioUnit& unit, std::size_t t, bool sounding, const std::vector<float>& controls) {
  an::AudioBuffer in(std::max<std::size_t>(unit.inputs(), 1)), out(std::max<std::size_t>(unit.outputs(), 1));
  for (std::size_t s = 0; s < an::kMaxBlock; ++s) {
    in.channel(0)[s] = sounding ? test_input(0, t + s) : 0.0f;
    for (std::size_t c = 1; c < unit.inputs(); ++c) in.channel(c)[s] = controls[c - 1];
  }
  unit.process(an::kMaxBlock, in.ref(), out.mut());
  Block y(unit.outputs());
  for (std::size_t c = 0; c < unit.outputs(); ++c) y[c].assign(out.channel(c), out.channel(c) + an::kMaxBlock);
  return y;
}

struct Plan {
  bool rests = false;
  std::vector<an::Held> out;
};
Plan plan(an::AudioUnit& unit, const std::vector<float>& controls) {
  std::vector<an::Held> in = {an::Held::of(0.0f)};
  // Host slots stand still while the controls do.
  for (float c : controls) in.push_back(an::Held::steady(c));
  in.resize(unit.inputs(), an::Held::of(0.0f));
  Plan p;
  p.out.assign(unit.outputs(), an::Held::any());
  p.rests = unit.rest_plan(in, p.out);
  return p;
}

// A run of rest against the same run rendered: the rendered blocks hold what the plan says the
// outputs hold, and the two go on alike through a burst with other controls. `t` is the time.
void rest_run_renders_as_planned(an::AudioUnit& form, const Pair& pair, std::size_t& t) {
  const Plan at_rest = plan(form, pair.controls);
  ASSERT_TRUE(at_rest.rests);
  an::UnitPtr skipped = form.clone();
  ASSERT_TRUE(plan(*skipped, pair.controls).rests);
  skipped->rest_skip(kRestBlocks * an::kMaxBlock);
  for (std::size_t k = 0; k < kRestBlocks; ++k, t += an::kMaxBlock) {
    const Block y = block(form, t, false, pair.controls);
    for (std::size_t c = 0; c < y.size(); ++c) {
      for (float v : y[c]) {
        ASSERT_TRUE(same(v, at_rest.out[c].value)) << "rest block " << k;
      }
    }
  }
  for (std::size_t k = 0; k < 40; ++k, t += an::kMaxBlock) {
    ASSERT_TRUE(same_block(block(*skipped, t, k < 20, pair.moved), block(form, t, k < 20, pair.moved)))
        << "block " << k << " after the rest";
  }
}

}  // namespace

TEST(BoundForms, RestWhereThePlainFormsDoAndSkipAsTheyRender) {
  // The flush-to-zero modes an engine renders under.
  an::DenormalGuard denormals;
  for (const Pair& pair : pairs()) {
    SCOPED_TRACE(pair.form);
    an::UnitPtr form = unit_named(pair.form);
    an::UnitPtr plain = unit_named(pair.plain);
    ASSERT_TRUE(form && plain);
    ASSERT_EQ(form->inputs(), pair.controls.size() + 1);
    form->prepare(kRate);
    plain->prepare(kRate);

    // Never excited: both rest at once, and the silence is held whatever a bound control does.
    {
      const Plan a = plan(*form, pair.controls);
      const Plan b = plan(*plain, {});
      ASSERT_TRUE(a.rests && b.rests);
      for (std::size_t c = 0; c < a.out.size(); ++c) {
        EXPECT_TRUE(a.out[c].zero() && b.out[c].zero()) << "output " << c;
      }
    }
    std::size_t t = 0;
    rest_run_renders_as_planned(*form, pair, t);
    if (testing::Test::HasFatalFailure()) return;

    // After a burst from silence: block by block they answer alike until both rest (a tail that
    // flushed denormals leave stuck or cycling may never rest).
    form->reset();
    plain->reset();
    for (const std::size_t end = t + kBurst; t < end; t += an::kMaxBlock) {
      const Block a = block(*form, t, true, pair.controls);
      const Block b = block(*plain, t, true, pair.controls);
      if (pair.renders_alike) {
        ASSERT_TRUE(same_block(a, b)) << "sample " << t;
      }
    }
    for (std::size_t k = 0; k < kSilentBlocks; ++k, t += an::kMaxBlock) {
      const Plan a = plan(*form, pair.controls);
      const Plan b = plan(*plain, {});
      if (pair.renders_alike || (a.rests && b.rests)) {
        ASSERT_EQ(a.rests, b.rests) << "block " << k;
        for (std::size_t c = 0; c < a.out.size(); ++c) {
          ASSERT_EQ(a.out[c].fixed(), b.out[c].fixed()) << "block " << k;
          if (!a.out[c].fixed()) continue;
          ASSERT_TRUE(same(a.out[c].value, b.out[c].value)) << "block " << k;
          // A settled state that is not silence is heard as its controls stand.
          if (a.out[c].value != 0.0f) {
            EXPECT_FALSE(a.out[c].known()) << "block " << k;
          }
        }
      }
      if (a.rests && b.rests) {
        rest_run_renders_as_planned(*form, pair, t);
        break;
      }
      block(*form, t, false, pair.controls);
      block(*plain, t, false, pair.controls);
    }
  }
}
