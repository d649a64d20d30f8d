/*
 * Checks how a module's controls are turned into cells, a subtitle and a power switch, and whether
 * a control belongs to the last layer. The functions take a list of indices beside the full
 * control list, so the tests vary the order of the indices to show where it matters. No frame is
 * painted.
 */
#include "kivel/faceplate/face/modules.hpp"

#include <gtest/gtest.h>

namespace kivel::faceplate::face {
namespace {

using control_surface::ControlKind;
using control_surface::SurfaceControl;

SurfaceControl control(ControlKind::Value kind, std::string node = "osc", std::uint32_t dsp_node = 1) {
    SurfaceControl c;
    c.kind.value = std::move(kind);
    c.spec_node = std::move(node);
    c.dsp_node = dsp_node;
    return c;
}
SurfaceControl integer() { return control(ControlKind::IntKnob{"steps", {}, 0, -4, 4}); }
SurfaceControl knob() { return control(ControlKind::Knob{}); }

TEST(FaceModuleCells, IntegersPairPastOtherKinds) {
    // A, knob, B, C: (A, B), the knob, C alone.
    const std::vector<SurfaceControl> controls{integer(), knob(), integer(), integer()};
    // Index 0 looks past the knob at 1 and pairs with 2, so a cell stands where its first member
    // stood and 3 is left without a partner.
    EXPECT_EQ(module_cell_plan({0, 1, 2, 3}, controls),
              (std::vector<ModuleCellPlan>{{0, 2}, {1, std::nullopt}, {3, std::nullopt}}));
    EXPECT_EQ(module_cell_plan({0}, controls), (std::vector<ModuleCellPlan>{{0, std::nullopt}}));
    // Four integers make two pairs; an index outside the list is skipped.
    const std::vector<SurfaceControl> ints{integer(), integer(), integer(), integer()};
    // Pairs follow the order of the indices, not of the controls: 3 takes 1, then 0 takes 2 across
    // the skipped 9.
    EXPECT_EQ(module_cell_plan({3, 1, 9, 0, 2}, ints), (std::vector<ModuleCellPlan>{{3, 1}, {0, 2}}));
}

TopologyNode node(std::string id, std::uint32_t dsp, std::uint32_t layer) {
    TopologyNode n;
    n.node_id = std::move(id);
    n.dsp_node = dsp;
    n.layer = layer;
    return n;
}

TEST(FaceModuleCells, LastLayerFlag) {
    // The highest layer is 2. Two nodes share the id "osc", so the lookup has to match the dsp
    // node as well.
    const std::vector<TopologyNode> nodes{node("osc", 1, 0), node("amp", 1, 2), node("osc", 2, 2)};
    EXPECT_FALSE(in_last_layer(nodes, control(ControlKind::Knob{}, "osc", 1)));
    EXPECT_TRUE(in_last_layer(nodes, control(ControlKind::Knob{}, "osc", 2)));
    EXPECT_FALSE(in_last_layer(nodes, control(ControlKind::Knob{}, "none", 1)));  // counts as layer 0
    // Without nodes the last layer is 0 too, and a control that is not found counts as 0, so the
    // two agree.
    EXPECT_TRUE(in_last_layer({}, control(ControlKind::Knob{})));
}

TEST(FaceModuleCells, SubtitleAndPower) {
    ControlKind::Oscillator osc;
    osc.source_name = "saw";
    const std::vector<SurfaceControl> controls{control(ControlKind::Power{false}), control(osc),
                                               control(ControlKind::OpType{"moog_hz", {"lowpass_hz", "moog_hz"}, {}, 2}),
                                               control(ControlKind::Power{true})};
    // The operator wins although the oscillator comes earlier in the list.
    EXPECT_EQ(module_subtitle({0, 1, 2}, controls), "Ladder");  // the op's display name, never "moog_hz"
    EXPECT_EQ(module_subtitle({0, 1}, controls), "saw");
    EXPECT_EQ(module_subtitle({0}, controls), "");
    ASSERT_NE(module_power({1, 3, 0}, controls), nullptr);
    // Indices 3 and 0 are both power switches; the first in index order is returned, here the
    // enabled one.
    EXPECT_TRUE(module_power({1, 3, 0}, controls)->enabled);
    EXPECT_EQ(module_power({1, 2}, controls), nullptr);
}

}  // namespace
}  // namespace kivel::faceplate::face
