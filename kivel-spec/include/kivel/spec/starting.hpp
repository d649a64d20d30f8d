#pragma once
// The starting specs: a graph wrapped in the standard three-node spec, the
// instrument of a fresh plug-in instance, and the completion of a spec's
// visual section.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/spec/spec.hpp"

namespace kivel::spec {

// The two outer connections of a single-graph spec: in_node output 0 to fx input 0, then fx
// output 0 to out_node input 0.
std::vector<ConnectionSpec> standard_spec_connections();

// schema 1; nodes "in_node" (graph_input), "fx" (dsp_graph holding `graph`)
// and "out_node" (graph_output), wired in → fx → out; no bindings, no
// visual, the default safety limits, no synth (an effect).
KivelSpec spec_from_dsp_graph(std::string name, KivelFamily family, NodeGraph graph);

// An instrument whose voice is a three-voice unison saw through an
// ADSR-driven amplifier: poly, 8 voices, legato, no oversampling.
KivelSpec default_synth_spec(std::string name);

// spec_from_dsp_graph(name, synth, graph) playing on `config`.
KivelSpec synth_spec_from_graph(std::string name, NodeGraph graph, SynthConfig config);

// The section as given (the default theme when absent), its title `name`
// when absent or empty.
VisualSpec complete_visual(const std::optional<VisualSpec>& visual, std::string_view name);

}  // namespace kivel::spec
