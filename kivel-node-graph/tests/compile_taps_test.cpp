#include <gtest/gtest.h>

#include <unordered_map>
#include <vector>

#include "kivel/dsp_exec/plan.hpp"
#include "kivel/node_graph/compile.hpp"

namespace kivel::node_graph {
namespace {

using dsp_exec::Tap;

// Sources: the graph input (2 channels wide), a mono node n1, a stereo node n2, a node n3
// without a width entry.
struct TapFixture {
  std::vector<Source> sources{Source::graph_input(), Source::from(NodeId{1}), Source::from(NodeId{2}),
                              Source::from(NodeId{3})};
  ChannelPlan widths;
  std::unordered_map<NodeId, std::size_t, NodeIdHash> steps{{NodeId{1}, 0}, {NodeId{2}, 1}, {NodeId{3}, 2}};
  TapFixture() {
    widths.input_channels = 2;
    widths.channels = {{NodeId{1}, 1}, {NodeId{2}, 2}};
  }
};

TEST(SourceTaps, ChannelsFollowTheConsumerAndTheSourceWidth) {
  TapFixture f;
  struct Case {
    std::size_t input_index;
    std::size_t consumer_inputs;
    std::vector<Tap> expect;
  };
  const std::vector<Case> cases = {
      // A one-input consumer reads output 0 and graph input 0 whatever the index.
      {1, 1, {Tap::input(0), Tap::step(0, 0), Tap::step(1, 0), Tap::step(2, 0)}},
      // A two-input consumer: mono sources feed both inputs, stereo feeds c from c.
      {0, 2, {Tap::input(0), Tap::step(0, 0), Tap::step(1, 0), Tap::step(2, 0)}},
      {1, 2, {Tap::input(1), Tap::step(0, 0), Tap::step(1, 1), Tap::step(2, 0)}},
  };
  for (const auto& c : cases) {
    auto taps = source_taps(f.sources, c.input_index, c.consumer_inputs, f.widths.input_channels, f.widths, f.steps);
    ASSERT_TRUE(taps.has_value());
    EXPECT_EQ(*taps, c.expect) << "input " << c.input_index << " of " << c.consumer_inputs;
  }
  // A graph input of width 0 counts as one channel.
  auto zero = source_taps({Source::graph_input()}, 1, 2, 0, f.widths, f.steps);
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(*zero, std::vector<Tap>{Tap::input(0)});
}

TEST(SourceTaps, ASourceWithoutAStepIsAnError) {
  TapFixture f;
  EXPECT_FALSE(source_taps({Source::from(NodeId{9})}, 0, 1, 2, f.widths, f.steps).has_value());
}

}  // namespace
}  // namespace kivel::node_graph
