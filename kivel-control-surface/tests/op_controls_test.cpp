// The per-op passes: what each kind of op contributes, with its payload.
#include <gmock/gmock.h>

#include "kivel/control_surface/preview.hpp"
#include "kivel/dsp_ir/struct_args.hpp"
#include "kivel/spec/macro_binding.hpp"
#include "kivel/wavetable/catalogue.hpp"
#include "surface_fixture.hpp"

using namespace kivel;
using namespace kivel::control_surface;
using namespace kivel::control_surface::testing;
using ::testing::ElementsAre;

namespace {

// Derives control surfaces from small graphs and checks which controls a node's op contributes, in
// what order and with what payload. Graphs come from JSON; wavetable presets and sample audio are
// set on the parsed graph as structured arguments before the surface is derived. Controls are then
// found by node id and label, and kind_of turns a missing control or a payload of another type
// into a test failure. The tests share no state, so their order does not matter.
ControlSurface surface_of(std::string_view graph) { return derive_control_surface(effect_of(graph)); }

// Returns the payload of the control with this label on this node. A miss is recorded as a failure
// but does not end the test, so the caller still needs something valid to read. The result refers
// into the surface passed in, so callers that keep the reference must hold the surface in a named
// variable.
template <class T>
const T& kind_of(const ControlSurface& surface, std::uint32_t node, std::string_view label) {
    const SurfaceControl* c = find_control(surface, node, label);
    // Static because the function returns a reference to it when the control or the kind is
    // missing; a plain local would be gone by then.
    static const T none{};
    EXPECT_NE(c, nullptr) << label;
    if (!c) return none;
    const T* kind = c->kind.get<T>();
    EXPECT_NE(kind, nullptr) << label;
    return kind ? *kind : none;
}

// Serves the tests that put structured arguments on the graph by hand. The graph is taken by value
// and moved into the spec, so a caller that needs it again must copy it first.
ControlSurface surface_with(node_graph::NodeGraph graph) {
    return derive_control_surface(spec::spec_from_dsp_graph("t", spec::KivelFamily::unknown, std::move(graph)));
}

}  // namespace

TEST(OpControls, PassesRunInOrderPerNode) {
    const ControlSurface surface = surface_of(R"({"nodes":[{"id":1,"op":"lfo","args":{"rate_hz":2}}],"edges":[]})");
    // ElementsAre compares order as well as content, so moving a pass fails here even when the
    // same controls are produced. The stored rate appears once, as "Rate".
    EXPECT_THAT(labels_of(surface.controls),
                ElementsAre("Power", "Shape", "Wavetable", "Phase", "Rate", "Direction", "Mod Type"));
}

TEST(OpControls, AdsrDefaultsAndCatalogueMaxima) {
    const ControlSurface surface = surface_of(
        R"({"nodes":[{"id":1,"op":"adsr"},{"id":2,"op":"adsr","args":{"attack_s":0.5,"decay_s":1,"sustain":0.3,)"
        R"("release_s":2}}],"edges":[]})");
    // The first four numbers are attack, decay, sustain and release, and the last three are the
    // maxima. Node 1 stores nothing and gets the defaults; node 2 keeps its own values but has the
    // same maxima.
    EXPECT_EQ(kind_of<ControlKind::Adsr>(surface, 1, "Envelope"), (ControlKind::Adsr{0.01, 0.1, 0.8, 0.2, 10, 10, 10}));
    EXPECT_EQ(kind_of<ControlKind::Adsr>(surface, 2, "Envelope"), (ControlKind::Adsr{0.5, 1, 0.3, 2, 10, 10, 10}));
}

