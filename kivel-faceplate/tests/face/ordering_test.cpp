/*
 * Checks the sorting, grouping and filtering that put a face's controls and modules in order.
 * Groups hold indices into the control list or pointers into the node list, so the results are
 * compared by position or address, and those lists must outlive them. The tests also fix what
 * happens with ties, empty groups, indices out of range, repeated meter readings and NaN peaks.
 */
#include "kivel/faceplate/face/ordering.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kivel::faceplate::face {
namespace {

using control_surface::SurfaceControl;

// The module name is derived from the dsp node, so controls with different dsp nodes never share
// one here.
SurfaceControl control(std::string node, std::uint32_t dsp, std::uint8_t category, std::uint32_t layer = 0) {
    SurfaceControl c;
    c.spec_node = std::move(node);
    c.module = "M" + std::to_string(dsp);
    c.dsp_node = dsp;
    c.category = category;
    c.layer = layer;
    return c;
}

TEST(FaceOrdering, ControlGroupsByLayerThenCategoryRank) {
    // modulator, effect, oscillator, amp in layer 1; one filter in layer 0; an envelope that is
    // no topology node (a source) counts as layer 0.
    const std::vector<SurfaceControl> controls = {control("n", 1, 4, 1), control("n", 2, 6, 1), control("n", 3, 0, 1),
                                                  control("n", 4, 5, 1), control("n", 5, 2, 0), control("n", 6, 3, 5)};
    // The numbers after the two strings are the order, the dsp node, the layer and the category.
    // Dsp node 6 is left out on purpose: its control says layer 5, but the layer is looked up
    // here, so it falls back to 0.
    const std::vector<TopologyNode> nodes = {{"n", "", 0, 1, 1, 4}, {"n", "", 1, 2, 1, 6}, {"n", "", 2, 3, 1, 0},
                                             {"n", "", 3, 4, 1, 5}, {"n", "", 4, 5, 0, 2}};
    std::vector<ControlGroup> groups = {{0}, {1}, {2}, {3}, {4}, {5}};
    ASSERT_TRUE(sort_control_groups(groups, controls, nodes).has_value());
    // Layer 0 comes first with the filter (category 2) before the envelope (3). Layer 1 then runs
    // through categories 0, 6, 5 and 4, which shows that the rank is not the category number.
    EXPECT_EQ(groups, (std::vector<ControlGroup>{{4}, {5}, {2}, {1}, {3}, {0}}));
    // Equal keys keep the order they came in.
    std::vector<ControlGroup> same = {{1, 0}, {2}, {1}};
    const std::vector<SurfaceControl> twins = {control("n", 1, 0), control("n", 1, 0), control("n", 1, 0)};
    ASSERT_TRUE(sort_control_groups(same, twins, {}).has_value());
    // The order inside the first group, 1 before 0, is left alone as well.
    EXPECT_EQ(same, (std::vector<ControlGroup>{{1, 0}, {2}, {1}}));

    // A group pointing outside the controls is the caller's broken invariant, never a read.
    std::vector<ControlGroup> bad = {{0}, {9}};
    EXPECT_EQ(sort_control_groups(bad, controls, nodes).error().message(),
              "index out of bounds: the len is 6 but the index is 9");
    std::vector<ControlGroup> empty_group = {{}};
    // A group without members has no control to take a key from, so it is refused like a bad
    // index.
    EXPECT_FALSE(sort_control_groups(empty_group, controls, nodes).has_value());
}

TEST(FaceOrdering, SpecNodesBySmallestModuleOrder) {
    const std::vector<TopologyNode> modules = {{"late", "", 4, 1, 0, 0}, {"early", "", 9, 1, 0, 0},
                                               {"late", "", 7, 2, 1, 0}, {"early", "", 1, 2, 1, 0},
                                               {"tie", "", 1, 3, 0, 0}};
    std::vector<const TopologyNode*> refs;
    // The loop variable must be a reference: the address of a copy would dangle once the iteration
    // ends.
    for (const auto& m : modules) refs.push_back(&m);
    std::vector<NodeGroup> groups = group_by_node(refs);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].node_id, "late");
    // Groups appear in the order their ids are first met, and modules keep their input order
    // within a group, so the second "late" joins the first across "early".
    EXPECT_EQ(groups[0].modules, (std::vector<const TopologyNode*>{&modules[0], &modules[2]}));
    sort_node_groups(groups);
    EXPECT_EQ(groups[0].node_id, "early");  // orders 9, 1 → 1
    EXPECT_EQ(groups[1].node_id, "tie");    // also 1: keeps its place after "early"
    EXPECT_EQ(groups[2].node_id, "late");   // orders 4, 7 → 4
    std::vector<NodeGroup> with_empty = {{"a", {&modules[0]}}, {"b", {}}};
    sort_node_groups(with_empty);
    // 0 sorts before the order 4 of the only module in "a".
    EXPECT_EQ(with_empty[0].node_id, "b");  // an empty group counts 0
}

