// Filters and shapers never stay poisoned: one NaN sample, on the audio input or in a host value,
// costs at most that sample; the output is finite again within a block and then converges on the
// render that never saw the NaN.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kivel/audio_node/shared.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

using audio_node::SharedValue;
using dsp_ir::ExprKind;
using test::leaf;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Has to be a multiple of kMaxBlock: render appends whole blocks and the test asserts exactly this
// length.
constexpr std::size_t kFrames = 8192;
constexpr std::size_t kPoisoned = 10;

// One leaf with its arguments; `oversample` goes to the BindingContext and not to the leaf.
struct Case {
  ExprKind kind;
  std::vector<dsp_ir::NamedArg> args;
  std::uint32_t oversample = 1;
};

// Renders a 700 Hz tone through the leaf in blocks; `poison_input` puts a NaN at sample
// kPoisoned, `poison_slot` holds the slot at NaN for the first block.
std::vector<float> render(const Case& c, bool poison_input, bool poison_slot) {
  BindingEnv env;
  // The handle is kept after the slot is inserted, so that writing to it between blocks changes
  // what the built unit reads.
  SharedValue slot(1200.0f);
  env.insert_slot("c__t0", slot);
  SharedValue drive(1.5f);
  env.insert_slot("d__t0", drive);
  BindingContext ctx;
  ctx.oversample = c.oversample;
  auto unit = test::build(leaf(c.kind, c.args), env, ctx);
  // An empty result makes the size assertion in the test fail under the name of the case, where a
  // null unit would crash.
  if (!unit) return {};
  unit->set_sample_rate(48000.0);
  unit->allocate();
  audio_node::AudioBuffer in(1), out(1);
  std::vector<float> result;
  for (std::size_t start = 0; start < kFrames; start += audio_node::kMaxBlock) {
    const bool first = start == 0;
    // Both slots are poisoned together for the first block and restored before the second. The
    // clean render writes the same normal values at the same points, so the NaN is the one
    // difference between the runs.
    slot.set(poison_slot && first ? kNaN : 1200.0f);
    drive.set(poison_slot && first ? kNaN : 1.5f);
    for (std::size_t s = 0; s < audio_node::kMaxBlock; ++s) {
      const std::size_t t = start + s;
      in.channel(0)[s] = poison_input && t == kPoisoned ? kNaN : 0.6f * std::sin(2.0f * 3.1415927f * 700.0f * t / 48000.0f);
    }
    unit->process(audio_node::kMaxBlock, in.ref(), out.mut());
    result.insert(result.end(), out.channel(0), out.channel(0) + audio_node::kMaxBlock);
  }
  return result;
}