TEST(OpControls, SyncableRatesAndTimes) {
    const ControlSurface surface = surface_of(
        R"({"nodes":[{"id":1,"op":"lfo","struct_params":{"sync":{"mode":"locked","division":"quarter_triplet"}}},)"
        R"({"id":2,"op":"lfo","struct_params":{"sync":{"mode":"locked","division":"thirty_second_triplet"}}},)"
        R"({"id":3,"op":"lfo","args":{"rate_hz":4},"struct_params":{"sync":{"mode":"free"}}},{"id":4,"op":"phasor"},)"
        R"({"id":5,"op":"delay","args":{"time_s":0.3}},)"
        R"({"id":6,"op":"curve","args":{"rate_hz":{"wire":"macro_07__t1","baked":2}}}],"edges":[]})");
    using Rate = std::variant<ControlKind::Free, ControlKind::Synced>;
    const auto rate = [&](std::uint32_t node, std::string_view label) {
        return kind_of<ControlKind::SyncableArg>(surface, node, label);
    };
    // Synced lengths are in quarter-note beats, and a triplet lasts two thirds of its plain note:
    // a quarter gives 2/3, and a thirty-second gives 1/8 * 2/3 = 1/12.
    EXPECT_EQ(rate(1, "Rate").rate, Rate{ControlKind::Synced{2.0 / 3.0}});
    EXPECT_EQ(rate(2, "Rate").rate, Rate{ControlKind::Synced{1.0 / 12.0}});
    // The fields are unit, value, minimum and maximum. Node 3 is set to free explicitly, while
    // nodes 4 and 5 store no sync at all and come out free too.
    EXPECT_EQ(rate(3, "Rate").rate, (Rate{ControlKind::Free{"hz", 4, 0.01, 20}}));
    // no value stored: the catalogue minimum
    EXPECT_EQ(rate(4, "Rate").rate, (Rate{ControlKind::Free{"hz", 0.01, 0.01, 20}}));
    EXPECT_EQ(rate(5, "Time").rate, (Rate{ControlKind::Free{"s", 0.3, 0, 2}}));
    EXPECT_EQ(rate(5, "Time").slot, std::nullopt);
    // The slot is the part of the wire name before "__t1"; an argument with a plain number, like
    // the delay time above, has no slot.
    EXPECT_EQ(rate(6, "Rate").slot, "macro_07");
    // the syncable arguments get no plain knob
    for (const SurfaceControl& c : surface.controls) {
        if (const auto* knob = c.kind.get<ControlKind::Knob>()) {
            EXPECT_NE(knob->arg, "rate_hz");
        }
    }
}

TEST(OpControls, OscillatorSources) {
    node_graph::NodeGraph graph = graph_of(
        R"({"nodes":[{"id":1,"op":"oscillator","args":{"position":0.25,"phase":90}},)"
        R"j({"id":2,"op":"oscillator","struct_params":{"source":{"wavetable":{"formula":"sin(tau*phase*(1+pos*3))"}}}},)j"
        R"j({"id":3,"op":"oscillator","struct_params":{"source":{"wavetable":{"formula":"sin(tau*phase)"}}}},)j"
        R"({"id":4,"op":"oscillator","struct_params":{"source":{"analog":{"shape":"soft_saw"}}}},)"
        R"({"id":5,"op":"oscillator"}],"edges":[]})");
    // This has to stay a reference: the table content below stores the address of the preset, and
    // a local copy would not be the catalogue's own entry.
    const wavetable::WavetablePreset& preset = wavetable::presets().front();
    dsp_ir::OscSource table{dsp_ir::OscSource::Wavetable{dsp_ir::WavetableContent{dsp_ir::WavetableContent::Table{&preset}}}};
    ASSERT_TRUE(graph.set_struct_arg(node_graph::NodeId{5}, "source", dsp_ir::StructArg{table}));
    // Copied here because the next line moves the graph away, and the last check derives a second
    // surface from the same content.
    node_graph::NodeGraph again = graph;
    const ControlSurface surface = surface_with(std::move(graph));

    // Node 1 stores no source, so it shows the default one. A source that does not change with
    // position has a single preview cycle and no frames.
    const auto& sine = kind_of<ControlKind::Oscillator>(surface, 1, "Oscillator");
    EXPECT_EQ(sine.source_name, "Sine");
    EXPECT_EQ(sine.preview, dsp_ir::render_builtin_cycle(dsp_ir::BuiltinCycle::Sine, 96));
    EXPECT_TRUE(sine.frames.empty());
    EXPECT_EQ(sine.position, 0.25);
    EXPECT_EQ(sine.phase, 90);
    EXPECT_EQ(sine.source, dsp_ir::OscSource{});

    // The formula runs through one cycle at pos 0 and four at pos 1, so the picture depends on
    // position. Such a source gets 16 frames of 96 points, and the preview is the first of them.
    const auto& moving = kind_of<ControlKind::Oscillator>(surface, 2, "Oscillator");
    EXPECT_EQ(moving.source_name, "Custom");
    ASSERT_EQ(moving.frames.size(), 16u);
    for (const auto& frame : moving.frames) EXPECT_EQ(frame.size(), 96u);
    EXPECT_NE(moving.frames.front(), moving.frames.back());
    EXPECT_EQ(moving.preview, moving.frames.front());

    // This formula is custom too but never uses pos, so it gets a preview and no frames.
    const auto& still = kind_of<ControlKind::Oscillator>(surface, 3, "Oscillator");
    EXPECT_EQ(still.preview.size(), 96u);
    EXPECT_TRUE(still.frames.empty());

    EXPECT_EQ(kind_of<ControlKind::Oscillator>(surface, 4, "Oscillator").source_name, "Soft Saw");
    const auto& factory = kind_of<ControlKind::Oscillator>(surface, 5, "Oscillator");
    EXPECT_EQ(factory.source_name, preset.name);
    // Follows the preset's own recipe, so the check holds whichever preset comes first in the
    // catalogue.
    EXPECT_EQ(factory.frames.size(), preset.recipe.is_moving() ? 16u : 0u);
    EXPECT_EQ(factory.preview.size(), 96u);
    // Strips kept from the first derivation give the same surface.
    EXPECT_EQ(surface_with(std::move(again)), surface);
}

