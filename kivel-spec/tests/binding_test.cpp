// Macro binding, the automate-all passes and slot rest positions, on small
// specs whose one dsp_graph node "fx" holds the graph under test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kivel/spec/macro_binding.hpp"
#include "spec_fixture.hpp"

namespace kivel::spec {
namespace {

using node_graph::NodeId;
using testing::read_ok;

// 1: lowpass (cutoff 500, q 0.7), 2: lfo (rate 2), 4: lowpass without q,
// 5: vca without gain, rack 9 whose body holds 12: saturate (drive 2) and
// 13: lowpass (cutoff 300, q 1) behind the port "drive".
constexpr std::string_view kGraph =
    R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":500,"q":0.7}},)"
    R"({"id":2,"op":"lfo","args":{"rate_hz":2}},{"id":4,"op":"lowpass_hz","args":{"cutoff_hz":100}},)"
    R"({"id":5,"op":"vca"}],"edges":[],"output":1,)"
    R"("racks":[{"id":9,"body":{"nodes":[{"id":12,"op":"saturate","args":{"drive":2}},)"
    R"({"id":13,"op":"lowpass_hz","args":{"cutoff_hz":300,"q":1}}],"edges":[],"output":12},)"
    R"("ports":[{"name":"drive","label":"Drive","targets":[{"node":12,"arg":"drive"},{"node":13,"arg":"cutoff_hz"}]}]}]})";

// Builds a full spec by pasting three JSON fragments into one template and sending the text
// through the reader, so the tests start from a spec that has passed the same reading as any
// other. "fx" comes first in the node list, and the helpers and tests rely on that by indexing
// nodes[0]. The "in" node gives the error cases a node that exists but holds no graph. With the
// default "null" the spec has no visual section, which lets a test see whether binding created
// one.
KivelSpec spec_with(std::string_view graph, std::string_view bindings = "[]", std::string_view visual = "null") {
    // Doubled braces are fmt escapes for literal ones, and the three plain {} take graph, bindings
    // and visual in that order. The fragments need no escaping, because fmt parses the format
    // string and not its arguments.
    return read_ok<KivelSpec>(fmt::format(
        R"({{"schema_version":1,"identity":{{"name":"Test"}},"graph":{{"nodes":[{{"id":"fx","type":"dsp_graph","dsp":{}}},)"
        R"({{"id":"in","type":"graph_input"}}],"connections":[]}},"controls":{{"bindings":{}}},"visual":{}}})",
        graph, bindings, visual));
}

// min is the value at the knob's low end and max the one at its high end, so min may be the larger
// number for a falling knob. The spec node is fixed to "fx"; cases that need another node build
// the MacroTarget by hand.
MacroTarget tgt(std::uint32_t node, std::string arg, double min, double max, TargetCurve curve = {}) {
    return MacroTarget{SpecNodeId("fx"), NodeId{node}, std::move(arg), min, max, std::move(curve)};
}

// An empty slot name leaves p.slot unset, which hands the choice of slot to bind_macro_plans. A
// given name pins the plan to that slot.
MacroPlan plan(std::string label, std::vector<MacroTarget> targets, std::string_view slot = "") {
    MacroPlan p{std::move(label), std::nullopt, std::move(targets)};
    if (!slot.empty()) p.slot = HostSlot::from_name(slot);
    return p;
}

// find_node also reaches nodes inside rack bodies, so ids 12 and 13 work here like top-level ones.
// The result is dereferenced unchecked, so the id must exist in the graph.
const node_graph::Node& node(const KivelSpec& s, std::uint32_t id) { return *s.graph.nodes[0].dsp->find_node(NodeId{id}); }
// Turns the wire on an argument into text such as "macro_01__t0", meaning slot macro_01, target
// index 0. An unwired argument gives "none", so one string comparison covers both states.
std::string wire_of(const KivelSpec& s, std::uint32_t id, std::string_view arg) {
    auto w = node(s, id).arg_wire(arg);
    return w ? w->wire->to_wire_string() : "none";
}

// A binding of `slot` driving `arg` of node `id`, wired in the graph too.
std::string bound(std::string_view slot, std::string_view label, std::uint32_t id, std::string_view arg) {
    // The text carries the controls side alone. Cases that also need the graph side call wire_arg
    // afterwards with the same slot and index 0, to match the __t0 written here.
    return fmt::format(R"({{"slot":"{0}","label":"{1}","targets":[{{"node_id":"fx","param":"{0}__t0","min":0,"max":1,"arg":"{3}"}}]}})",
                       slot, label, id, arg);
}

// One row of the table below. The spec is held by value, so the binding changes the row's own copy
// and rows cannot affect each other.
struct BindCase {
    std::string name;
    KivelSpec spec;
    std::vector<MacroPlan> plans;
    bool automatic;
    std::string outcome;  // "ok" or the error text
    // Runs on the spec after binding. Failing rows leave it empty, since the loop already compares
    // their spec with the copy taken before the call.
    std::function<void(const KivelSpec&)> check;
};

// Each row binds its plans onto its own spec and compares the outcome text. The rows cover how a
// slot is chosen, how ranges stretch to hold the current value, what is unwired when a slot is
// reused, and which targets are refused.
TEST(BindMacroPlans, Cases) {
    // Both halves of an existing macro are set up: the binding labelled "Tone" on macro_05 and the
    // matching wire on the lfo. The wire is what shows later whether the old target was released.
    KivelSpec takeover = spec_with(kGraph, fmt::format("[{}]", bound("macro_05", "Tone", 2, "rate_hz")));
    takeover.graph.nodes[0].dsp->wire_arg(NodeId{2}, "rate_hz", *HostSlot::from_name("macro_05"), 0);
    // Two bindings share the label "Tone", so a plan with that label has no single binding to
    // match.
    KivelSpec two_labels = spec_with(
        kGraph, fmt::format("[{},{}]", bound("macro_05", "Tone", 2, "rate_hz"), bound("macro_06", "Tone", 2, "rate_hz")));
    // The old target sits in a rack body, so releasing macro_03 has to search deeper than the
    // top-level nodes.
    KivelSpec on_03 = spec_with(kGraph, fmt::format("[{}]", bound("macro_03", "Old", 12, "drive")));
    on_03.graph.nodes[0].dsp->wire_arg(NodeId{12}, "drive", *HostSlot::from_name("macro_03"), 0);
    // A leftover flag on the fx node; the case that uses this spec expects the binding to remove
    // it.
    on_03.graph.nodes[0].params.insert("bind_defaults", json::Value(true));
    // macro_01 and macro_02 are in use, while macro_09 has a binding with an empty target list.
    KivelSpec two_used = spec_with(kGraph, fmt::format(R"([{},{},{{"slot":"macro_09","label":"Empty","targets":[]}}])",
                                                       bound("macro_01", "A", 2, "rate_hz"), bound("macro_02", "B", 2, "rate_hz")));
    const std::string setting =
        "lfo arg phase is a construction-time Setting — it only takes static values, a knob cannot drive it "
        "(list_tunable_args flags bindable args; use graph_set_param for this one)";
    // Node 4 has no q and the catalogue offers no default, so there is no value for the knob to
    // rest at. Compare the vca case below, where gain is also absent but a catalogue default fills
    // in.
    const std::string no_static =
        "node fx graph node n4 has no baked static for arg q (and the catalog declares no default) — set the param "
        "before bind_macro so the knob's rest position is defined";

    std::vector<BindCase> cases;
    cases.push_back({"first macro", spec_with(kGraph), {plan("Cut", {tgt(1, "cutoff_hz", 100, 8000)})}, false, "ok",
                     [](const KivelSpec& s) {
                         ASSERT_EQ(s.controls.bindings.size(), 1u);
                         const ControlBinding& b = s.controls.bindings[0];
                         EXPECT_EQ(b.slot.name(), "macro_01");
                         EXPECT_EQ(b.targets[0].param.to_wire_string(), "macro_01__t0");
                         EXPECT_EQ(b.origin, BindingOrigin::authored);
                         EXPECT_EQ(wire_of(s, 1, "cutoff_hz"), "macro_01__t0");
                         // spec_with left the visual section null, so it was created by the
                         // binding, and its title is the identity name "Test".
                         ASSERT_TRUE(s.visual);
                         EXPECT_EQ(s.visual->title, "Test");
                     }});
    // Target indices follow the order in the plan, so the third target, rate_hz on node 2, ends up
    // reading macro_01__t2.
    cases.push_back({"three targets", spec_with(kGraph),
                     {plan("All", {tgt(1, "cutoff_hz", 100, 8000), tgt(1, "q", 0.1, 4), tgt(2, "rate_hz", 0.1, 10)})},
                     false, "ok", [](const KivelSpec& s) {
                         const auto& t = s.controls.bindings.at(0).targets;
                         ASSERT_EQ(t.size(), 3u);
                         for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(t[i].param.target, i);
                         EXPECT_EQ(wire_of(s, 2, "rate_hz"), "macro_01__t2");
                     }});
    // A range is stretched until it holds the current cutoff of 500, so the knob can rest where
    // the value already is. 800..6000 becomes 500..6000; the falling 6000..800 keeps its direction
    // and becomes 6000..500; 200..6000 already holds 500 and stays. The three plans aim at the
    // same argument, yet each keeps its own binding.
    cases.push_back({"widening", spec_with(kGraph),
                     {plan("Up", {tgt(1, "cutoff_hz", 800, 6000)}), plan("Down", {tgt(1, "cutoff_hz", 6000, 800)}),
                      plan("Inside", {tgt(1, "cutoff_hz", 200, 6000)})},
                     false, "ok", [](const KivelSpec& s) {
                         const auto& b = s.controls.bindings;
                         EXPECT_EQ(std::pair(b[0].targets[0].min, b[0].targets[0].max), std::pair(500.0, 6000.0));
                         EXPECT_EQ(std::pair(b[1].targets[0].min, b[1].targets[0].max), std::pair(6000.0, 500.0));
                         EXPECT_EQ(std::pair(b[2].targets[0].min, b[2].targets[0].max), std::pair(200.0, 6000.0));
                     }});
    // The plan names no slot, but its label matches exactly one binding, so it takes over macro_05
    // instead of a new slot. The old target must be unwired, or the lfo rate would still read
    // macro_05__t0, which now belongs to the cutoff.
    cases.push_back({"label takeover", takeover, {plan("Tone", {tgt(1, "cutoff_hz", 100, 8000)})}, false, "ok",
                     [](const KivelSpec& s) {
                         ASSERT_EQ(s.controls.bindings.size(), 1u);
                         EXPECT_EQ(s.controls.bindings[0].slot.name(), "macro_05");
                         EXPECT_EQ(wire_of(s, 2, "rate_hz"), "none");
                         EXPECT_EQ(wire_of(s, 1, "cutoff_hz"), "macro_05__t0");
                     }});
    // With two bindings of the same label neither is taken over. The plan gets the first free
    // slot, macro_01, and is appended as the third binding.
    cases.push_back({"two equal labels", two_labels, {plan("Tone", {tgt(1, "cutoff_hz", 100, 8000)})}, false, "ok",
                     [](const KivelSpec& s) {
                         ASSERT_EQ(s.controls.bindings.size(), 3u);
                         EXPECT_EQ(s.controls.bindings[2].slot.name(), "macro_01");
                     }});
    // In automatic mode an equal label does not count as a match: the existing binding and its
    // wire stay, and the new one goes to macro_01 marked auto_.
    cases.push_back({"automatic never takes over", takeover, {plan("Tone", {tgt(1, "cutoff_hz", 100, 8000)})}, true,
                     "ok", [](const KivelSpec& s) {
                         ASSERT_EQ(s.controls.bindings.size(), 2u);
                         EXPECT_EQ(s.controls.bindings[1].slot.name(), "macro_01");
                         EXPECT_EQ(s.controls.bindings[1].origin, BindingOrigin::auto_);
                         EXPECT_EQ(wire_of(s, 2, "rate_hz"), "macro_05__t0");
                     }});
    // Naming an occupied slot replaces its binding. The wire on node 12 has to go too, since
    // macro_03__t0 now stands for q on node 1 and the drive would follow the new knob. Once
    // unwired, the drive still has its number, 2.
    cases.push_back({"named slot replaces, rack bodies unwired", on_03,
                     {plan("New", {tgt(1, "q", 0.1, 4)}, "macro_03")}, false, "ok", [](const KivelSpec& s) {
                         ASSERT_EQ(s.controls.bindings.size(), 1u);
                         EXPECT_EQ(s.controls.bindings[0].label, "New");
                         EXPECT_EQ(wire_of(s, 12, "drive"), "none");
                         EXPECT_EQ(node(s, 12).arg_value("drive"), 2.0);
                         EXPECT_FALSE(s.graph.nodes[0].params.contains("bind_defaults"));
                     }});
    // New slots skip the ones in use, so C gets macro_03 and D gets macro_04. The count is two old
    // bindings plus two new ones.
    cases.push_back({"fresh slots after used ones", two_used,
                     {plan("C", {tgt(1, "cutoff_hz", 100, 8000)}), plan("D", {tgt(1, "q", 0.1, 4)})}, false, "ok",
                     [](const KivelSpec& s) {
                         ASSERT_EQ(s.controls.bindings.size(), 4u);  // the empty binding is dropped
                         EXPECT_EQ(s.controls.bindings[2].slot.name(), "macro_03");
                         EXPECT_EQ(s.controls.bindings[3].slot.name(), "macro_04");
                     }});
    // Node 5 stores no gain, so the rest value comes from the catalogue. The low end moves from
    // 0.2 to 0.0 to take it in.
    cases.push_back({"catalogue default as rest", spec_with(kGraph), {plan("Gain", {tgt(5, "gain", 0.2, 1)})}, false,
                     "ok", [](const KivelSpec& s) { EXPECT_EQ(s.controls.bindings[0].targets[0].min, 0.0); }});
    cases.push_back({"rack body target", spec_with(kGraph), {plan("Drive", {tgt(12, "drive", 1, 10)})}, false, "ok",
                     [](const KivelSpec& s) { EXPECT_EQ(wire_of(s, 12, "drive"), "macro_01__t0"); }});
    // Plans in one call that name the same slot do not replace each other. They stay separate
    // bindings, and the target index runs on across them: A has t0, so B starts at t1 and no two
    // arguments share a lane.
    cases.push_back({"two plans on one slot", spec_with(kGraph),
                     {plan("A", {tgt(1, "cutoff_hz", 100, 8000)}, "macro_07"), plan("B", {tgt(1, "q", 0.1, 4)}, "macro_07")},
                     false, "ok", [](const KivelSpec& s) {
                         ASSERT_EQ(s.controls.bindings.size(), 2u);
                         EXPECT_EQ(s.controls.bindings[1].targets[0].param.to_wire_string(), "macro_07__t1");
                         EXPECT_EQ(wire_of(s, 1, "q"), "macro_07__t1");
                     }});
    cases.push_back({"setting", spec_with(kGraph), {plan("P", {tgt(2, "phase", 0, 360)})}, false, setting, {}});
    cases.push_back({"no static", spec_with(kGraph), {plan("Q", {tgt(4, "q", 0.1, 4)})}, false, no_static, {}});
    // The target is written out because tgt always aims at "fx". This id is missing from the spec,
    // whereas the next case uses a node that exists but is not a dsp_graph.
    cases.push_back({"node not found", spec_with(kGraph),
                     {plan("X", {MacroTarget{SpecNodeId("nope"), NodeId{1}, "q", 0, 1, {}}})}, false,
                     "node nope not found in spec", {}});
    cases.push_back({"not a dsp graph", spec_with(kGraph),
                     {plan("X", {MacroTarget{SpecNodeId("in"), NodeId{1}, "q", 0, 1, {}}})}, false,
                     "node in is not a dsp_graph", {}});
    cases.push_back({"graph node not found", spec_with(kGraph), {plan("X", {tgt(77, "q", 0, 1)})}, false,
                     "node fx graph binding: graph node n77 not found", {}});
    // The first plan binds, the second fails: nothing of either stays.
    cases.push_back({"failure leaves the spec", spec_with(kGraph),
                     {plan("A", {tgt(1, "cutoff_hz", 100, 8000)}, "macro_02"), plan("B", {tgt(2, "phase", 0, 360)})}, false,
                     setting, {}});
    // One more than fits: target indices run from 0 to 255, so the 257th target would have no
    // index.
    std::vector<MacroTarget> many(257, tgt(1, "q", 0.1, 4));
    cases.push_back({"over 256 targets", spec_with(kGraph), {plan("Many", many)}, false,
                     "slot macro_01 would drive more than 256 targets (target indices run from 0 to 255)", {}});
    // An empty list succeeds and changes nothing visible here: even the visual section, which a
    // real binding would create, stays absent.
    cases.push_back({"no plans", spec_with(kGraph), {}, false, "ok",
                     [](const KivelSpec& s) { EXPECT_FALSE(s.visual); }});

    for (BindCase& c : cases) {
        SCOPED_TRACE(c.name);
        // bind_macro_plans edits c.spec in place, so the copy has to be taken before the call.
        const KivelSpec before = c.spec;
        auto r = bind_macro_plans(c.spec, c.plans, c.automatic);
        EXPECT_EQ(r ? std::string("ok") : r.error().message(), c.outcome);
        // Binding is all or nothing: after an error the whole spec must equal the copy, including
        // whatever earlier plans of the same call had bound.
        if (!r) {
            EXPECT_EQ(c.spec, before);
        }
        if (c.check) c.check(c.spec);
    }
}

// The wires are added in the order 12, then q, then cutoff_hz, with target indices 0, 3 and 1. The
// expected list starts with node 1 although the rack-body wire came first, and it picks up wires
// on the slot whatever their target index.
TEST(BindMacroPlans, WiredToSlotListsTopLevelThenRackBodies) {
    KivelSpec s = spec_with(kGraph);
    const HostSlot slot = *HostSlot::from_name("macro_02");
    auto& g = *s.graph.nodes[0].dsp;
    g.wire_arg(NodeId{12}, "drive", slot, 0);
    g.wire_arg(NodeId{1}, "q", slot, 3);
    g.wire_arg(NodeId{1}, "cutoff_hz", slot, 1);
    const std::vector<std::pair<NodeId, std::string>> want{{NodeId{1}, "cutoff_hz"}, {NodeId{1}, "q"}, {NodeId{12}, "drive"}};
    EXPECT_EQ(args_wired_to_slot(g, slot), want);
}

// ---- automate-all ----

TEST(AutomateAll, BindsEachArgumentOnceAndIsIdempotent) {
    KivelSpec s = spec_with(R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":500,"q":0.7}}],"edges":[],"output":1})");
    // The report fields are the arguments left over, the number already bound and the number newly
    // bound. Both arguments are new here; the second run below reports the same two as kept and
    // binds none.
    EXPECT_EQ(automate_all(s), (AutomateReport{{}, 0, 2}));
    ASSERT_EQ(s.controls.bindings.size(), 2u);
    const ControlBinding& cut = s.controls.bindings[0];
    EXPECT_EQ(std::tuple(cut.slot.name(), cut.label, cut.origin), std::tuple("macro_01", "Cutoff", BindingOrigin::auto_));
    // The range is not in the graph, which stores just the value 500; the pass supplies it by
    // itself.
    EXPECT_EQ(std::pair(cut.targets[0].min, cut.targets[0].max), std::pair(20.0, 20000.0));
    EXPECT_EQ(s.controls.bindings[1].slot.name(), "macro_02");
    EXPECT_EQ(s.controls.bindings[1].label, "Q");
    ASSERT_TRUE(s.visual);

    // The report alone would not show a stray edit, so the second run is also checked by comparing
    // whole specs.
    const KivelSpec once = s;
    EXPECT_EQ(automate_all(s), (AutomateReport{{}, 2, 0}));
    EXPECT_EQ(s, once);
}

// A lane on the limiter's times or the oscillator's phase offset would switch the op to another
// design: the pass leaves them as numbers.
TEST(AutomateAll, LeavesArgumentsWhoseBoundFormIsAnotherDesign) {
    KivelSpec s = spec_with(
        R"({"nodes":[{"id":1,"op":"limiter","args":{"attack_s":0.001,"release_s":0.05}},)"
        R"({"id":2,"op":"lowpass_hz","args":{"cutoff_hz":500,"q":0.7}}],"edges":[],"output":1})");
    // Both bindings belong to the lowpass. Its q getting macro_02 shows that the skipped limiter
    // arguments used up no slots, even though their node comes first.
    EXPECT_EQ(automate_all(s).bound, 2u);
    EXPECT_EQ(wire_of(s, 2, "q"), "macro_02__t0");
    EXPECT_EQ(wire_of(s, 1, "attack_s"), "none");
    EXPECT_EQ(wire_of(s, 1, "release_s"), "none");
}

// Occupies macro_01 to macro_127 so that a single macro slot is free for three arguments. The
// bindings point at a node "gone" that the spec does not have, yet they still hold their slots and
// count as kept.
TEST(AutomateAll, FullPoolLeavesTheRestInLeft) {
    std::vector<std::string> rows;
    for (int i = 1; i <= 127; ++i)
        rows.push_back(fmt::format(R"({{"slot":"macro_{:02}","label":"m","targets":[{{"node_id":"gone","param":"macro_{:02}__t0","min":0,"max":1}}]}})", i, i));
    const std::string bindings = fmt::format("[{}]", fmt::join(rows, ","));
    // An explicit visual section with an empty title is passed so the test can tell an untouched
    // section from one filled in by the pass.
    KivelSpec s = spec_with(
        R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":500,"q":0.7}},{"id":2,"op":"lfo","args":{"rate_hz":2}}],"edges":[],"output":1})",
        bindings, R"({"title":""})");
    const AutomateReport r = automate_all(s);
    EXPECT_EQ(r.bound, 1u);
    EXPECT_EQ(r.kept, 127u);
    // cutoff_hz took the last slot, so q and then the lfo rate are left over, in graph order. Each
    // entry holds the spec node, the argument, its label and the graph node.
    const std::vector<AutomateLeftover> left{{SpecNodeId("fx"), "q", "Q", NodeId{1}}, {SpecNodeId("fx"), "rate_hz", "Rate", NodeId{2}}};
    EXPECT_EQ(r.left, left);
    EXPECT_EQ(s.controls.bindings.back().slot.name(), "macro_128");
    EXPECT_EQ(wire_of(s, 1, "cutoff_hz"), "macro_128__t0");
    EXPECT_EQ(s.visual->title, "");  // an authored visual section stays as it was

    // With no slot free the pass still reports the same number of leftovers, but must not alter
    // the spec.
    KivelSpec full = s;
    const AutomateReport none = automate_all(full);
    EXPECT_EQ(none.bound, 0u);
    EXPECT_EQ(none.left.size(), 2u);
    EXPECT_EQ(full, s);
}

TEST(AutomateAll, RackPortBecomesOneBindingAndSettingsAreSkipped) {
    KivelSpec s = spec_with(kGraph);
    automate_all(s);
    // Points into the bindings vector, so s.controls.bindings must not grow or shrink while it is
    // in use.
    const ControlBinding* port = nullptr;
    for (const ControlBinding& b : s.controls.bindings) {
        for (const ParamTarget& t : b.targets) {
            EXPECT_NE(t.arg, "phase");  // the lfo's construction-time setting
            // Finding the port by argument name works because node 12 is the one node in kGraph
            // with a drive.
            if (t.arg == "drive") port = &b;
        }
    }
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->label, "Drive");
    ASSERT_EQ(port->targets.size(), 2u);
    EXPECT_EQ(port->targets[1].param.target, 1);
    // The slot name is read from the binding, as its number depends on what else the pass bound.
    // What matters is that the port's second target reads index 1 of the same slot.
    EXPECT_EQ(wire_of(s, 13, "cutoff_hz"), fmt::format("{}__t1", port->slot.name()));
    EXPECT_EQ(wire_of(s, 13, "q"), "none");  // a body node gets no binding of its own

