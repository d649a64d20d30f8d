// The surface derivation of an editor-sized instrument (the editor derives it
// every 15 ms frame), the previews' part of it, the host text callbacks
// against formatting directly, and the host labels of a fully bound spec.

#include <benchmark/benchmark.h>

#include <string>

#include "kivel/control_surface/host_labels.hpp"
#include "kivel/control_surface/host_value.hpp"
#include "kivel/control_surface/preview.hpp"
#include "kivel/control_surface/surface.hpp"
#include "kivel/dsp_ir/struct_args.hpp"
#include "kivel/spec/starting.hpp"
#include "kivel/wavetable/catalogue.hpp"

using namespace kivel;
using namespace kivel::control_surface;

namespace {

using node_graph::NodeGraph;
using node_graph::NodeId;

// Precondition: the graph must accept the op and its arguments, because the result is dereferenced
// without a check.
NodeId add(NodeGraph& g, std::string_view op, const std::map<std::string, double>& args = {}) {
    return *g.add_node(op, args, {});
}

// 64 nodes: four oscillators on moving factory tables and two LFOs driving
// filters, each oscillator through a filter, an envelope-gated amp and an
// effect chain; the rest delays, saturators and utility nodes.
spec::KivelSpec big_spec() {
    NodeGraph g;
    // Holds pointers to the catalogue's own entries, not copies; the oscillator sources below are
    // built from these pointers.
    std::vector<const wavetable::WavetablePreset*> moving;
    for (const auto& preset : wavetable::presets())
        if (preset.recipe.is_moving()) moving.push_back(&preset);
    const NodeId lfo_a = add(g, "lfo", {{"rate_hz", 0.5}});
    const NodeId lfo_b = add(g, "lfo", {{"rate_hz", 3.0}});
    // The point where all four voices meet before the shared effect chain, so it has to exist
    // before the loop that connects to it.
    NodeId mix = add(g, "pass");
    for (int i = 0; i < 4; ++i) {
        const NodeId osc = add(g, "oscillator", {{"freq_hz", 110.0 * (i + 1)}});
        // The modulo reuses presets when fewer than four of them move; at least one must, since an
        // empty list would make the divisor zero.
        const auto* preset = moving[static_cast<std::size_t>(i) % moving.size()];
        g.set_struct_arg(osc, "source",
                         dsp_ir::StructArg{dsp_ir::OscSource{dsp_ir::OscSource::Wavetable{
                             dsp_ir::WavetableContent{dsp_ir::WavetableContent::Table{preset}}}}});
        const NodeId filter = add(g, "lowpass_hz", {{"cutoff_hz", 1200.0}, {"q", 0.7}});
        const NodeId env = add(g, "adsr", {{"attack_s", 0.01}, {"decay_s", 0.2}, {"sustain", 0.6}, {"release_s", 0.3}});
        const NodeId amp = add(g, "vca");
        g.connect(node_graph::Source::from(osc), filter, node_graph::Inlet::audio());
        // Odd voices take the 0.5 Hz LFO and even ones the 3 Hz LFO, so the surface gets four
        // modulation routes into filter cutoffs, each at depth 0.4.
        g.connect_with_amount(node_graph::Source::from(i % 2 ? lfo_a : lfo_b), filter, "cutoff_hz",
                              node_graph::ModAmount::new_clamped(0.4));
        g.connect(node_graph::Source::from(filter), amp, node_graph::Inlet::audio());
        g.connect(node_graph::Source::from(env), amp, node_graph::Inlet::named("gain"));
        g.connect(node_graph::Source::from(amp), mix, node_graph::Inlet::audio());
    }
    const std::string_view chain[] = {"saturate", "delay", "chorus", "highpass_hz", "reverb", "scale"};
    NodeId last = mix;
    // The node count ends the loop, not i: three shared nodes and four voices of four make 19, so
    // 45 effects follow. They cycle through the six ops, and i = 44 ends the chain on a chorus.
    for (std::size_t i = 0; g.nodes.size() < 64; ++i) {
        const std::string_view op = chain[i % std::size(chain)];
        std::map<std::string, double> args;
        if (op == "delay") args = {{"time_s", 0.25}};
        if (op == "highpass_hz") args = {{"cutoff_hz", 80.0}};
        const NodeId next = add(g, op, args);
        g.connect(node_graph::Source::from(last), next, node_graph::Inlet::audio());
        // Advancing last puts the effects in series; without it each one would hang off the mix
        // and only the final one would reach the output.
        last = next;
    }
    g.output = last;
    spec::SynthConfig synth;
    return spec::synth_spec_from_graph("bench", std::move(g), synth);
}

// The spec is built before the timed loop, so only the derivation is measured.
void BM_DeriveControlSurface(benchmark::State& state) {
    const spec::KivelSpec spec = big_spec();
    for (auto _ : state) benchmark::DoNotOptimize(derive_control_surface(spec));
}
BENCHMARK(BM_DeriveControlSurface)->Unit(benchmark::kMicrosecond);

// The previews the derivation above renders, as it renders them: the
// oscillators' frame strips (whose first frame is the picture) and one shape
// per node.
void BM_PreviewsOfTheSameSpec(benchmark::State& state) {
    const spec::KivelSpec spec = big_spec();
    // A reference into the spec, which therefore has to stay alive for the whole run.
    const NodeGraph& graph = *spec.graph.nodes[1].dsp;
    for (auto _ : state) {
        for (const node_graph::Node& node : graph.nodes) {
            // Only the four oscillators were given a source, so the other 60 nodes skip the strip.
            // std::get throws if a source holds anything but an OscSource.
            if (const auto* source = node.find_struct("source"))
                benchmark::DoNotOptimize(oscillator_frames(std::get<dsp_ir::OscSource>(source->value)));
            // Called on every node, but only lfo, curve and phasor ops have a shape; in this graph
            // that means the two LFOs, and the rest measure the quick refusal.
            benchmark::DoNotOptimize(shape_preview(node));
        }
    }
}
BENCHMARK(BM_PreviewsOfTheSameSpec)->Unit(benchmark::kMicrosecond);

// The graph is empty, so nothing is wired to the target: it has no play range, and its text
// follows the 200 to 2000 mapping without being held to a catalogue range.
spec::KivelSpec text_spec() {
    spec::KivelSpec spec = spec::spec_from_dsp_graph("bench", spec::KivelFamily::unknown, NodeGraph{});
    spec::ControlBinding cutoff;
    cutoff.slot = *wire::HostSlot::from_exact_name("macro_01");
    spec::ParamTarget t;
    // The wire names the same slot as the binding, at index 0.
    t.param = wire::SlotWire{cutoff.slot, 0};
    t.min = 200;
    t.max = 2000;
    t.curve = spec::TargetCurve::log();
    t.arg = "cutoff_hz";
    cutoff.targets.push_back(t);
    spec.controls.bindings.push_back(cutoff);
    return spec;
}

// Each timed call includes fetching the published map and looking the slot up in it, which the
// direct variant below leaves out of its loop.
void BM_TextThroughCallback(benchmark::State& state) {
    auto policies = std::make_shared<HostValuePolicies>(host_value_display_map(text_spec()));
    const auto callbacks = host_slot_text_callbacks(*wire::HostSlot::from_index(static_cast<std::uint8_t>(state.range(0))), policies);
    float x = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(callbacks.value_to_text(x));
        // Sweeps the knob in steps of 0.001 so that the text keeps changing. The test comes before
        // the step, so each sweep also formats one value just above 1 before it returns to 0.
        x = x > 1.0f ? 0.0f : x + 0.001f;
    }
}
// 3: mix, a percentage; 5: macro_01, a log frequency target.
BENCHMARK(BM_TextThroughCallback)->Arg(3)->Arg(5);

