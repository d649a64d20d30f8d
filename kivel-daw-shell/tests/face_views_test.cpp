// The snapshot's modulator previews and bound-control views, from specs with wired, synced and
// free modulators.

#include <gtest/gtest.h>

#include "kivel/daw_shell/face_views.hpp"
#include "session_fixture.hpp"

namespace kivel::daw_shell {
namespace {

using daw_shell_state::testing::effect_spec;
using dsp_ir::NoteDivision;

// Nodes 1 to 3 are the modulators the tests expect previews for, in this order; 4 and 5 yield
// none. Node 3 has no rate_hz, which exercises the fallback rate. The second piece needs the j
// delimiter because the formula's closing parenthesis and quote would end a plain raw string
// early.
constexpr std::string_view kModulators =
    R"({"nodes":[{"id":1,"op":"lfo","args":{"rate_hz":3}},)"
    R"j({"id":2,"op":"curve","args":{"rate_hz":0.5},"struct_params":{"content":{"formula":"sin(x)"}}},)j"
    R"({"id":3,"op":"curve","struct_params":{"content":{"points":[[0,0],[1,1]]}}},)"
    R"({"id":4,"op":"phasor","args":{"rate_hz":2}},)"
    R"({"id":5,"op":"lowpass_hz","args":{"cutoff_hz":500,"q":0.7}}],)"
    R"("edges":[{"from":"graph_input","to":5,"inlet":"audio"}],"output":5})";

// The range 0.1 to 10 is what turns the macro's 0..1 position into a rate, and the t0 suffix pairs
// with the target index 0 passed to wire_arg below.
constexpr std::string_view kRateBinding =
    R"([{"slot":"macro_01","label":"Rate","targets":[{"node_id":"fx","param":"macro_01__t0","min":0.1,"max":10}]}])";

// The lfo's rate wired to macro_01, optionally locked to a division.
spec::KivelSpec wired_spec(std::optional<NoteDivision> division) {
    spec::KivelSpec spec = effect_spec("Mods", kRateBinding, kModulators);
    // A reference into spec, so the edits below land in the value that is returned.
    node_graph::NodeGraph& graph = *spec.graph.node_by_id(spec::SpecNodeId("fx"))->dsp;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(graph.wire_arg(node_graph::NodeId{1}, "rate_hz", *wire::HostSlot::from_name("macro_01"), 0));
    if (division) {
        // The wire from macro_01 stays in place, so a locked spec carries both a macro rate and a
        // division, and the cases can show that the division wins.
        EXPECT_TRUE(graph.set_struct_arg(node_graph::NodeId{1}, "sync", dsp_ir::StructArg{dsp_ir::SyncMode::locked(*division)}));
    }
    return spec;
}

TEST(ModulationRatePreview, RatesFromTheSlotTheTempoOrTheNode) {
    daw_shell_state::SynthParams params;
    params.slot_param(wire::HostSlot::from_name("macro_01")->index()).set_value(0.5f);
    struct Case {
        const char* name;
        std::optional<NoteDivision> division;
        std::optional<double> tempo;
        double rate;
    };
    // Halfway through 0.1..10 is 0.1 + 0.5 * 9.9 = 5.05, whatever the tempo. A quarter at 90 is 90
    // / 60 = 1.5 per second; with a missing or zero tempo it comes out at 2, as at 120. An eighth
    // triplet fits three to the beat, so 120 gives 2 * 3 = 6.
    const Case cases[] = {
        {"free: the macro through its target", std::nullopt, 90.0, 5.05},
        {"quarter at 90", NoteDivision::Quarter, 90.0, 1.5},
        {"quarter without tempo", NoteDivision::Quarter, std::nullopt, 2.0},
        {"quarter at a tempo of 0", NoteDivision::Quarter, 0.0, 2.0},
        {"eighth triplet at 120", NoteDivision::EighthTriplet, 120.0, 6.0},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so the case without a tempo cannot pick up the 90 published before
        // it.
        runtime::EngineShared transport;
        transport.publish(true, c.tempo, std::nullopt, std::nullopt, std::nullopt);
        const auto previews = modulation_rate_preview(wired_spec(c.division), params, transport);
        // Fatal, because the lines after it index into the vector.
        ASSERT_EQ(previews.size(), 3u) << c.name;
        EXPECT_NEAR(previews[0].rate_hz, c.rate, 1e-9) << c.name;
    }

    // Unwired: the stored rate, else 1; the phasor has no drawable shape and is not previewed.
    runtime::EngineShared transport;
    // The macro still sits at 0.5, but with no wire to it the lfo must report its own 3.
    const auto previews = modulation_rate_preview(effect_spec("Mods", "[]", kModulators), params, transport);
    ASSERT_EQ(previews.size(), 3u);
    EXPECT_EQ(previews[0].rate_hz, 3.0);
    EXPECT_EQ(previews[1].rate_hz, 0.5);
    EXPECT_EQ(previews[2].rate_hz, 1.0);
    EXPECT_EQ(previews[0].node_id, "fx");
    // The path names the node inside the graph of "fx" by its id, not by its position in the
    // previews.
    EXPECT_EQ(previews[2].path, std::vector<std::uint32_t>{3});
    // Points only for drawn content: none for the default or a formula.
    EXPECT_TRUE(previews[0].points.empty());
    EXPECT_TRUE(previews[1].points.empty());
    ASSERT_EQ(previews[2].points.size(), 2u);
    EXPECT_EQ(previews[2].points[1].y, 1.0);
    EXPECT_EQ(previews[2].low, 0.0);
    EXPECT_EQ(previews[2].high, 1.0);
}

TEST(FindSyncedDivision, TheFirstNodeDrivenByTheWireDecides) {
    // Slot and target index together identify the wire; both must match what wired_spec passed to
    // wire_arg.
    const wire::SlotWire w{*wire::HostSlot::from_name("macro_01"), 0};
    const wire::SlotWire other{*wire::HostSlot::from_name("macro_02"), 0};
    spec::KivelSpec locked = wired_spec(NoteDivision::Sixteenth);
    const node_graph::NodeGraph& graph = *locked.graph.node_by_id(spec::SpecNodeId("fx"))->dsp;
    EXPECT_EQ(find_synced_division(graph, w), SyncedDivision(NoteDivision::Sixteenth));
    // Three outcomes are told apart: a locked division, a driven node that runs free, and no node
    // in this graph driven by the wire.
    EXPECT_EQ(find_synced_division(graph, other), SyncedDivision(NotHere{}));
    spec::KivelSpec free = wired_spec(std::nullopt);
    EXPECT_EQ(find_synced_division(*free.graph.node_by_id(spec::SpecNodeId("fx"))->dsp, w),
              SyncedDivision(FreeRunning{}));
}

// Of the three bindings only macro_02 gets a view: depth_03 is left out despite having a target,
// and macro_04 because its target list is empty.
TEST(BoundControlViews, TargetedBindingsButDepths) {
    const std::string bindings =
        R"([{"slot":"depth_03","label":"Depth","targets":[{"node_id":"fx","param":"depth_03__t0","min":0,"max":1}]},)"
        R"({"slot":"macro_02","label":"Cutoff","origin":"auto","targets":[{"node_id":"fx","param":"macro_02__t0","min":100,"max":900,"arg":"cutoff_hz"}]},)"
        R"({"slot":"macro_04","label":"Idle","targets":[]}])";
    daw_shell_state::SynthParams params;
    params.slot_param(wire::HostSlot::from_name("macro_02")->index()).set_value(0.25f);
    const spec::KivelSpec spec = effect_spec("Fx", bindings);
    const auto views = bound_control_views(spec, params);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].slot, "macro_02");
    EXPECT_EQ(views[0].label, "Cutoff");
    // The value is the slot's 0..1 position, not a figure in the target's 100 to 900 range;
    // display carries the readable text.
    EXPECT_EQ(views[0].value, 0.25f);
    // Index 1 here against view 0, because the skipped depth binding still holds its place in the
    // spec.
    EXPECT_EQ(views[0].display, control_surface::binding_value_text(spec.controls.bindings[1], 0.25f));
    EXPECT_EQ(views[0].default_value, wire::HostSlot::from_name("macro_02")->default_value());
    EXPECT_EQ(views[0].kind, 0);
    EXPECT_EQ(views[0].origin, spec::BindingOrigin::auto_);
    EXPECT_EQ(views[0].target.max, 900.0);
    EXPECT_TRUE(bound_control_views(effect_spec(), params).empty());
}

}  // namespace
}  // namespace kivel::daw_shell