    // A port one of whose targets is wired is skipped as a whole.
    KivelSpec wired = spec_with(kGraph);
    // One target is wired by hand with no binding behind it. The other target, cutoff_hz on node
    // 13, must then stay unwired too, so that no half of a port ends up on a knob.
    wired.graph.nodes[0].dsp->wire_arg(NodeId{12}, "drive", *HostSlot::from_name("toggle_01"), 0);
    automate_all(wired);
    EXPECT_EQ(wire_of(wired, 13, "cutoff_hz"), "none");
}

// Two ports on one argument, or one port listing it twice, give that argument one lane: a second
// would rewire it and leave the first reading nothing.
TEST(AutomateAll, OneLanePerPortTarget) {
    // Ports a and b both list cutoff_hz on node 13, and port c lists q twice. That is five entries
    // for three distinct arguments, so three lanes are expected.
    KivelSpec s = spec_with(
        R"({"nodes":[],"edges":[],"output":9,)"
        R"("racks":[{"id":9,"body":{"nodes":[{"id":12,"op":"saturate","args":{"drive":2}},)"
        R"({"id":13,"op":"lowpass_hz","args":{"cutoff_hz":300,"q":1}}],"edges":[],"output":12},)"
        R"("ports":[{"name":"a","targets":[{"node":13,"arg":"cutoff_hz"}]},)"
        R"({"name":"b","targets":[{"node":13,"arg":"cutoff_hz"},{"node":12,"arg":"drive"}]},)"
        R"({"name":"c","targets":[{"node":13,"arg":"q"},{"node":13,"arg":"q"}]}]}]})");
    EXPECT_EQ(automate_all(s).bound, 3u);
    const NodeGraph& body = s.graph.nodes[0].dsp->racks[0].body;
    std::vector<std::string> lanes;
    for (const ControlBinding& b : s.controls.bindings) {
        for (const ParamTarget& t : b.targets) {
            lanes.push_back(fmt::format("{} {}", b.slot.name(), t.arg));
            // A lane counts as read when a body node has a wire on that argument equal to the
            // target's own slot and index. Looking by argument name is enough because the names do
            // not repeat in this body.
            const auto read = std::any_of(body.nodes.begin(), body.nodes.end(), [&](const node_graph::Node& n) {
                const auto w = n.arg_wire(t.arg);
                return w && *w->wire == t.param;
            });
            EXPECT_TRUE(read) << "nothing reads " << t.param.to_wire_string();
        }
    }
    // cutoff_hz has a slot apart from drive, so port b is left with the drive alone. The slot
    // numbers do not follow the order in which the ports are listed.
    EXPECT_EQ(lanes, (std::vector<std::string>{"macro_01 drive", "macro_02 cutoff_hz", "macro_03 q"}));
    const KivelSpec once = s;
    automate_all(s);
    EXPECT_EQ(s, once);
}

// 0 noise -> 3 lowpass -> 4 vca (output); 1 adsr -> cutoff at 0.5, 2 adsr -> vca gain.
constexpr std::string_view kVoice =
    R"({"nodes":[{"id":0,"op":"noise"},{"id":1,"op":"adsr","args":{"attack_s":0.01,"decay_s":0.1,"sustain":0.5,"release_s":0.2}},)"
    R"({"id":2,"op":"adsr","args":{"attack_s":0.01,"decay_s":0.1,"sustain":0.5,"release_s":0.2}},)"
    R"({"id":3,"op":"lowpass_hz","args":{"cutoff_hz":500,"q":0.7}},{"id":4,"op":"vca"}],)"
    R"("edges":[{"from":{"node":0},"to":3,"inlet":"audio"},{"from":{"node":3},"to":4,"inlet":"audio"},)"
    R"({"from":{"node":1},"to":3,"inlet":{"param":"cutoff_hz"},"amount":0.5},)"
    R"({"from":{"node":2},"to":4,"inlet":{"param":"gain"},"amount":1}],"output":4})";

// The voice has two envelope routes: one at 0.5 into the filter cutoff and one at 1 into the vca
// gain. One binding is expected, so the gain route must be passed over.
TEST(AutomateModDepths, CutoffRouteGetsADepthKnobAmpRouteNone) {
    KivelSpec s = spec_with(kVoice);
    const KivelSpec before = s;
    automate_mod_depths(s);
    ASSERT_EQ(s.controls.bindings.size(), 1u);
    const ControlBinding& b = s.controls.bindings[0];
    EXPECT_EQ(std::tuple(b.slot.name(), b.label, b.origin), std::tuple("depth_01", "Cutoff Depth", BindingOrigin::auto_));
    EXPECT_EQ(std::tuple(b.targets[0].min, b.targets[0].max, b.targets[0].arg), std::tuple(-1.0, 1.0, "cutoff_hz"));
    const auto amount = s.graph.nodes[0].dsp->mod_amount(node_graph::Source::from(NodeId{1}), NodeId{3}, "cutoff_hz");
    EXPECT_EQ(amount->wire()->to_wire_string(), "depth_01__t0");
    // The stored number stays beside the wire, and the rest position below is worked out from it.
    EXPECT_EQ(amount->stored(), 0.5);
    // The rest position reproduces the depth: 0.5 on -1..1.
    const auto positions = slot_rest_positions(s, before);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].first, "depth_01");
    // (0.5 - (-1)) / (1 - (-1)) = 0.75. The tolerance of 2^-49 leaves room for a few rounding
    // steps and no more.
    EXPECT_NEAR(positions[0].second, 0.75, std::ldexp(1.0, -49));
}

