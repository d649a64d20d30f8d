// Every op of the catalogue in a minimal graph compiles with its defaults, with each bindable
// argument on a host slot and with each fed by an lfo, and renders a second with nothing that is
// not finite and no allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/test_support/alloc_counter.hpp"
#include "op_graph.hpp"

namespace kivel::node_graph {
namespace {

using test::compile_op;
using test::Host;
using test::Variant;

// One second at 44.1 kHz, the gate opening after 0.1 s; the worst sample magnitude.
float render_second(audio_node::AudioUnit& unit, Host& host, int& allocations) {
  unit.set_sample_rate(44100.0);
  unit.allocate();
  audio_node::AudioBuffer in(std::max<std::size_t>(unit.inputs(), 1)), out(std::max<std::size_t>(unit.outputs(), 1));
  float worst = 0.0f;
  allocations = test_support::allocations_during([&] {
    for (std::size_t start = 0; start < 44100; start += audio_node::kMaxBlock) {
      host.gate.set(start >= 4410 ? 1.0f : 0.0f);
      host.position.set(static_cast<float>(double(start) / 22050.0));
      for (std::size_t c = 0; c < unit.inputs(); ++c) {
        for (std::size_t s = 0; s < audio_node::kMaxBlock; ++s) {
          in.channel(c)[s] = 0.5f * std::sin(2.0f * 3.14159265f * 220.0f * float(start + s) / 44100.0f);
        }
      }
      unit.process(audio_node::kMaxBlock, in.ref(), out.mut());
      for (std::size_t c = 0; c < unit.outputs(); ++c) {
        for (std::size_t s = 0; s < audio_node::kMaxBlock; ++s) {
          const float y = out.channel(c)[s];
          worst = std::isfinite(y) ? std::max(worst, std::fabs(y)) : std::numeric_limits<float>::infinity();
        }
      }
    }
  });
  return worst;
}

TEST(CompileOps, EveryCatalogueOpBuildsAndRenders) {
  for (const auto& op : dsp_ir::op_catalog()) {
    for (auto variant : {Variant::Defaults, Variant::HostSlots, Variant::Lfos}) {
      Host host;
      auto unit = compile_op(op, variant, host);
      ASSERT_TRUE(unit) << op.name << " variant " << int(variant) << ": " << unit.error().message();
      int allocations = 0;
      const float worst = render_second(**unit, host, allocations);
      EXPECT_TRUE(std::isfinite(worst)) << op.name << " variant " << int(variant);
      EXPECT_EQ(allocations, 0) << op.name << " variant " << int(variant);
    }
  }
}

TEST(CompileOps, RepairedVoicePlaysANoteAndFallsSilentAfterRelease) {
  // A voice without an amp envelope: the compile inserts adsr -> vca at its end.
  NodeGraph g;
  const NodeId noise = *g.add_node("noise", {}, {});
  const NodeId lp = *g.add_node("lowpass_hz", {{"cutoff_hz", 2000.0}, {"q", 0.7}}, {});
  g.connect(Source::from(noise), lp, Inlet::audio());
  g.output = lp;
  Host host;
  auto unit = compile_graph(g, host.env, CompileScope{});
  ASSERT_TRUE(unit) << unit.error().message();
  auto& u = **unit;
  u.set_sample_rate(44100.0);
  u.allocate();
  audio_node::AudioBuffer in(std::max<std::size_t>(u.inputs(), 1)), out(std::max<std::size_t>(u.outputs(), 1));
  auto run = [&](float gate, std::size_t frames) {
    host.gate.set(gate);
    std::vector<float> y;
    for (std::size_t start = 0; start < frames; start += audio_node::kMaxBlock) {
      u.process(audio_node::kMaxBlock, in.ref(), out.mut());
      y.insert(y.end(), out.channel(0), out.channel(0) + audio_node::kMaxBlock);
    }
    return y;
  };
  auto peak = [](const std::vector<float>& v, std::size_t from = 0) {
    float p = 0.0f;
    for (std::size_t i = from; i < v.size(); ++i) p = std::max(p, std::fabs(v[i]));
    return p;
  };
  auto rms = [](const std::vector<float>& v) {
    double e = 0.0;
    for (float x : v) e += double(x) * x;
    return std::sqrt(e / double(v.size()));
  };
  EXPECT_EQ(peak(run(0.0f, 4410)), 0.0f);  // no note yet
  auto note = run(1.0f, 22050);
  EXPECT_GT(rms(note), 0.05);
  auto release = run(0.0f, 22050);
  EXPECT_GT(peak(release), 0.0f);            // the release tail
  EXPECT_EQ(peak(release, 11025), 0.0f);     // silent once the release has ended
}

}  // namespace
}  // namespace kivel::node_graph