TEST(OpControls, ShapesWavetablesAndDirections) {
    const ControlSurface surface = surface_of(
        R"({"nodes":[{"id":1,"op":"lfo","args":{"phase":45},"struct_params":{"direction":"reverse"}},)"
        R"({"id":2,"op":"phasor","struct_params":{"direction":"ping_pong"}},{"id":3,"op":"curve"},)"
        R"({"id":4,"op":"curve_shape","struct_params":{"points":[{"x":0,"y":0,"tension":0},{"x":1,"y":1,"tension":0}]}}],)"
        R"("edges":[]})");
    const auto& lfo = kind_of<ControlKind::Shape>(surface, 1, "Shape");
    ASSERT_EQ(lfo.preview.size(), 96u);
    // A sine drawn in 0..1 starts at its middle, 0.5. The stored phase of 45 degrees is reported
    // separately and does not shift the drawing, which would otherwise start near 0.85.
    EXPECT_FLOAT_EQ(lfo.preview[0], 0.5f);
    EXPECT_EQ(lfo.phase, 45);
    const auto& ramp = kind_of<ControlKind::Shape>(surface, 2, "Shape").preview;
    // With both end iterators given, std::equal also compares the lengths, so a shorter or longer
    // ramp fails.
    EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), phasor_ramp().begin(), phasor_ramp().end()));
    // a curve defaults to a triangle: its lowest point starts the cycle
    const auto& curve = kind_of<ControlKind::Shape>(surface, 3, "Shape").preview;
    // Guards the index below, which would be invalid on an empty preview.
    ASSERT_FALSE(curve.empty());
    EXPECT_FLOAT_EQ(curve[0], 0.0f);
    // Editable points alone do not bring a Shape control; the curve_shape node has none.
    EXPECT_EQ(find_control(surface, 4, "Shape"), nullptr);

    const auto& table = kind_of<ControlKind::Wavetable>(surface, 1, "Wavetable");
    // No factory table is set on this node, so there is no name to show, though a preview is still
    // drawn.
    EXPECT_EQ(table.table, std::nullopt);
    ASSERT_EQ(table.preview.size(), 96u);
    // Point 24 of 96 is a quarter of the cycle, where a sine peaks at 1.
    EXPECT_NEAR(table.preview[24], 1.0f, 1e-6);  // the sine drawn bipolar again
    EXPECT_EQ(find_control(surface, 2, "Wavetable"), nullptr);

    // The stored direction becomes an index: reverse is 1, ping_pong is 2, and a node that stores
    // none gets 0.
    EXPECT_EQ(kind_of<ControlKind::DirectionSelect>(surface, 1, "Direction").direction, 1);
    EXPECT_EQ(kind_of<ControlKind::DirectionSelect>(surface, 2, "Direction").direction, 2);
    EXPECT_EQ(kind_of<ControlKind::DirectionSelect>(surface, 3, "Direction").direction, 0);
}

TEST(OpControls, FactoryTableContentNamesItsTable) {
    node_graph::NodeGraph graph = graph_of(R"({"nodes":[{"id":1,"op":"lfo"}],"edges":[]})");
    const wavetable::WavetablePreset& preset = wavetable::presets().back();
    // An lfo takes its table under "content", directly as wavetable content, whereas the
    // oscillator takes it under "source", wrapped in an OscSource.
    ASSERT_TRUE(graph.set_struct_arg(node_graph::NodeId{1}, "content",
                                     dsp_ir::StructArg{dsp_ir::WavetableContent{dsp_ir::WavetableContent::Table{&preset}}}));
    const ControlSurface surface = surface_with(std::move(graph));
    EXPECT_EQ(kind_of<ControlKind::Wavetable>(surface, 1, "Wavetable").table, preset.name);
}