// Parallel edges that stay apart (a reader or rack edit makes one where one can play them) get no
// depth knob: a slot sets one edge, and binding each would rebind the first and leave dead knobs.
TEST(AutomateModDepths, ParallelEdgesGetNoDepthKnob) {
    KivelSpec s = spec_with(R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":500,"q":0.7}},)"
                            R"({"id":2,"op":"lfo","args":{"rate_hz":2}}],"edges":[],"output":1})");
    // The edges are pushed straight into the graph so that the two on cutoff_hz stay separate.
    // Their depths add up to 1.3, which is outside the -1..1 a depth knob covers.
    NodeGraph& g = *s.graph.nodes[0].dsp;
    const auto lfo = node_graph::Source::from(NodeId{2});
    for (const double depth : {0.7, 0.6})
        g.edges.push_back(node_graph::Edge{lfo, NodeId{1}, node_graph::Inlet::named("cutoff_hz"), node_graph::ModAmount::new_clamped(depth)});
    // A single edge into another argument of the same node shows that the skipping applies per
    // argument and not to the whole node.
    g.edges.push_back(node_graph::Edge{lfo, NodeId{1}, node_graph::Inlet::named("q"), node_graph::ModAmount::new_clamped(0.3)});
    // The return value counts the routes left without a knob, here the two parallel ones. It is 2
    // again on the second run, when the q route already has its binding.
    EXPECT_EQ(automate_mod_depths(s), 2u);
    ASSERT_EQ(s.controls.bindings.size(), 1u);
    EXPECT_EQ(s.controls.bindings[0].label, "Q Depth");
    EXPECT_EQ(g.edges[0].amount, node_graph::ModAmount::new_clamped(0.7));
    EXPECT_EQ(g.edges[1].amount, node_graph::ModAmount::new_clamped(0.6));
    const KivelSpec once = s;
    EXPECT_EQ(automate_mod_depths(s), 2u);
    EXPECT_EQ(s, once);
}

