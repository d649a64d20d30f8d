// The top-level derivation: module names, power toggles, rack ports, macro
// bindings, modulation routes and sums, signal links and voice settings.
#include <gmock/gmock.h>

#include "surface_fixture.hpp"

using namespace kivel;
using namespace kivel::control_surface;
using namespace kivel::control_surface::testing;
using ::testing::ElementsAre;
using ::testing::Pair;

namespace {

// Pairs keep the order in which the name map is walked, so the comparisons in the tests check that
// order as well as the names. The ids are unwrapped to plain integers to keep the expected lists
// short.
std::vector<std::pair<std::uint32_t, std::string>> names_of(std::string_view graph) {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    for (const auto& [id, name] : build_module_name_map(graph_of(graph))) out.emplace_back(id.value, name);
    return out;
}

constexpr std::string_view kEmptyBody = R"({"nodes":[],"edges":[]})";

}  // namespace

TEST(ModuleNames, NumbersRepeatedNamesAndKeepsGivenOnes) {
    using P = std::pair<std::uint32_t, std::string>;
    // The names list is the complete expected result, so a module that is missing or extra fails
    // the case too.
    struct Case {
        std::string graph;
        std::vector<P> names;
    };
    // The body is copied into a std::string because the cases join it to literals with +, which a
    // string_view does not offer here.
    const std::string body(kEmptyBody);
    // Numbers go by the resulting name, not by the op. "Lead" takes the first oscillator out of
    // the group, so the second stays a plain "Oscillator". A given name can still be numbered: a
    // lowpass named "Rack" next to an unnamed rack yields "Rack 1" and "Rack 2".
    const Case cases[] = {
        {R"({"nodes":[{"id":1,"op":"oscillator"},{"id":2,"op":"oscillator"}],"edges":[]})",
         {P{1, "Oscillator 1"}, P{2, "Oscillator 2"}}},
        {R"({"nodes":[{"id":1,"op":"oscillator"}],"edges":[]})", {P{1, "Oscillator"}}},
        {R"({"nodes":[{"id":1,"op":"oscillator","name":"Lead"},{"id":2,"op":"oscillator"}],"edges":[]})",
         {P{1, "Lead"}, P{2, "Oscillator"}}},
        // an empty name counts as none
        {R"({"nodes":[{"id":1,"op":"oscillator","name":""},{"id":2,"op":"oscillator"}],"edges":[]})",
         {P{1, "Oscillator 1"}, P{2, "Oscillator 2"}}},
        {R"({"nodes":[],"edges":[],"racks":[{"id":5,"body":)" + body + "}]}", {P{5, "Rack"}}},
        {R"({"nodes":[],"edges":[],"racks":[{"id":5,"body":)" + body + R"(},{"id":6,"body":)" + body + "}]}",
         {P{5, "Rack 1"}, P{6, "Rack 2"}}},
        {R"({"nodes":[{"id":1,"op":"lowpass_hz","name":"Rack"}],"edges":[],"racks":[{"id":5,"body":)" + body + "}]}",
         {P{1, "Rack 1"}, P{5, "Rack 2"}}},
        // filters, effects and utilities by display name
        {R"({"nodes":[{"id":1,"op":"lowpass_hz"},{"id":2,"op":"chorus"},{"id":3,"op":"pass"},{"id":4,"op":"ext_in"},)"
         R"({"id":5,"op":"noise"},{"id":6,"op":"lfo"},{"id":7,"op":"vca"}],"edges":[]})",
         {P{1, "Lowpass"}, P{2, "Chorus"}, P{3, "Pass"}, P{4, "Ext In"}, P{5, "Noise"}, P{6, "Modulator"},
          P{7, "Amp"}}},
        {R"({"nodes":[{"id":1,"op":"scale"},{"id":2,"op":"scale"}],"edges":[]})", {P{1, "Scale 1"}, P{2, "Scale 2"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(names_of(c.graph), c.names) << c.graph;
}

TEST(ModuleNames, EnvelopeIsNamedByWhatItModulates) {
    // The first edge whose argument decides names it; an audio edge or a
    // generic argument is passed over.
    const auto names = names_of(
        R"({"nodes":[{"id":1,"op":"adsr"},{"id":2,"op":"adsr"},{"id":3,"op":"adsr"},{"id":4,"op":"adsr"},)"
        R"({"id":10,"op":"lowpass_hz"},{"id":11,"op":"vca"},{"id":12,"op":"oscillator"}],"edges":[)"
        R"({"from":{"node":1},"to":10,"inlet":"audio"},{"from":{"node":1},"to":10,"inlet":{"param":"q"}},)"
        R"({"from":{"node":1},"to":10,"inlet":{"param":"cutoff_hz"}},{"from":{"node":1},"to":11,"inlet":{"param":"gain"}},)"
        R"({"from":{"node":2},"to":11,"inlet":{"param":"gain"}},)"
        R"({"from":{"node":3},"to":12,"inlet":{"param":"freq_hz"}}]})");
    EXPECT_THAT(names, ElementsAre(Pair(1u, "Filter Env"), Pair(2u, "Amp Env"), Pair(3u, "Pitch Env"),
                                   Pair(4u, "Envelope"), Pair(10u, "Lowpass"), Pair(11u, "Amp"), Pair(12u, "Oscillator")));
}

TEST(Surface, OnlyGraphInputAndOutputGivesNothing) {
    spec::KivelSpec spec = effect_of(R"({"nodes":[],"edges":[]})");
    // This relies on the node order that spec_from_dsp_graph produces: index 1 has to be the
    // dsp_graph node, so that the graph input and output are what remains. If that order changes,
    // the index must follow.
    spec.graph.nodes.erase(spec.graph.nodes.begin() + 1);
    const ControlSurface surface = derive_control_surface(spec);
    EXPECT_TRUE(surface.controls.empty());
    EXPECT_TRUE(surface.mod_routes.empty());
    EXPECT_TRUE(surface.links.empty());
    EXPECT_FALSE(surface.voice);
}

TEST(Surface, VoiceOnlyForInstruments) {
    // The same empty graph is used for the effect and the instrument, so the difference in voice
    // settings comes from the kind of spec and not from the graph.
    EXPECT_FALSE(derive_control_surface(effect_of(R"({"nodes":[],"edges":[]})")).voice);
    spec::SynthConfig config;
    config.mode = spec::SynthMode::mono;
    config.voice_count = 3;
    config.glide_s = 0.25;
    config.legato = true;
    const auto voice =
        derive_control_surface(spec::synth_spec_from_graph("s", graph_of(R"({"nodes":[],"edges":[]})"), config)).voice;
    // The voice count of 3 comes through unchanged even though the mode is mono; the derivation
    // copies the configuration and does not adjust one field to fit another.
    EXPECT_EQ(voice, (VoiceSettings{0.25, 3, spec::SynthMode::mono, true}));
}

TEST(Surface, OnePowerRightBeforeEachNodesFirstControl) {
    const ControlSurface surface = derive_control_surface(effect_of(
        R"({"nodes":[{"id":1,"op":"lfo","args":{"rate_hz":2}},{"id":2,"op":"lowpass_hz","enabled":false,)"
        R"("args":{"cutoff_hz":800,"q":0.7}}],"edges":[]})"));
    // Each node's controls come pass by pass, interleaved with the other
    // node's; the power goes before whichever comes first.
    std::map<std::uint32_t, int> powers;
    // The set marks the nodes already met, so the first control of each node can be checked to be
    // its power. The map counts powers over the whole list, which catches a second one appearing
    // later, when a node's controls resume in another pass.
    std::set<std::uint32_t> seen;
    for (const SurfaceControl& c : surface.controls) {
        if (!seen.contains(c.dsp_node)) {
            ASSERT_NE(c.kind.get<ControlKind::Power>(), nullptr) << c.label;
            EXPECT_EQ(c.label, "Power");
            seen.insert(c.dsp_node);
        }
        if (c.kind.get<ControlKind::Power>()) ++powers[c.dsp_node];
    }
    EXPECT_EQ(powers, (std::map<std::uint32_t, int>{{1, 1}, {2, 1}}));
    // Node 1 does not mention "enabled" and counts as on. Node 2 is switched off, yet its other
    // controls are still derived, as the cutoff below shows.
    EXPECT_EQ(find_control(surface, 1, "Power")->kind, ControlKind{ControlKind::Power{true}});
    EXPECT_EQ(find_control(surface, 2, "Power")->kind, ControlKind{ControlKind::Power{false}});
    const SurfaceControl* cutoff = find_control(surface, 2, "Cutoff");
    ASSERT_NE(cutoff, nullptr);
    EXPECT_EQ(cutoff->module, "Lowpass");
    EXPECT_EQ(cutoff->spec_node, "fx");
    EXPECT_EQ(cutoff->category, 2);
}

TEST(Surface, RackPortsBecomeKnobsOnTheRack) {
    const ControlSurface surface = derive_control_surface(effect_of(
        R"({"nodes":[],"edges":[],"output":9,"racks":[{"id":9,"name":"Drive Rack","enabled":false,)"
        R"("body":{"nodes":[{"id":12,"op":"saturate","args":{"drive":2.0}},{"id":13,"op":"oscillator",)"
        R"("args":{"octave":1,"freq_hz":{"wire":"macro_01__t0","baked":100}}}],"edges":[],"output":12},"ports":[)"
        R"({"name":"drive","label":"Heat","targets":[{"node":12,"arg":"drive"}],"default":2.5},)"
        R"({"name":"oct","targets":[{"node":13,"arg":"octave"}],"default":1.6},)"
        R"({"name":"pitch","targets":[{"node":13,"arg":"freq_hz"}],"default":100},)"
        R"({"name":"bare","default":0.0},)"
        R"({"name":"ghost","targets":[{"node":77,"arg":"drive"}],"default":0.0}]}]})"));
    const auto rack = controls_of(surface, 9);
    // Five ports give two knobs. "pitch" targets an argument that is held by a wire, "bare" has no
    // targets, and "ghost" points at node 77, which the body does not contain. A port's own label
    // wins, as in "Heat"; "oct" has none and takes "Octave" from the argument it targets.
    ASSERT_THAT(labels_of(rack), ElementsAre("Power", "Heat", "Octave"));
    EXPECT_EQ(rack[0].kind, ControlKind{ControlKind::Power{false}});
    EXPECT_EQ(rack[1].module, "Drive Rack");
    EXPECT_EQ(rack[1].category, 7);
    const auto* drive = rack[1].kind.get<ControlKind::Knob>();
    ASSERT_NE(drive, nullptr);
    // The knob is addressed by the port's name, which here happens to equal the inner argument's
    // name. The "oct" knob below shows the difference, as its target is called "octave".
    EXPECT_EQ(drive->arg, "drive");
    // The value comes from the port's default of 2.5 and not from the 2.0 stored on the inner
    // saturate node.
    EXPECT_EQ(drive->value, 2.5);
    EXPECT_EQ(drive->default_value, 2.5);
    // The limits are those of the targeted inner argument. They are looked up and not written out,
    // so a change of the catalogue's range does not break this test.
    const auto range = dsp_ir::arg_range("saturate", "drive");
    EXPECT_EQ(std::pair(drive->min, drive->max), *range);
    // An integer argument turns the port into an integer knob, and the default of 1.6 is rounded
    // to 2 where truncation would give 1.
    EXPECT_EQ(rack[2].kind, (ControlKind{ControlKind::IntKnob{"oct", std::nullopt, 2, -4, 4}}));
}

TEST(Surface, MacroBindingsResolveThroughWires) {
    // The wires sit in two kinds of place: on the arguments of nodes 1 and 2, and on the amount of
    // the edge from node 3 to node 4. A binding finds its control by matching its target's wire
    // name against these.
    spec::KivelSpec spec = effect_of(
        R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":{"wire":"macro_01__t0","baked":800}}},)"
        R"({"id":2,"op":"delay","args":{"time_s":{"wire":"macro_02__t0","baked":0.3}}},{"id":3,"op":"lfo"},)"
        R"({"id":4,"op":"vca"}],"edges":[{"from":{"node":3},"to":4,"inlet":{"param":"gain"},)"
        R"("amount":{"wire":"macro_03__t0","baked":0.5}}]})");
    // "Wobble" lists macro_09__t0 first, which nothing in the graph carries, so its second target
    // has to be tried. "Nothing" has only an unmatched wire and "Empty" has no targets, so neither
    // yields a control.
    spec.controls.bindings = {
        binding("macro_01", "Tone", {target("macro_01__t0", 200, 2000, "cutoff_hz")}),
        binding("macro_02", "Time", {target("macro_02__t0", 0, 1, "time_s")}),
        binding("macro_03", "Wobble", {target("macro_09__t0", 0, 1), target("macro_03__t0", 0, 1)}),
        binding("macro_04", "Nothing", {target("macro_04__t0", 0, 1)}),
        binding("macro_05", "Empty"),
    };
    const ControlSurface surface = derive_control_surface(spec);
    std::vector<std::pair<std::uint32_t, std::string>> macros;
    for (const SurfaceControl& c : surface.controls)
        if (const auto* m = c.kind.get<ControlKind::MacroSlot>()) macros.emplace_back(c.dsp_node, m->slot + ":" + c.label);
    // The delay's time shows its slot on its own control instead.
    EXPECT_THAT(macros, ElementsAre(Pair(1u, "macro_01:Tone"), Pair(4u, "macro_03:Wobble")));
    const auto* time = find_control(surface, 2, "Time")->kind.get<ControlKind::SyncableArg>();
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->slot, "macro_02");
}

TEST(Surface, ModulationSumsOntoKnobsOrAddsOne) {
    const ControlSurface surface = derive_control_surface(effect_of(
        R"({"nodes":[{"id":1,"op":"lfo","args":{"rate_hz":1}},{"id":2,"op":"lfo","args":{"rate_hz":3}},)"
        R"({"id":3,"op":"lowpass_hz","args":{"cutoff_hz":900,"q":0.7}},{"id":4,"op":"vca"}],"edges":[)"
        R"({"from":{"node":1},"to":3,"inlet":{"param":"q"},"amount":0.5},)"
        R"({"from":{"node":2},"to":3,"inlet":{"param":"q"},"amount":-0.2},)"
        R"({"from":{"node":1},"to":3,"inlet":{"param":"cutoff_hz"},"amount":{"wire":"depth_01__t0","baked":0.9}},)"
        R"({"from":{"node":2},"to":4,"inlet":{"param":"gain"},"amount":2.5},)"
        R"({"from":{"node":3},"to":4,"inlet":"audio"}]})"));
    // Four of the five edges become routes, in edge order, which the indices below depend on. The
    // audio edge is not a modulation and is left out.
    ASSERT_EQ(surface.mod_routes.size(), 4u);
    EXPECT_EQ(surface.mod_routes[0], (ModRoute{"fx", "Modulator 1", "Lowpass", "q", 0.5, 1, 3}));
    EXPECT_EQ(surface.mod_routes[2].inlet, "cutoff_hz");
    EXPECT_EQ(surface.mod_routes[2].amount, 0.9);  // a depth on a host slot: baked until resolved
    EXPECT_EQ(surface.mod_routes[2].wire, node_graph::SlotWire::parse("depth_01__t0").value());
    EXPECT_EQ(surface.mod_routes[3].amount, 1.0);  // clamped
    const auto* q = find_control(surface, 3, "Q")->kind.get<ControlKind::Knob>();
    ASSERT_NE(q, nullptr);
    ASSERT_TRUE(q->modulation);
    // The two amounts on q add up: 0.5 - 0.2 = 0.3. The tolerance covers the rounding of that sum
    // in binary floating point.
    EXPECT_NEAR(*q->modulation, 0.3, 1e-12);
    // Modulation is kept apart from the knob's value, which stays at the 0.7 set on the node.
    EXPECT_EQ(q->value, 0.7);
    // The cutoff and the gain are fed by edges, so only the routes give them knobs.
    const auto* cutoff = find_control(surface, 3, "Cutoff")->kind.get<ControlKind::Knob>();
    ASSERT_NE(cutoff, nullptr);
    // The depth on a host slot adds nothing to the sum, although its route reports the baked 0.9.
    // The knob is still made, with a modulation of zero, and takes its value from the node's
    // argument.
    EXPECT_EQ(cutoff->modulation, 0.0);
    EXPECT_EQ(cutoff->value, 900);
    EXPECT_EQ(cutoff->unit, "hz");
    const SurfaceControl* gain = find_control(surface, 4, "Gain");
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->module, "Amp");
    EXPECT_EQ(gain->category, 5);
    // The sum uses the clamped amount: the edge asks for 2.5 and the knob shows 1.
    EXPECT_EQ(gain->kind.get<ControlKind::Knob>()->modulation, 1.0);
    EXPECT_EQ(labels_of(controls_of(surface, 4)).front(), "Power");
    // A knob made for a route stands in its argument's catalogue place, not after the module's
    // other controls.
    EXPECT_THAT(labels_of(controls_of(surface, 3)), ElementsAre("Power", "Cutoff", "Q", "Filter Type"));
}

// Knobs made for routes in two modules, two of them in one place, each stand in their catalogue
// place, and every other control keeps its order.
TEST(Surface, MadeKnobsOfSeveralModulesKeepTheirPlaces) {
    // The edges into node 5 name q before cutoff_hz, so knobs placed simply in edge order would
    // come out reversed. Node 3 gets one made knob and keeps its own q, while node 5 gets both of
    // its knobs from routes.
    const ControlSurface surface = derive_control_surface(effect_of(
        R"({"nodes":[{"id":1,"op":"lfo","args":{"rate_hz":1}},)"
        R"({"id":3,"op":"lowpass_hz","args":{"cutoff_hz":900,"q":0.7}},)"
        R"({"id":5,"op":"highpass_hz","args":{"cutoff_hz":200,"q":0.9}},{"id":6,"op":"vca"}],"edges":[)"
        R"({"from":{"node":1},"to":5,"inlet":{"param":"q"},"amount":{"wire":"depth_02__t0","baked":0.4}},)"
        R"({"from":{"node":1},"to":3,"inlet":{"param":"cutoff_hz"},"amount":{"wire":"depth_01__t0","baked":0.9}},)"
        R"({"from":{"node":1},"to":5,"inlet":{"param":"cutoff_hz"},"amount":{"wire":"depth_03__t0","baked":0.2}},)"
        R"({"from":{"node":3},"to":5,"inlet":"audio"},{"from":{"node":5},"to":6,"inlet":"audio"}]})"));
    EXPECT_THAT(labels_of(controls_of(surface, 3)), ElementsAre("Power", "Cutoff", "Q", "Filter Type"));
    EXPECT_THAT(labels_of(controls_of(surface, 5)), ElementsAre("Power", "Cutoff", "Q", "Filter Type"));
    std::vector<std::string> order;
    for (const SurfaceControl& c : surface.controls) order.push_back(std::to_string(c.dsp_node) + " " + c.label);
    // Controls are gathered in passes, so nodes 1 and 3 each appear in two stretches. The made
    // cutoff of node 3 goes in front of its existing Q, in the early stretch. Node 5 has only
    // "Filter Type" of its own, which comes late, so both made knobs go in front of that and the
    // power moves ahead of them.
    EXPECT_THAT(order, ElementsAre("1 Power", "1 Shape", "1 Wavetable", "1 Phase", "3 Power", "3 Cutoff", "3 Q",
                                   "6 Power", "6 Gain", "1 Rate", "1 Direction", "1 Mod Type", "3 Filter Type",
                                   "5 Power", "5 Cutoff", "5 Q", "5 Filter Type"));
}

TEST(Surface, LinksFollowAudioAndSignalInlets) {
    const ControlSurface surface = derive_control_surface(effect_of(
        R"({"nodes":[{"id":1,"op":"oscillator"},{"id":2,"op":"oscillator"},{"id":3,"op":"lfo"},{"id":4,"op":"vca"}],)"
        R"("edges":[{"from":"graph_input","to":4,"inlet":"audio"},{"from":{"node":1},"to":2,"inlet":{"param":"phase_mod"}},)"
        R"({"from":{"node":3},"to":4,"inlet":{"param":"gain"}},{"from":{"node":2},"to":4,"inlet":"audio"}]})"));
    // Two of the four edges give links, in edge order. The edge from the graph input has no source
    // node to name, and the modulator's edge to gain is modulation. An oscillator feeding
    // phase_mod counts as a signal link even though that inlet is a parameter.
    EXPECT_EQ(surface.links, (std::vector<SignalLink>{{"fx", 1, 2}, {"fx", 2, 4}}));
}