TEST(OpControls, KnobsEnumsTypesAndKeyBus) {
    const ControlSurface surface = surface_of(
        R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":1200,"q":0.7}},{"id":2,"op":"autotune"},)"
        R"({"id":3,"op":"autotune","struct_params":{"key":"f_sharp","scale":"major"}},)"
        R"({"id":4,"op":"ext_in","args":{"bus":3}},{"id":5,"op":"ext_in"},)"
        R"({"id":6,"op":"oscillator","args":{"octave":-2,"freq_hz":220}}],"edges":[]})");
    const auto& cutoff = kind_of<ControlKind::Knob>(surface, 1, "Cutoff");
    // The expected limits are copied from the control itself, so this line checks only the other
    // fields; the next one compares the limits with the range declared for the argument.
    EXPECT_EQ(cutoff, (ControlKind::Knob{std::nullopt, "cutoff_hz", "hz", 1200, 1200, cutoff.min, cutoff.max}));
    EXPECT_EQ(std::pair(cutoff.min, cutoff.max), *dsp_ir::arg_range("lowpass_hz", "cutoff_hz"));
    EXPECT_EQ(kind_of<ControlKind::IntKnob>(surface, 6, "Octave"),
              (ControlKind::IntKnob{"octave", std::nullopt, -2, -4, 4}));

    // Node 2 stores neither choice, so both controls show their defaults; node 3 shows what it
    // stores.
    const auto& key = kind_of<ControlKind::EnumChoice>(surface, 2, "key");
    EXPECT_EQ(key.current, "c");
    EXPECT_EQ(key.choices.size(), 12u);
    EXPECT_EQ(kind_of<ControlKind::EnumChoice>(surface, 2, "scale").current, "chromatic");
    EXPECT_EQ(kind_of<ControlKind::EnumChoice>(surface, 3, "key").current, "f_sharp");
    EXPECT_EQ(kind_of<ControlKind::EnumChoice>(surface, 3, "scale").current, "major");

    const auto& type = kind_of<ControlKind::OpType>(surface, 1, "Filter Type");
    EXPECT_EQ(type.op, "lowpass_hz");
    EXPECT_EQ(type.category, 2);
    // The choice must offer at least one op besides another entry, and a filter's type control
    // carries no preview picture.
    EXPECT_GT(type.candidates.size(), 1u);
    EXPECT_TRUE(type.preview.empty());

    EXPECT_EQ(kind_of<ControlKind::BusKey>(surface, 4, "Key").bus, 3u);
    // A node without a stored bus reads as bus 0.
    EXPECT_EQ(kind_of<ControlKind::BusKey>(surface, 5, "Key").bus, 0u);
}