void BM_TextDirect(benchmark::State& state) {
    const HostValueDisplayMap map = host_value_display_map(text_spec());
    // Looked up once, outside the loop, so the timing covers the formatting alone.
    const HostValueDisplay policy =
        host_value_display_lookup(map, *wire::HostSlot::from_index(static_cast<std::uint8_t>(state.range(0))));
    float x = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(host_value_text(policy, x));
        x = x > 1.0f ? 0.0f : x + 0.001f;
    }
}
// The same slots as the callback benchmark, so the two results can be compared pair by pair.
BENCHMARK(BM_TextDirect)->Arg(3)->Arg(5);

// One binding per slot, each driving an argument of its own node.
void BM_HostSlotLabelsAndFingerprint(benchmark::State& state) {
    NodeGraph g;
    spec::KivelSpec spec;
    std::vector<spec::ControlBinding> bindings;
    for (const wire::SlotRow& row : wire::SLOTS) {
        const NodeId id = add(g, "lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7}});
        // This wire must equal the target's param below, slot and index both; the match is what
        // ties the binding to this node and lets its module be found.
        g.wire_arg(id, "cutoff_hz", row.slot, 0);
        spec::ControlBinding b;
        b.slot = row.slot;
        // Differs from the slot's own label, so every binding brings a name of its own into the
        // list and the fingerprint.
        b.label = std::string(row.label) + " knob";
        spec::ParamTarget t;
        t.param = wire::SlotWire{row.slot, 0};
        t.min = 20;
        t.max = 20000;
        t.arg = "cutoff_hz";
        b.targets.push_back(t);
        bindings.push_back(std::move(b));
    }
    spec = spec::spec_from_dsp_graph("bench", spec::KivelFamily::unknown, std::move(g));
    // Assigned only after the spec is built, because the assignment above replaces the whole spec
    // and would discard bindings set earlier.
    spec.controls.bindings = std::move(bindings);
    for (auto _ : state) {
        const auto labels = derive_host_slot_labels(spec);
        benchmark::DoNotOptimize(host_slot_labels_fingerprint(labels));
    }
    // Derived once more after the timed loop, so the count costs no measured time. A core slot
    // that is also bound still counts once.
    state.counters["labels"] = static_cast<double>(derive_host_slot_labels(spec).size());
}
BENCHMARK(BM_HostSlotLabelsAndFingerprint)->Unit(benchmark::kMicrosecond);

}  // namespace
