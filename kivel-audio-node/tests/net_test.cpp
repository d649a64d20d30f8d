/*
 * Builds small signal networks, feeds them samples whose results can be worked out by hand, and
 * checks the output, the port counts and the errors. Networks come either from the combinators,
 * which return a network or an error value, or from a `Net` wired by hand with `push`, the
 * `connect` calls and then `commit`. Wiring changed after a commit takes effect only at the next
 * one, and until then the output is zero. The checks run a network sample by sample through
 * `filter_mono` and its relatives, or a block at a time through `render_block`, as the two paths
 * must agree. Units keep their state between calls, so the order of the calls inside a test
 * matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kivel/audio_node/delays.hpp"
#include "kivel/audio_node/net.hpp"
#include "kivel/audio_node/nodes.hpp"

namespace an = kivel::audio_node;

namespace {

// Runs one block and returns the outputs channel after channel: two outputs of two samples come
// back as c0s0, c0s1, c1s0, c1s1. `in` may have no more channels than the unit has inputs, each
// holding at least `size` samples, and `size` must fit in one buffer block. The unit isn't reset
// first, so a second call carries on from the first.
std::vector<float> render_block(an::AudioUnit& unit, const std::vector<std::vector<float>>& in, std::size_t size) {
  // At least one channel is allocated even for a unit with no inputs or no outputs, so `process`
  // is still handed a real buffer on both sides.
  an::AudioBuffer input(std::max<std::size_t>(unit.inputs(), 1));
  an::AudioBuffer output(std::max<std::size_t>(unit.outputs(), 1));
  for (std::size_t c = 0; c < in.size(); ++c)
    for (std::size_t s = 0; s < size; ++s) input.channel(c)[s] = in[c][s];
  unit.process(size, input.ref(), output.mut());
  std::vector<float> out;
  for (std::size_t c = 0; c < unit.outputs(); ++c)
    for (std::size_t s = 0; s < size; ++s) out.push_back(output.channel(c)[s]);
  return out;
}

}  // namespace

TEST(Net, SeriesStackBranchBusCountsAndValues) {
  auto s = an::series(std::make_unique<an::Constant>(2.0f), std::make_unique<an::Scale>(3.0f));
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)->inputs(), 0u);
  EXPECT_EQ((*s)->outputs(), 1u);
  EXPECT_FLOAT_EQ((*s)->get_mono(), 6.0f);

  // Stacked units sit side by side, each with its own input and output: 1 passes unchanged on
  // channel 0, and 2 becomes -2 on channel 1.
  auto st = an::stack(std::make_unique<an::Pass>(), std::make_unique<an::Scale>(-1.0f));
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)->inputs(), 2u);
  EXPECT_EQ((*st)->outputs(), 2u);
  auto y = (*st)->filter_stereo(1.0f, 2.0f);
  EXPECT_FLOAT_EQ(y[0], 1.0f);
  EXPECT_FLOAT_EQ(y[1], -2.0f);

  // Both branches read the same single input but keep separate outputs, so {1, 2} gives 2, 4 on
  // the first channel and 3, 6 on the second.
  auto br = an::branch(std::make_unique<an::Scale>(2.0f), std::make_unique<an::Scale>(3.0f));
  ASSERT_TRUE(br);
  EXPECT_EQ((*br)->inputs(), 1u);
  EXPECT_EQ((*br)->outputs(), 2u);
  auto out = render_block(**br, {{1.0f, 2.0f}}, 2);
  EXPECT_EQ(out, (std::vector<float>{2.0f, 4.0f, 3.0f, 6.0f}));

  // A bus shares its input and adds its outputs, and a bus can itself be a bus's operand: an input
  // of 1 gives 1 + 2 + 4 = 7.
  auto b = an::bus(an::bus(std::make_unique<an::Scale>(1.0f), std::make_unique<an::Scale>(2.0f)),
                   std::make_unique<an::Scale>(4.0f));
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)->inputs(), 1u);
  EXPECT_EQ((*b)->outputs(), 1u);
  EXPECT_FLOAT_EQ((*b)->filter_mono(1.0f), 7.0f);
}

TEST(Net, CombinatorErrorsAreValues) {
  // `Split(2)` has two outputs and `Pass` takes one input, so the two can't be joined in series.
  auto mismatch = an::series(std::make_unique<an::Split>(2), std::make_unique<an::Pass>());
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind, an::NetError::Kind::CountMismatch);
  // An earlier failure passes through a chain.
  auto chained = an::series(std::move(mismatch), std::make_unique<an::Pass>());
  ASSERT_FALSE(chained);
  EXPECT_EQ(chained.error().kind, an::NetError::Kind::CountMismatch);
  auto null = an::stack(an::UnitPtr{}, std::make_unique<an::Pass>());
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().kind, an::NetError::Kind::NullUnit);
  // Branches share their inputs, so an adder taking two can't pair with a pass taking one. A bus
  // must also agree on outputs, which two against one breaks on the next line.
  EXPECT_FALSE(an::branch(std::make_unique<an::Adder>(), std::make_unique<an::Pass>()));
  EXPECT_FALSE(an::bus(std::make_unique<an::Split>(2), std::make_unique<an::Pass>()));
}

TEST(Net, ManualConnectionsOrderAndCycle) {
  an::Net net(1, 1);
  // `b` is pushed before the node that feeds it. If nodes ran in push order, `b` would read `a`
  // before `a` had produced this sample, and the first output wouldn't be 1 * 3 * 2 = 6.
  auto b = net.push(std::make_unique<an::Scale>(2.0f));
  auto a = net.push(std::make_unique<an::Scale>(3.0f));
  ASSERT_TRUE(a && b);
  // a -> b, added in reverse order: commit puts a first.
  ASSERT_TRUE(net.connect_input(0, *a, 0));
  ASSERT_TRUE(net.connect(*a, 0, *b, 0));
  ASSERT_TRUE(net.connect_output(*b, 0, 0));
  ASSERT_TRUE(net.commit());
  EXPECT_FLOAT_EQ(net.filter_mono(1.0f), 6.0f);

  // These three mistakes concern one connection alone, so `connect` reports them at once: a node
  // feeding itself, output 1 of a one-output node, and an id that was not handed out.
  EXPECT_EQ(net.connect(*a, 0, *a, 0).error().kind, an::NetError::Kind::SelfConnection);
  EXPECT_EQ(net.connect(*a, 1, *b, 0).error().kind, an::NetError::Kind::PortOutOfRange);
  EXPECT_EQ(net.connect(7, 0, *b, 0).error().kind, an::NetError::Kind::UnknownNode);
  // This closes the loop a -> b -> a. Each connection is acceptable by itself, so `connect`
  // succeeds and the cycle shows up only when `commit` orders the whole graph.
  ASSERT_TRUE(net.connect(*b, 0, *a, 0));
  auto cyc = net.commit();
  ASSERT_FALSE(cyc);
  EXPECT_EQ(cyc.error().kind, an::NetError::Kind::Cycle);
  EXPECT_FALSE(cyc.error().message().empty());
  // An uncommitted network is silent rather than running in a wrong order.
  EXPECT_FLOAT_EQ(net.filter_mono(1.0f), 0.0f);
}

TEST(Net, GatherRoutingAndUnconnectedInputsReadSilence) {
  // Swap two channels: a node reading its inputs out of order goes through the gather path.
  auto swap = std::make_unique<an::Net>(2, 2);
  auto p = swap->push(std::make_unique<an::Pass>(2));
  ASSERT_TRUE(p);
  // Global input 0 feeds port 1 and input 1 feeds port 0, while the outputs stay in order, so the
  // swap happens wholly on the node's input side.
  ASSERT_TRUE(swap->connect_input(0, *p, 1));
  ASSERT_TRUE(swap->connect_input(1, *p, 0));
  ASSERT_TRUE(swap->connect_output(*p, 0, 0));
  ASSERT_TRUE(swap->connect_output(*p, 1, 1));
  ASSERT_TRUE(swap->commit());
  auto out = render_block(*swap, {{1.0f, 2.0f}, {3.0f, 4.0f}}, 2);
  EXPECT_EQ(out, (std::vector<float>{3.0f, 4.0f, 1.0f, 2.0f}));

  an::Net partial(1, 1);
  // Only the adder's first port is connected. The other must read as zero, giving 5 + 0 = 5.
  auto add = partial.push(std::make_unique<an::Adder>());
  ASSERT_TRUE(partial.connect_input(0, *add, 0));
  ASSERT_TRUE(partial.connect_output(*add, 0, 0));
  ASSERT_TRUE(partial.commit());
  EXPECT_FLOAT_EQ(partial.filter_mono(5.0f), 5.0f);
}

TEST(Net, SumsReadTheirSourcesDirectlyAndMatchTheirOwnPath) {
  // Two-channel sums fed from global inputs and from nodes, crossed so channels are not in order;
  // a sum with an unconnected input still reads silence there.
  auto net = std::make_unique<an::Net>(2, 3);
  auto scale = net->push(std::make_unique<an::Scale>(3.0f));
  // `Sum(2)` has four input ports: output c is port c plus port c + 2. `Sum(1)` adds ports 0 and 1
  // in the same way.
  auto sum = net->push(std::make_unique<an::Sum>(2));
  auto half = net->push(std::make_unique<an::Sum>(1));
  ASSERT_TRUE(scale && sum && half);
  ASSERT_TRUE(net->connect_input(1, *scale, 0));
  ASSERT_TRUE(net->connect_input(1, *sum, 0));
  ASSERT_TRUE(net->connect(*scale, 0, *sum, 1));
  ASSERT_TRUE(net->connect_input(0, *sum, 2));
  ASSERT_TRUE(net->connect(*scale, 0, *sum, 3));
  ASSERT_TRUE(net->connect(*sum, 1, *half, 1));
  ASSERT_TRUE(net->connect_output(*sum, 0, 0));
  ASSERT_TRUE(net->connect_output(*sum, 1, 1));
  ASSERT_TRUE(net->connect_output(*half, 0, 2));
  ASSERT_TRUE(net->commit());
  auto out = render_block(*net, {{1.0f, 2.0f}, {10.0f, 20.0f}}, 2);
  // For the first sample the scale gives 10 * 3 = 30. Output 0 is 10 + 1, output 1 is the scale
  // added to itself, 30 + 30, and output 2 is the silent port 0 plus that 60.
  EXPECT_EQ(out, (std::vector<float>{10.0f + 1.0f, 20.0f + 2.0f, 30.0f + 30.0f, 60.0f + 60.0f, 60.0f, 120.0f}));
}

TEST(Net, FlattensNestedNetworksAndClonesIndependently) {
  auto chain = an::series(an::series(std::make_unique<an::Scale>(2.0f), std::make_unique<an::TickDelay>()),
                          std::make_unique<an::Scale>(3.0f));
  ASSERT_TRUE(chain);
  // Nested series are merged into one network, so the size counts the three units and not the
  // inner network as one node.
  EXPECT_EQ((*chain)->size(), 3u);
  EXPECT_EQ((*chain)->latency(), std::optional<double>(1.0));
  EXPECT_FLOAT_EQ((*chain)->filter_mono(1.0f), 0.0f);
  // The clone is taken while the delay holds 1 * 2 = 2. Original and copy must then each give 2 *
  // 3 = 6, which also shows that running one doesn't use up the other's sample.
  auto copy = (*chain)->clone();
  EXPECT_FLOAT_EQ((*chain)->filter_mono(0.0f), 6.0f);
  EXPECT_FLOAT_EQ(copy->filter_mono(0.0f), 6.0f);  // the copy carried the delayed sample
  (*chain)->reset();
  EXPECT_FLOAT_EQ((*chain)->filter_mono(0.0f), 0.0f);
}

// A copy's block path reads its own buffers on every routing (from the inputs, from one node,
// gathered), also once the original is gone.
TEST(Net, ACopyRunsItsBlocksOnItsOwnBuffers) {
  auto net = std::make_unique<an::Net>(2, 2);
  auto a = net->push(std::make_unique<an::Scale>(2.0f));
  auto b = net->push(std::make_unique<an::Scale>(3.0f));
  auto mix = net->push(std::make_unique<an::Pass>(2));
  ASSERT_TRUE(a && b && mix);
  // `a` reads a global input, `b` reads one node, and `mix` gathers from both kinds of source. The
  // second channel is 2 * 3 = 6 times the first input.
  ASSERT_TRUE(net->connect_input(0, *a, 0));
  ASSERT_TRUE(net->connect(*a, 0, *b, 0));
  ASSERT_TRUE(net->connect_input(1, *mix, 0));
  ASSERT_TRUE(net->connect(*b, 0, *mix, 1));
  ASSERT_TRUE(net->connect_output(*mix, 0, 0));
  ASSERT_TRUE(net->connect_output(*mix, 1, 1));
  ASSERT_TRUE(net->commit());
  const std::vector<std::vector<float>> in{{1.0f, 2.0f}, {5.0f, 7.0f}};
  const std::vector<float> want{5.0f, 7.0f, 6.0f, 12.0f};
  EXPECT_EQ(render_block(*net, in, 2), want);
  auto copy = net->clone();
  // This is the smart pointer's `reset`, which destroys the original network; it isn't the unit's
  // own `reset`. A copy still pointing into the original's buffers would now read freed memory.
  net.reset();
  EXPECT_EQ(render_block(*copy, in, 2), want);
  auto again = copy->clone();
  copy.reset();
  EXPECT_EQ(render_block(*again, in, 2), want);
}

// Nodes added after a commit get their buffers at the next one, also in a copy taken while the
// network was not committed; both paths read the new layout.
TEST(Net, GrowingACommittedNetworkLaysItsBuffersOutAgain) {
  auto net = std::make_unique<an::Net>(1, 1);
  auto a = net->push(std::make_unique<an::Scale>(2.0f));
  ASSERT_TRUE(a);
  ASSERT_TRUE(net->connect_input(0, *a, 0));
  ASSERT_TRUE(net->connect_output(*a, 0, 0));
  ASSERT_TRUE(net->commit());
  const std::vector<std::vector<float>> in{{1.0f, 2.0f}};
  EXPECT_EQ(render_block(*net, in, 2), (std::vector<float>{2.0f, 4.0f}));
  auto b = net->push(std::make_unique<an::Scale>(3.0f));
  ASSERT_TRUE(b);
  ASSERT_TRUE(net->connect(*a, 0, *b, 0));
  // Output 0 was fed by `a`; connecting `b` to it replaces that source and doesn't add to it, as
  // the later result 1 * 2 * 3 = 6 shows.
  ASSERT_TRUE(net->connect_output(*b, 0, 0));
  EXPECT_EQ(render_block(*net, in, 2), (std::vector<float>{0.0f, 0.0f}));  // not committed: silence
  auto copy = net->clone();
  // `clone` hands back the base unit type, while `commit` belongs to `Net`. The cast pointer only
  // borrows: `copy` still owns the network.
  auto* copied = dynamic_cast<an::Net*>(copy.get());
  ASSERT_NE(copied, nullptr);
  ASSERT_TRUE(net->commit());
  ASSERT_TRUE(copied->commit());
  net.reset();
  EXPECT_EQ(render_block(*copied, in, 2), (std::vector<float>{6.0f, 12.0f}));
  EXPECT_FLOAT_EQ(copied->filter_mono(1.0f), 6.0f);
}

TEST(Net, HashMixesIdThenChildrenInOrder) {
  auto a = an::series(std::make_unique<an::Pass>(), std::make_unique<an::Abs>());
  auto b = an::series(std::make_unique<an::Abs>(), std::make_unique<an::Pass>());
  ASSERT_TRUE(a && b);
  // Both networks hold the same two units and start from the same value, so only the order of the
  // children can make the hashes differ.
  EXPECT_NE((*a)->ping(true, 1), (*b)->ping(true, 1));
  auto a2 = (*a)->clone();
  EXPECT_EQ((*a)->ping(true, 1), a2->ping(true, 1));
}

TEST(Nodes, FeedbackImpulseGivesPowersOfGain) {
  // The output is added to the next input, so y[n] = 0.5 * (x[n] + y[n-1]): an impulse of 1 gives
  // 0.5, then 0.25, halving from there.
  an::Feedback fb(std::make_unique<an::Scale>(0.5f));
  std::vector<float> expect{0.5f, 0.25f, 0.125f, 0.0625f};
  for (std::size_t i = 0; i < expect.size(); ++i) EXPECT_FLOAT_EQ(fb.filter_mono(i == 0 ? 1.0f : 0.0f), expect[i]);
  // One input against two outputs can't be looped back. The node still constructs, reports one
  // input and puts out zero.
  an::Feedback bad(std::make_unique<an::Split>(2));
  EXPECT_EQ(bad.inputs(), 1u);
  EXPECT_FLOAT_EQ(bad.filter_mono(1.0f), 0.0f);
}

TEST(Net, SettingsReachTheAddressedNodeAndConstantsRoute) {
  an::Net net(0, 1);
  auto k = net.push(std::make_unique<an::Constant>(1.0f));
  auto g = net.push(std::make_unique<an::Scale>(2.0f));
  ASSERT_TRUE(net.connect(*k, 0, *g, 0));
  ASSERT_TRUE(net.connect_output(*g, 0, 0));
  ASSERT_TRUE(net.commit());
  EXPECT_FLOAT_EQ(net.get_mono(), 2.0f);
  // The setting reaches only the node whose id it carries: the constant becomes 3, and 3 * 2 = 6.
  net.set(an::Setting::value(3.0f).at_node(*k));
  EXPECT_FLOAT_EQ(net.get_mono(), 6.0f);
  net.set(an::Setting::value(9.0f));  // no address: ignored
  EXPECT_FLOAT_EQ(net.get_mono(), 6.0f);
  std::vector<an::Signal> out(1);
  // Routing follows the constant through the graph as a known value, so the result is 3 * 2 = 6
  // with the kind `Value`.
  net.route({}, out);
  EXPECT_EQ(out[0].kind, an::Signal::Kind::Value);
  EXPECT_DOUBLE_EQ(out[0].value, 6.0);
}

TEST(Net, LatencyThroughBranchesTakesTheShortestPath) {
  // The bus has one path of one delay and one of two, so the latency is the smaller, 1. The
  // impulse leaves by the short path at sample 1 and by the long one at sample 2, each time halved
  // by the scale.
  auto net = an::series(an::bus(std::make_unique<an::TickDelay>(),
                                an::series(std::make_unique<an::TickDelay>(), std::make_unique<an::TickDelay>())),
                        std::make_unique<an::Scale>(0.5f));
  ASSERT_TRUE(net);
  EXPECT_EQ((*net)->latency(), std::optional<double>(1.0));
  // Impulse response: 0.5 at sample 1 and 2.
  auto y = std::vector<float>{};
  for (int i = 0; i < 4; ++i) y.push_back((*net)->filter_mono(i == 0 ? 1.0f : 0.0f));
  EXPECT_EQ(y, (std::vector<float>{0.0f, 0.5f, 0.5f, 0.0f}));
}

#if defined(__SSE__)
TEST(Net, SingleSamplesRunWithDenormalsFlushed) {
  // 1e-20 * 1e-20 is a denormal; flushed to zero it is exactly 0.
  auto wrapped = an::Net::wrap(std::make_unique<an::Scale>(1e-20f));
  ASSERT_TRUE(wrapped);
  an::Net& net = **wrapped;
  EXPECT_EQ(net.filter_mono(1e-20f), 0.0f);
  EXPECT_EQ(render_block(net, {{1e-20f}}, 1)[0], 0.0f);
  // The caller's modes are restored afterwards, and a caller that already flushes keeps flushing.
  volatile float tiny = 1e-20f;
  // `volatile` keeps the compiler from working out the product in advance, so the multiplication
  // runs under the processor's current mode.
  EXPECT_NE(tiny * tiny, 0.0f);
  {
    an::DenormalGuard outer;
    EXPECT_EQ(net.filter_mono(1e-20f), 0.0f);
    // The network must put back the mode it found, not a fixed default. Had it simply switched
    // flushing off on its way out, this product would no longer be zero.
    EXPECT_EQ(tiny * tiny, 0.0f);
  }
  EXPECT_NE(tiny * tiny, 0.0f);
}
#endif

TEST(Net, ThroughConnectionsAndWrap) {
  an::Net through(2, 2);
  // The arguments are global input, then global output. With no nodes at all, the two crossed
  // connections turn (1, 2) into (2, 1).
  ASSERT_TRUE(through.connect_through(1, 0));
  ASSERT_TRUE(through.connect_through(0, 1));
  ASSERT_TRUE(through.commit());
  auto y = through.filter_stereo(1.0f, 2.0f);
  EXPECT_FLOAT_EQ(y[0], 2.0f);
  EXPECT_FLOAT_EQ(y[1], 1.0f);
  // `wrap` takes its port counts from the unit, here one input and two outputs. A null unit gives
  // an error value.
  auto wrapped = an::Net::wrap(std::make_unique<an::Pan>(1.0f));
  ASSERT_TRUE(wrapped);
  EXPECT_EQ((*wrapped)->inputs(), 1u);
  EXPECT_EQ((*wrapped)->outputs(), 2u);
  EXPECT_FALSE(an::Net::wrap(nullptr));
}
