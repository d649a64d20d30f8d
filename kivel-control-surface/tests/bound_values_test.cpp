// Bound values as they play: the host text of a macro whose range passes its argument's, and the
// envelope, shape and oscillator pictures of bound arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "kivel/control_surface/bound_values.hpp"
#include "kivel/control_surface/host_value.hpp"
#include "surface_fixture.hpp"

using namespace kivel;
using namespace kivel::control_surface;
using namespace kivel::control_surface::testing;

namespace {

// A gain stage (-48..+48 dB) on a macro from -6 to +800 dB, a depth on a lane, and one macro on a
// wire nothing carries.
spec::KivelSpec gain_spec() {
    spec::KivelSpec spec = effect_of(
        R"({"nodes":[{"id":1,"op":"gain_db","args":{"gain_db":{"wire":"macro_01__t0","baked":0}}},{"id":2,"op":"lfo"},)"
        R"({"id":3,"op":"lowpass_hz","args":{"cutoff_hz":800,"q":0.7}}],"edges":[{"from":"graph_input","to":1,"inlet":"audio"},)"
        R"({"from":{"node":1},"to":3,"inlet":"audio"},)"
        R"({"from":{"node":2},"to":3,"inlet":{"param":"cutoff_hz"},"amount":{"wire":"depth_01__t0","baked":0.5}}],"output":3})");
    spec.controls.bindings = {
        binding("macro_01", "Level", {target("macro_01__t0", -6, 800, "gain_db")}),
        binding("depth_01", "Cutoff Depth", {target("depth_01__t0", -4, 4)}),
        binding("macro_02", "Loose", {target("macro_02__t0", 0, 800, "gain_db")}),
    };
    return spec;
}

}  // namespace

TEST(BoundValues, HostTextsNameTheValueThatPlays) {
    const spec::KivelSpec spec = gain_spec();
    const HostValueDisplayMap map = host_value_display_map(spec);
    const struct {
        const char* slot;
        float x;
        const char* text;
    } cases[] = {
        {"macro_01", 0.0f, "-6.0 dB"},   {"macro_01", 0.05f, "+34.3 dB"},  // inside the range: as mapped
        {"macro_01", 0.5f, "+48.0 dB"},  {"macro_01", 1.0f, "+48.0 dB"},   // past it: held at +48
        {"depth_01", 1.0f, "1.00"},      {"depth_01", 0.0f, "-1.00"},      // a depth plays within -1..1
        {"macro_02", 1.0f, "+800.0 dB"},                                    // nothing carries its wire
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_value_text(host_value_display_lookup(map, slot_named(c.slot)), c.x), c.text) << c.slot << " " << c.x;
    EXPECT_EQ(binding_value_text(spec, spec.controls.bindings[0], 1.0f), "+48.0 dB");
    // Typing reads within the target's range as before.
    EXPECT_FLOAT_EQ(*parse_host_value(host_value_display_lookup(map, slot_named("macro_01")), "+48 dB"),
                    static_cast<float>(54.0 / 806.0));

    EXPECT_EQ(target_play_range(spec, spec.controls.bindings[0].targets[0]), (PlayRange{-48.0, 48.0, std::nullopt}));
    EXPECT_EQ(target_play_range(spec, spec.controls.bindings[1].targets[0]), (PlayRange{-1.0, 1.0, 0.0}));
    EXPECT_EQ(target_play_range(spec, spec.controls.bindings[2].targets[0]), std::nullopt);
}

// An envelope whose attack, sustain and release follow macros, its decay baked; an oscillator
// whose morph position follows one.
TEST(BoundValues, PicturesOfBoundArgumentsFollowTheirSlots) {
    spec::KivelSpec spec = effect_of(
        R"({"nodes":[{"id":1,"op":"adsr","args":{"attack_s":{"wire":"macro_01__t0","baked":0.005},"decay_s":0.1,)"
        R"("sustain":{"wire":"macro_02__t0","baked":0.8},"release_s":{"wire":"macro_03__t0","baked":0.1}}},)"
        R"({"id":3,"op":"oscillator","args":{"position":{"wire":"macro_05__t0","baked":0}}}],"edges":[]})");
    spec.controls.bindings = {
        binding("macro_01", "Attack", {target("macro_01__t0", 0, 4, "attack_s")}),
        binding("macro_02", "Sustain", {target("macro_02__t0", 0, 2, "sustain")}),  // passes 0..1
        binding("macro_03", "Release", {target("macro_03__t0", 0, 4, "release_s")}),
        binding("macro_05", "Position", {target("macro_05__t0", 0, 1, "position")}),
    };
    const ControlSurface baked = derive_control_surface(spec);
    std::map<std::string, double> slots{{"macro_01", 0.5}, {"macro_02", 0.75}, {"macro_03", 0.525}, {"macro_05", 0.4}};
    const SlotValue slot_value = [&](wire::HostSlot slot) { return slots.at(std::string(slot.name())); };
    ControlSurface live = baked;
    resolve_bound_control_values(live, spec, slot_value);

    const auto payload = [](const ControlSurface& s, std::uint32_t node, auto kind) {
        for (const SurfaceControl& c : s.controls)
            if (c.dsp_node == node)
                if (const auto* p = c.kind.get<decltype(kind)>()) return *p;
        ADD_FAILURE() << "no control of that kind on node " << node;
        return decltype(kind){};
    };
    const auto env = payload(live, 1, ControlKind::Adsr{});
    EXPECT_DOUBLE_EQ(env.attack_s, 2.0);
    EXPECT_DOUBLE_EQ(env.decay_s, 0.1);  // not bound: baked
    EXPECT_DOUBLE_EQ(env.sustain, 1.0);  // 1.5 as mapped, held to the level's range
    EXPECT_DOUBLE_EQ(env.release_s, 2.1);
    EXPECT_DOUBLE_EQ(payload(live, 3, ControlKind::Oscillator{}).position, 0.4);

    // The baked surface is what the spec stores; slots at the targets' rest positions give it back.
    EXPECT_DOUBLE_EQ(payload(baked, 1, ControlKind::Adsr{}).attack_s, 0.005);
    slots = {{"macro_01", 0.00125}, {"macro_02", 0.4}, {"macro_03", 0.025}, {"macro_05", 0.0}};
    ControlSurface rest = baked;
    resolve_bound_control_values(rest, spec, slot_value);
    const auto at_rest = payload(rest, 1, ControlKind::Adsr{});
    EXPECT_NEAR(at_rest.attack_s, 0.005, 1e-12);
    EXPECT_NEAR(at_rest.sustain, 0.8, 1e-12);
    EXPECT_NEAR(at_rest.release_s, 0.1, 1e-12);
}
