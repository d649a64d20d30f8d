/*
 * Holds three spec documents as string constants, and an array that gathers them for code that
 * loops over every document. The constants are inline constexpr views of literals, so several
 * sources can include the header and nothing has to be freed. A document added to the array
 * reaches the print programs and the unknown-member test without changes there.
 */
#pragma once
// Spec documents shared by the writer tests and the jq check: a minimal
// effect, a full effect and an instrument, each as JSON text.

#include <string_view>

namespace kivel::spec::testing {

// Carries no optional top-level member, so visual, safety and synth all come from the reader's
// defaults, which MinimalDocumentTakesItsDefaults checks one by one.
inline constexpr std::string_view kMinimalDocument =
    R"({"schema_version":1,"identity":{"name":"x"},"graph":{"nodes":[],"connections":[]},"controls":{"bindings":[]}})";

// Mixes the forms a writer must handle: escaped quotes, params keys out of order, a falling target
// range (1 to 0.1), stage points as both array and object, and an empty surface. Node, rack and
// body ids share one number space, here 1, 9 and 12, with next_id above them. The first binding is
// also the one print_text_forms summarises, so it must stay first.
inline constexpr std::string_view kEffectDocument = R"({
  "schema_version": 1,
  "identity": {"name": "Tape Echo", "description": "warm \"tape\" delay", "family": "delay"},
  "graph": {
    "nodes": [
      {"id": "in", "type": "graph_input"},
      {"id": "fx", "type": "dsp_graph", "params": {"b": 1, "a": [true, null, "s"]},
       "dsp": {"nodes": [{"id": 1, "op": "lowpass_hz", "args": {"cutoff_hz": {"wire": "macro_01__t0", "baked": 800},
                                                                "q": 0.7}, "name": "Tone"}],
               "edges": [{"from": "graph_input", "to": 1, "inlet": "audio"}],
               "output": 9,
               "racks": [{"id": 9, "name": "drive", "body": {"nodes": [{"id": 12, "op": "saturate", "args": {"drive": 2}}],
                          "edges": [{"from": {"node": 1}, "to": 12, "inlet": "audio"}], "output": 12},
                          "ports": [{"name": "drive", "targets": [{"node": 12, "arg": "drive"}], "default": 2}]}],
               "next_id": 13}},
      {"id": "out", "type": "graph_output"}
    ],
    "connections": [{"from_node": "in", "from_output": 0, "to_node": "fx", "to_input": 0},
                    {"from_node": "fx", "from_output": 0, "to_node": "out", "to_input": 0}],
    "control_connections": [{"from_node": "fx", "from_output": 1, "to_node": "out", "to_input": 2}]
  },
  "controls": {"bindings": [
    {"slot": "macro_01", "label": "Tone", "surface": {"role": "tone", "group": "filter", "priority": -3},
     "targets": [{"node_id": "fx", "param": "macro_01__t0", "min": 200, "max": 8000, "curve": {"type": "log"},
                  "arg": "cutoff_hz"},
                 {"node_id": "fx", "param": "macro_01__t1", "min": 1, "max": 0.1,
                  "curve": {"type": "exp", "tau": -4}},
                 {"node_id": "fx", "param": "macro_01__t2", "min": 0, "max": 1,
                  "curve": {"type": "stages", "points": [[0, 0], {"x": 1, "y": 1, "tension": -0.3}]}}]},
    {"slot": "depth_64", "label": "", "origin": "auto", "surface": {}, "targets": []}
  ]},
  "visual": {"title": "ECHO", "theme": {"accent_hex": "teal"}},
  "safety": {"max_nodes": 10, "estimated_cpu_relative": 0.1}
})";

// The voice node leaves out synth_role and so takes the voice default, while master names fx.
// Master's inner graph also has no output member, and node id 0 is in use.
inline constexpr std::string_view kInstrumentDocument = R"({
  "schema_version": 3,
  "identity": {"name": "Pluck", "family": "synth"},
  "graph": {
    "nodes": [{"id": "voice", "type": "dsp_graph", "dsp": {"nodes": [{"id": 0, "op": "noise"}], "edges": [], "output": 0}},
              {"id": "master", "type": "dsp_graph", "synth_role": "fx", "dsp": {"nodes": [], "edges": []}},
              {"id": "out", "type": "graph_output"}],
    "connections": [{"from_node": "voice", "from_output": 0, "to_node": "master", "to_input": 0}]
  },
  "controls": {"bindings": []},
  "synth": {"mode": "mono", "voice_count": 1, "glide_s": 0.05, "legato": true, "phase_mode": "retrigger",
            "oversample": "x4"}
})";

inline constexpr std::string_view kDocuments[] = {kMinimalDocument, kEffectDocument, kInstrumentDocument};

}  // namespace kivel::spec::testing