TEST(AutomateModDepths, MoreRoutesThanDepthSlotsBindsNone) {
    std::string nodes = R"({"id":0,"op":"noise"},{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":500,"q":0.7}})";
    std::string edges = R"({"from":{"node":0},"to":1,"inlet":"audio"})";
    // 65 routes are one more than the slots depth_01 to depth_64. The pass binds none of them
    // instead of the first 64, so the spec must come out unchanged. Ids start at 10 to stay clear
    // of nodes 0 and 1.
    for (int i = 0; i < 65; ++i) {
        nodes += fmt::format(R"(,{{"id":{},"op":"lfo","args":{{"rate_hz":1}}}})", 10 + i);
        edges += fmt::format(R"(,{{"from":{{"node":{}}},"to":1,"inlet":{{"param":"cutoff_hz"}},"amount":0.1}})", 10 + i);
    }
    KivelSpec s = spec_with(fmt::format(R"({{"nodes":[{}],"edges":[{}],"output":1}})", nodes, edges));
    const KivelSpec before = s;
    automate_mod_depths(s);
    EXPECT_EQ(s, before);
}

// ---- rest positions ----

TEST(SlotRestPositions, Cases) {
    const KivelSpec plain = spec_with(kGraph);
    // Takes the spec by value and returns the bound copy, so plain and at1000 can serve as the
    // unbound "before" side of later comparisons.
    const auto with_plan = [&](std::vector<MacroPlan> plans, KivelSpec s) {
        EXPECT_TRUE(bind_macro_plans(s, plans, false));
        return s;
    };
    KivelSpec at1000 = plain;
    at1000.graph.nodes[0].dsp->set_arg(NodeId{1}, "cutoff_hz", 1000);
    const KivelSpec log_macro = with_plan({plan("Cut", {tgt(1, "cutoff_hz", 100, 10000, TargetCurve::log())})}, at1000);

    auto first = slot_rest_positions(log_macro, at1000);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].first, "macro_01");
    // On a log curve the position is ln(1000/100) / ln(10000/100) = 1/2. A linear curve would put
    // 1000 near 0.09.
    EXPECT_NEAR(first[0].second, 0.5, std::ldexp(1.0, -49));

    // The second argument is the earlier spec, and slots whose rest did not change against it are
    // not listed.
    EXPECT_TRUE(slot_rest_positions(log_macro, log_macro).empty());

    // set_arg changes the number stored under the existing wire. The binding stays as it was but
    // its rest moves, so the slot is listed again.
    KivelSpec moved_value = log_macro;
    moved_value.graph.nodes[0].dsp->set_arg(NodeId{1}, "cutoff_hz", 2000);
    auto changed = slot_rest_positions(moved_value, log_macro);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_DOUBLE_EQ(changed[0].second, moved_value.controls.bindings[0].targets[0].position_of(2000));

    // q is not driven by a macro here, so changing it moves no knob.
    KivelSpec other_arg = log_macro;
    other_arg.graph.nodes[0].dsp->set_arg(NodeId{1}, "q", 3);
    EXPECT_TRUE(slot_rest_positions(other_arg, log_macro).empty());

    // Value and range are the same, but the binding sits on another slot. macro_09 had no position
    // before and is listed; macro_01, which no longer has a binding, is not.
    const KivelSpec moved_slot = with_plan({plan("Cut", {tgt(1, "cutoff_hz", 100, 10000, TargetCurve::log())}, "macro_09")}, at1000);
    auto relisted = slot_rest_positions(moved_slot, log_macro);
    ASSERT_EQ(relisted.size(), 1u);
    EXPECT_EQ(relisted[0].first, "macro_09");

    // A rack-body target rests where its value is, like any other.
    const KivelSpec rack = with_plan({plan("Drive", {tgt(12, "drive", 0, 4)})}, plain);
    // The drive of 2 lies halfway along 0..4.
    auto in_rack = slot_rest_positions(rack, plain);
    ASSERT_EQ(in_rack.size(), 1u);
    EXPECT_NEAR(in_rack[0].second, 0.5, 1e-12);

    // Both ends equal the current rate of 2, so the usual (value - min) / (max - min) would be 0 /
    // 0. The position must be exactly 0.
    const KivelSpec flat = with_plan({plan("Flat", {tgt(2, "rate_hz", 2, 2)})}, plain);
    auto rest = slot_rest_positions(flat, plain);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].second, 0.0);
}

}  // namespace
}  // namespace kivel::spec