TEST(Recovery, ANanSampleIntoAFilterOrShaperIsForgottenWithinABlock) {
  // Shorthand for a case at 1x unless told otherwise. Despite its name it also takes bound
  // arguments, such as `cutoff` and `drive`.
  const auto fixed = [](ExprKind k, std::vector<dsp_ir::NamedArg> a, std::uint32_t os = 1) { return Case{k, a, os}; };
  const dsp_ir::LeafArg cutoff = test::bound("c__t0");
  const dsp_ir::LeafArg drive = test::bound("d__t0");
  const std::vector<Case> cases = {
      fixed(ExprKind::LowpassHz, {{"cutoff_hz", 1000.0}, {"q", 0.7}}),
      fixed(ExprKind::HighpassHz, {{"cutoff_hz", cutoff}, {"q", 0.7}}),
      fixed(ExprKind::BandpassHz, {{"cutoff_hz", 1000.0}, {"q", 2.0}}),
      fixed(ExprKind::NotchHz, {{"cutoff_hz", cutoff}, {"q", 0.7}}),
      fixed(ExprKind::PeakHz, {{"cutoff_hz", 1000.0}, {"q", 0.7}}),
      fixed(ExprKind::AllpassHz, {{"cutoff_hz", cutoff}, {"q", 0.7}}),
      fixed(ExprKind::BellHz, {{"cutoff_hz", 1000.0}, {"q", 0.7}, {"gain_db", 6.0}}),
      fixed(ExprKind::LowshelfHz, {{"cutoff_hz", cutoff}, {"q", 0.7}, {"gain_db", -6.0}}),
      fixed(ExprKind::HighshelfHz, {{"cutoff_hz", 1000.0}, {"q", 0.7}, {"gain_db", 6.0}}),
      fixed(ExprKind::MorphHz, {{"cutoff_hz", 1000.0}, {"q", 0.7}, {"morph", 0.3}}),
      fixed(ExprKind::MorphHz, {{"cutoff_hz", cutoff}, {"q", 0.7}, {"morph", 0.3}}),
      fixed(ExprKind::DcblockHz, {{"cutoff_hz", 20.0}}),
      fixed(ExprKind::DcblockHz, {{"cutoff_hz", cutoff}}),
      fixed(ExprKind::MoogHz, {{"cutoff_hz", 1000.0}, {"q", 0.3}}),
      fixed(ExprKind::MoogHz, {{"cutoff_hz", cutoff}, {"q", 0.3}}, 2),
      fixed(ExprKind::Clip, {}),
      fixed(ExprKind::Clip, {}, 4),
      fixed(ExprKind::Saturate, {{"drive", 2.0}}),
      fixed(ExprKind::Saturate, {{"drive", drive}}, 2),
      fixed(ExprKind::Wavefolder, {{"drive", 3.0}}),
      fixed(ExprKind::Wavefolder, {{"drive", drive}}),
      fixed(ExprKind::Bitcrush, {{"bits", 4.0}, {"downsample", 3.0}}),
  };
  for (const Case& c : cases) {
    // A case counts as live when at least one argument is bound to a slot; plain numbers give no
    // binding.
    const bool live = std::any_of(c.args.begin(), c.args.end(), [](const dsp_ir::NamedArg& a) {
      return a.value.bind() != nullptr;
    });
    const std::string name = std::string(dsp_ir::expr_kind_tag(c.kind)) + (live ? " live" : "") + " x" +
                             std::to_string(c.oversample);
    // The reference is rendered by a fresh unit with the same arguments, so any lasting difference
    // comes from the NaN.
    const auto clean = render(c, false, false);
    ASSERT_EQ(clean.size(), kFrames) << name;
    // A leaf that had gone silent would trivially agree with its own clean render, so the
    // reference must be audible.
    ASSERT_GT(test::rms(clean, kFrames / 2), 0.01) << name;
    // The slot run makes sense only when something is bound; a leaf of plain numbers gets the
    // input run alone.
    for (bool by_slot : live ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
      // Exactly one kind of poison is used per render.
      const auto mended = render(c, !by_slot, by_slot);
      // One block of grace after the last NaN. An input NaN sits at sample 10, so checking starts
      // at 10 + kMaxBlock; a slot NaN lasts for the first block, so checking starts at 2 *
      // kMaxBlock. With blocks of 64 frames that is 74 and 128.
      const std::size_t from = (by_slot ? audio_node::kMaxBlock : kPoisoned) + audio_node::kMaxBlock;
      double late_error = 0.0;
      for (std::size_t t = from; t < kFrames; ++t) {
        ASSERT_TRUE(std::isfinite(mended[t])) << name << (by_slot ? " slot" : " input") << " sample " << t;
        // Finite output is required from `from` on, but closeness just over the last 1024 frames,
        // from 7168: until then a filter whose state was lost may still be settling back towards
        // the clean render.
        if (t >= kFrames - 1024) late_error = std::max(late_error, double(std::fabs(mended[t] - clean[t])));
      }
      EXPECT_LT(late_error, 1e-3) << name << (by_slot ? " slot" : " input");
    }
  }
}

}  // namespace
}  // namespace kivel::dsp_compile