TEST(OpControls, SamplePanels) {
    node_graph::NodeGraph graph = graph_of(
        R"({"nodes":[{"id":1,"op":"sample"},{"id":2,"op":"convolve"},{"id":3,"op":"granular"},)"
        R"({"id":4,"op":"sample"}],"edges":[]})");
    // At a rate of 100 these 400 samples last 4 seconds, and the loop from 100 to 300 becomes the
    // fractions 0.25 and 0.75.
    std::vector<float> audio(400, 0.0f);
    // Two neighbouring samples of opposite sign fall into the same overview point: 400 / 96 is
    // about 4.17 samples per point, so both 10 and 11 belong to point 2. The larger magnitude must
    // win with its sign kept, giving -0.9.
    audio[10] = -0.9f;
    audio[11] = 0.5f;
    dsp_ir::SampleData data = dsp_ir::SampleData::make(100.0, audio);
    data.loop_region = dsp_ir::SampleLoop{100, 300};
    data.root_hz = 220.0;
    for (std::uint32_t id : {1u, 2u, 3u}) {
        // Convolution keeps its audio under "ir", the other two under "sample". Node 4 is left out
        // on purpose, to show a sampler with nothing loaded.
        const std::string name = id == 2 ? "ir" : "sample";
        ASSERT_TRUE(graph.set_struct_arg(node_graph::NodeId{id}, name, dsp_ir::StructArg{data}));
    }
    const ControlSurface surface = surface_with(std::move(graph));
    const auto& sampler = kind_of<ControlKind::Sample>(surface, 1, "Sampler");
    EXPECT_TRUE(sampler.is_sampler);
    EXPECT_TRUE(sampler.has_loop);
    EXPECT_FLOAT_EQ(sampler.loop_start, 0.25f);
    EXPECT_FLOAT_EQ(sampler.loop_end, 0.75f);
    EXPECT_EQ(sampler.root_hz, 220.0);
    EXPECT_EQ(sampler.rate, 100.0);
    EXPECT_EQ(sampler.duration_s, 4.0);
    EXPECT_EQ(sampler.overview, peak_overview(audio));
    EXPECT_FLOAT_EQ(sampler.overview[2], -0.9f);

    // The same data is loaded here, loop and root pitch included, but the convolution panel
    // reports neither. The granular panel below keeps the root pitch and drops the loop.
    const auto& ir = kind_of<ControlKind::Sample>(surface, 2, "Convolution");
    EXPECT_FALSE(ir.is_sampler);
    EXPECT_FALSE(ir.has_loop);
    EXPECT_EQ(ir.root_hz, std::nullopt);
    EXPECT_EQ(ir.overview.size(), 96u);

    const auto& grains = kind_of<ControlKind::Sample>(surface, 3, "Granular");
    EXPECT_FALSE(grains.has_loop);
    EXPECT_EQ(grains.root_hz, 220.0);

    // nothing loaded
    ControlKind::Sample empty;
    empty.is_sampler = true;
    // An empty sampler still gets its panel, with only the is_sampler flag differing from a
    // default payload.
    EXPECT_EQ(kind_of<ControlKind::Sample>(surface, 4, "Sampler"), empty);
}

TEST(OpControls, BindingKeepsEachControlInItsArgumentsPlace) {
    spec::KivelSpec spec = effect_of(
        R"({"nodes":[{"id":1,"op":"oscillator","args":{"freq_hz":220,"width":0.3,"detune":4,"unison":3,"unison_detune":9}},)"
        R"({"id":2,"op":"lowpass_hz","args":{"cutoff_hz":900,"q":0.7}}],"edges":[{"from":{"node":1},"to":2,"inlet":"audio"}]})");
    // Must be derived before automate_all, which changes the spec in place.
    const ControlSurface before = derive_control_surface(spec);
    const auto report = spec::automate_all(spec);
    // Guards against an empty comparison: if nothing were bound, the two surfaces would match
    // without proving anything.
    ASSERT_GT(report.bound, 3u);
    const ControlSurface after = derive_control_surface(spec);
    for (const std::uint32_t node : {1u, 2u}) {
        // The label lists are compared in order, so a bound control that moved to the end of its
        // node would fail.
        EXPECT_EQ(labels_of(controls_of(after, node)), labels_of(controls_of(before, node))) << node;
    }
    // The knobs became their slots' controls where they stood.
    const SurfaceControl* width = find_control(after, 1, "Width");
    ASSERT_NE(width, nullptr);
    EXPECT_NE(width->kind.get<ControlKind::MacroSlot>(), nullptr);
}

TEST(OpControls, KnobsCarryTheirArgumentsUnits) {
    const ControlSurface surface = surface_of(
        R"({"nodes":[{"id":1,"op":"oscillator","args":{"freq_hz":220,"detune":4,"unison_detune":9,"phase":90}},)"
        R"({"id":3,"op":"reverb","args":{"room_size":20,"time_s":2,"damping":0.5}}],"edges":[]})");
    // Each row holds two pairs of one type because it is an array: the first is node and label,
    // the second carries the unit, and its 0 is only filler.
    const std::pair<std::uint32_t, std::string_view> want[][2] = {
        {{1, "Freq"}, {0, "hz"}},          {{1, "Detune"}, {0, "cents"}}, {{1, "Unison Detune"}, {0, "cents"}},
        {{1, "Phase"}, {0, "degrees"}},    {{1, "Width"}, {0, ""}},
        {{3, "Damping"}, {0, "percent"}},
    };
    for (const auto& [control, unit] : want) {
        const auto& knob = kind_of<ControlKind::Knob>(surface, control.first, control.second);
        // A knob without a unit counts as the empty text. That is what Width expects, and it has a
        // knob although the node stores no width.
        EXPECT_EQ(knob.unit.value_or(""), unit.second) << control.second;
    }
}
