#include "kivel/faceplate/face/sound.hpp"

#include <gtest/gtest.h>

namespace kivel::faceplate::face {
namespace {

using control_surface::ControlKind;
using control_surface::ControlSurface;
using control_surface::SurfaceControl;
using faceplate_topology::layout_face_nodes;

SurfaceControl control(std::string node, std::uint32_t dsp, std::uint8_t category, std::uint32_t layer,
                       ControlKind::Value kind = ControlKind::Knob{}) {
    SurfaceControl c;
    c.kind.value = std::move(kind);
    c.spec_node = std::move(node);
    c.module = "M" + std::to_string(dsp);
    c.dsp_node = dsp;
    c.layer = layer;
    c.category = category;
    return c;
}

TEST(FaceSound, MacroStripWrapsWhenItFitsElseScrolls) {
    const struct {
        std::size_t count;
        bool rate;
        float width;
        bool scrolls;
        float panel;
    } cases[] = {
        {7, false, 700, false, 80},  // 562 of 615
        {8, false, 700, true, 92},   // 644 of 615
        {7, true, 700, false, 102},
        {8, true, 700, true, 114},
        {1, false, 155, false, 80},  // 70 of exactly 70
        {1, false, 154.5f, true, 92},
        {0, false, 0, true, 92},     // no room at all: never asked, the region is absent then
    };
    for (const auto& c : cases) {
        const MacroLayout m = macro_layout(c.count, c.rate, c.width);
        EXPECT_EQ(m.scrolls, c.scrolls) << c.count << " at " << c.width;
        EXPECT_EQ(m.panel_height, c.panel) << c.count << " at " << c.width;
        EXPECT_EQ(m.room, c.width - 85.0f);
    }
}

TEST(FaceSound, SectionsLeaveSourcesOutAndFollowTheFlow) {
    ControlSurface s;
    s.controls = {control("n", 2, 2, 1),  // filter, layer 1
                  control("n", 5, 3, 0),  // envelope: no section
                  control("n", 1, 0, 0),  // oscillator, layer 0
                  control("n", 2, 2, 1),  // the filter again: joins its section
                  control("m", 1, 6, 0)}; // an effect of another spec node, layer 0
    const auto t = layout_face_nodes(s);
    EXPECT_EQ(group_controls_by_module(s.controls), (std::vector<ControlGroup>{{0, 3}, {2}, {4}}));
    const auto sections = control_sections(s.controls, t.nodes);
    ASSERT_TRUE(sections.has_value());
    EXPECT_EQ(*sections, (std::vector<ControlGroup>{{2}, {4}, {0, 3}}));

    EXPECT_EQ(chosen_section(*sections, s.controls, std::nullopt), 0u);
    EXPECT_EQ(chosen_section(*sections, s.controls, ModuleKeyRef{"n", 2}), 2u);
    EXPECT_EQ(chosen_section(*sections, s.controls, ModuleKeyRef{"n", 5}), 0u);  // a source: no section
    EXPECT_EQ(chosen_section(*sections, s.controls, ModuleKeyRef{"zz", 1}), 0u);

    // Without a focus the page opens on the first source, though a pitch utility and another
    // node's effect come first in the flow; with no source at all, on the first section.
    ControlSurface voice;
    voice.controls = {control("m", 1, 6, 0),   // an effect of the master chain, layer 0
                      control("v", 1, 7, 0),   // the voice's pitch utility, layer 0
                      control("v", 2, 0, 1)};  // the voice's oscillator, layer 1
    const auto voice_sections = control_sections(voice.controls, layout_face_nodes(voice).nodes);
    ASSERT_TRUE(voice_sections.has_value());
    const std::size_t opened = chosen_section(*voice_sections, voice.controls, std::nullopt);
    ASSERT_LT(opened, voice_sections->size());
    EXPECT_NE(opened, 0u);
    EXPECT_EQ(voice.controls[(*voice_sections)[opened].front()].dsp_node, 2u);
    voice.controls.pop_back();
    const auto no_source = control_sections(voice.controls, layout_face_nodes(voice).nodes);
    EXPECT_EQ(chosen_section(*no_source, voice.controls, std::nullopt), 0u);
}

TEST(FaceSound, RailEntriesReadTheirSection) {
    ControlSurface s;
    control_surface::control_kinds::OpType op;
    op.op = "moog_hz";
    control_surface::control_kinds::Oscillator osc;
    osc.source_name = "Saw";
    s.controls = {control("n", 1, 0, 0, ControlKind::Knob{}),  control("n", 1, 0, 0, osc),
                  control("n", 1, 0, 0, op),                   control("n", 2, 2, 1, ControlKind::Power{false}),
                  control("n", 2, 2, 1, ControlKind::Power{true}), control("n", 2, 2, 1, op),
                  control("n", 3, 5, 2)};
    s.mod_routes = {{"n", "Env", "Filter", "cutoff", 0.5, 9, 2}};
    const auto t = layout_face_nodes(s);
    const std::vector<dsp_exec::MeterReading> meters = {{"n", 1, 0.25f, 0}, {"n", 3, 4.0f, 1}};
    const auto sections = control_sections(s.controls, t.nodes);
    ASSERT_TRUE(sections.has_value());
    const auto entries = rail_entries(*sections, s.controls, t, meter_level_map(meters), 1);
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0], (RailEntry{"M1", "Saw", "n", 1, 0.5f, false, false, true, false}));
    EXPECT_EQ((*entries)[1], (RailEntry{"M2", "Ladder", "n", 2, 0.0f, true, true, false, false}));
    EXPECT_EQ((*entries)[2], (RailEntry{"M3", "", "n", 3, 1.0f, false, false, true, true}));

    // Sections pointing outside the controls are a broken invariant, never a read.
    EXPECT_EQ(rail_entries({{7}}, s.controls, t, {}, 0).error().message(),
              "index out of bounds: the len is 7 but the index is 7");
}

TEST(FaceGlobal, OutputIsTheFirstGroupInTheLastLayer) {
    ControlSurface s;
    s.controls = {control("n", 1, 0, 0), control("n", 2, 5, 2), control("n", 3, 6, 1), control("n", 4, 6, 2),
                  control("n", 5, 3, 4)};  // an envelope in layer 4 is no node: the last layer stays 2
    const auto t = layout_face_nodes(s);
    const auto groups = group_controls_by_module(s.controls);
    EXPECT_EQ(output_section(groups, s.controls, t.nodes), std::optional<std::size_t>{1});
    // Only modulation sources: no node, no group, no OUTPUT.
    ControlSurface sources;
    sources.controls = {control("n", 5, 3, 0), control("n", 6, 4, 1)};
    EXPECT_EQ(output_section(group_controls_by_module(sources.controls), sources.controls,
                             layout_face_nodes(sources).nodes),
              std::nullopt);
    // No nodes at all: every group counts as the last layer, the first is taken.
    EXPECT_EQ(output_section(groups, s.controls, {}), std::optional<std::size_t>{0});
}

}  // namespace
}  // namespace kivel::faceplate::face