TEST(FaceOrdering, MeterLevelsAreRootsOfPeaksHeldToOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The third field is the peak and the fourth the count behind the flag. The sign of a peak is
    // dropped before the root: −0.25 gives 0.5. The root of 2 is about 1.41 and is held to 1.
    const std::vector<dsp_exec::MeterReading> meters = {{"n", 1, -0.25f, 0}, {"n", 2, 0.04f, 0}, {"n", 3, 2.0f, 0},
                                                        {"n", 4, 0.5f, 0},   {"n", 4, 0.0f, 2},  {"n", 5, nan, 1},
                                                        {"m", 1, 1.0f, 0}};
    const MeterLevels levels = meter_level_map(meters);
    EXPECT_FLOAT_EQ(meter_level(levels, {"n", 1}).level, 0.5f);
    EXPECT_FLOAT_EQ(meter_level(levels, {"n", 2}).level, 0.2f);
    EXPECT_FLOAT_EQ(meter_level(levels, {"n", 3}).level, 1.0f);
    // The flag comes from the count alone: a peak of 2 with a count of 0 does not set it.
    EXPECT_FALSE(meter_level(levels, {"n", 3}).flag);
    // The later reading of a key replaces the earlier one.
    EXPECT_EQ(meter_level(levels, {"n", 4}).level, 0.0f);
    EXPECT_TRUE(meter_level(levels, {"n", 4}).flag);
    // A NaN peak reads as silence, while its count of 1 still raises the flag.
    EXPECT_EQ(meter_level(levels, {"n", 5}).level, 0.0f);
    EXPECT_TRUE(meter_level(levels, {"n", 5}).flag);
    EXPECT_EQ(meter_level(levels, {"m", 1}).level, 1.0f);
    EXPECT_EQ(meter_level(levels, {"x", 1}).level, 0.0f);  // no meter
    EXPECT_FALSE(meter_level(levels, {"x", 1}).flag);
}

TEST(FaceOrdering, SelectionsKeepInputOrder) {
    const std::vector<SurfaceControl> controls = {control("n", 1, 0), control("n", 1, 3), control("n", 2, 0),
                                                  control("n", 1, 4), control("m", 1, 0), control("n", 1, 2)};
    // Categories 3 and 4 go to the modulation side and the rest of the same module to
    // module_controls, so the two calls split the controls of {"n", 1} without overlap.
    EXPECT_EQ(modulation_controls(controls, {"n", 1}), (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(module_controls(controls, {"n", 1}), (std::vector<std::size_t>{0, 5}));
    EXPECT_TRUE(module_controls(controls, {"z", 1}).empty());

    const std::vector<TopologyNode> modules = {{"n", "", 0, 1, 0, 0}, {"n", "", 1, 2, 0, 3}, {"n", "", 2, 3, 2, 5},
                                               {"n", "", 3, 4, 2, 4}, {"n", "", 4, 5, 0, 2}};
    std::vector<const TopologyNode*> refs;
    for (const auto& m : modules) refs.push_back(&m);
    // Layer 0 holds three modules, but the one of category 3 is a modulation source and is
    // dropped; in layer 2 the same happens to category 4.
    EXPECT_EQ(first_layer_modules(refs), (std::vector<const TopologyNode*>{&modules[0], &modules[4]}));
    EXPECT_EQ(modules_of_layer(refs, 2), (std::vector<const TopologyNode*>{&modules[2]}));

    std::vector<design::BoundControlView> host(3);
    host[0].slot = "macro_01";
    host[1].slot = "macro_02";
    host[1].origin = spec::BindingOrigin::auto_;
    host[2].slot = "macro_03";
    // Entries 0 and 2 keep the default origin, which is shown; the automatic binding between them
    // is skipped.
    EXPECT_EQ(shown_host_controls(host), (std::vector<const design::BoundControlView*>{&host[0], &host[2]}));

    // Underscores become spaces and words get capitals, except that a note name such as "c_sharp"
    // is written with its sign.
    EXPECT_EQ(identifier_labels({"low_pass", "c_sharp"}), (std::vector<std::string>{"Low Pass", "C#"}));
    struct Entry {
        std::string name;
    };
    const std::vector<std::vector<Entry>> grouped = {{{"a"}, {"b"}}, {}, {{"c"}}};
    // The groups are flattened in order, and the empty one adds nothing.
    EXPECT_EQ(grouped_names(grouped), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(category_rank(3), 6);
    // Category 7 ranks before category 3 despite its higher number; 200, far above the other
    // categories used here, gets rank 8.
    EXPECT_EQ(category_rank(7), 5);
    EXPECT_EQ(category_rank(200), 8);
}

}  // namespace
}  // namespace kivel::faceplate::face
