/*
 * Pins the results of small text, label, op and audio helpers against literal values. Each test
 * builds its own input, so no state passes between them.
 */
#include <gtest/gtest.h>

#include "kivel/frontier_builder/helpers.hpp"
#include "kivel/node_graph/leaf_view.hpp"

namespace kivel::frontier_builder {
namespace {

using Words = std::vector<std::string>;

TEST(Helpers, CollectWordsKeepsLettersAndDigitsOfEveryScript) {
  EXPECT_EQ(collect_words("warm JUNO-pad, 2x!"), (Words{"warm", "JUNO", "pad", "2x"}));
  EXPECT_EQ(collect_words(""), Words{});
  EXPECT_EQ(collect_words("--"), Words{});
  EXPECT_EQ(collect_words("a_b"), (Words{"a", "b"}));
  // Both ö and ß count as letters and ½ as a number character, so "3½" stays one word.
  EXPECT_EQ(collect_words("Gr\u00F6\u00DFe 3\u00BD"), (Words{"Gr\u00F6\u00DFe", "3\u00BD"}));
  EXPECT_EQ(collect_words("pad pad"), (Words{"pad", "pad"}));
  // Lowercasing can lengthen a text: İ becomes i plus a combining dot, two code points.
  EXPECT_EQ(lowercase_texts(Words{"JUNO", "\u0130"}), (Words{"juno", "i\u0307"}));
}

TEST(Helpers, SmallViews) {
  EXPECT_EQ(inlet_names(node_graph::op_inlets("lowpass_hz")), (Words{"audio", "cutoff_hz", "q"}));
  EXPECT_EQ(inlet_names(node_graph::op_inlets("no_such_op")), Words{});

  std::map<std::string, std::uint64_t> counts{{"Cutoff", 2}, {"Drive", 1}, {"Gone", 0}};
  // A label needs a count above 1 to stay, so the entries with 1 and 0 both drop out.
  EXPECT_EQ(repeated_labels(std::move(counts)), (std::vector<RepeatedLabel>{{"Cutoff", 2}}));

  spec::ParamTarget t;
  t.node_id = spec::SpecNodeId("fx");
  t.param = wire::SlotWire{*wire::HostSlot::from_index(0), 2};
  t.min = 20;
  t.max = 200;
  const auto summary = collect_slot_wire_strings(std::span<const spec::ParamTarget>(&t, 1));
  ASSERT_EQ(summary.size(), 1U);
  EXPECT_EQ(summary[0].node_id, "fx");
  EXPECT_EQ(summary[0].param, t.param.to_wire_string());
  EXPECT_EQ(summary[0].max, 200.0);

  node_graph::Diagnostic d;
  d.message = "m1";
  EXPECT_EQ(diagnostic_messages(std::span<const node_graph::Diagnostic>(&d, 1)), Words{"m1"});

  EXPECT_TRUE(collect_op_arg_docs(dsp_ir::Op::from_name("note_hz")->spec().args).empty());
  const auto lp = collect_op_arg_docs(dsp_ir::Op::from_name("lowpass_hz")->spec().args);
  // Ends the test on an empty list, because lp[0] would then be out of range.
  ASSERT_FALSE(lp.empty());
  EXPECT_EQ(lp[0].name, "cutoff_hz");
  EXPECT_EQ(wavetable_summaries().size(), 100U);
}

TEST(Helpers, Pcm16Decoding) {
  // Little-endian pairs divided by 32768: 00 80 is -32768 and gives -1, 00 40 is 16384 and gives
  // 0.5. The odd last byte is dropped.
  const std::uint8_t bytes[] = {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x40, 0x01};
  EXPECT_EQ(dsp_ir::decode_pcm16(bytes), (std::vector<float>{-1.0f, 32767.0f / 32768.0f, 0.5f}));
}

}  // namespace
}  // namespace kivel::frontier_builder
