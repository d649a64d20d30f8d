// The description texts of the published tool schemas, keyed by type and
// "Type.value" or "Type.property", in byte order of the keys. Made once from the
// documentation of the tool inputs; edit the texts here and nowhere else.

#include "schema_texts.hpp"

namespace kivel::frontier_builder::schema_texts {

// The size 9 is repeated in the header's extern declaration, so adding or removing a text means
// changing both. A size left too large compiles and leaves value-initialised entries after the
// last key, which breaks the sorted order. Byte order puts capitals before small letters:
// "SpecIdInput" (S is 0x53) comes before "source_schema" (s is 0x73), and a bare type such as
// "PortTargetInput" comes before its own "PortTargetInput.arg" because a prefix sorts first. A key
// that is misspelt or renamed on one side raises no error: `text` then returns an empty
// description. The same rules hold for `kFieldTexts` and its size 15.
const std::array<Text, 9> kTexts = {{
    {"AudioFormat",
     "What a render/probe attaches on top of the compact numeric summary (scalars + log-spectrum), which always comes back: `summary` (nothing, the default), `spectrogram` (a time×frequency PNG a vision model can read, with an axis legend), `wav` (a playable MCP `audio` block, for a human or an audio-capable model), `flac` (the same, compact) or `pcm` (raw little-endian float32, base64, for round-tripping). A `wav` or `flac` render is also kept as a file (its path in `audio_path`) in ~/.kivel/renders/, which holds at most 1 GiB and 10,000 files: past that the oldest renders are deleted, never one younger than an hour."},
    {"ExemplarFamily",
     "Which product build an exemplar loads in (`.ksy` = synth, `.kivel` = fx)."},
    {"GraphTarget",
     "Which inner DSP graph an edit targets: `voice` (the default: a synth's per-note graph, compiled once PER VOICE × unison — oscillators, filter, amp env; an effect's only graph) or `master` (a synth's shared FX, compiled ONCE on the summed voices — reverb/delay/chorus; created on first use). Global FX in the voice run ×voices: the master graph is where they belong."},
    {"NoInput",
     "Input for tools that take nothing (`list_dsp_ops`, `list_wavetables`). Only an empty object is read, so a stray argument is refused."},
    {"PortTargetInput",
     "One published-port target off the wire: `arg` on body leaf `node`."},
    {"PortTargetInput.arg",
     "The param arg on that node the port drives (e.g. `\"cutoff_hz\"`)."},
    {"PortTargetInput.node",
     "A body leaf node id inside the rack."},
    {"SpecIdInput",
     "Input for the many tools that take a single registered `spec_id` and nothing else (`validate_spec`, `compile_check`, `inspect_spec`, `list_tunable_args`)."},
    {"source_schema",
     "\"input\" (the plugin's audio input) or a source node_id"},
}};

// Fields that mean the same in every tool that takes them, for the inputs whose own texts do not
// describe them; keyed by field name in byte order.
const std::array<Text, 15> kFieldTexts = {{
    {"arg",
     "The param's name on that node (e.g. `\"cutoff_hz\"`; list_node_ops lists each op's args)."},
    {"bins",
     "Spectrum bins of the returned summary (8–256, default 64), log-spaced."},
    {"enabled",
     "`false` bypasses the node (or rack), `true` puts it back in the signal path."},
    {"legato",
     "Mono only: a note that arrives while one is held re-pitches without a new attack."},
    {"loop_end",
     "End of the explicit sustain loop in FRAMES (exclusive; given together with `loop_start`)."},
    {"name",
     "The preset's name; a preset with the same sanitized name is replaced."},
    {"node_id",
     "The node's id (see graph_inspect)."},
    {"op",
     "The op to change the node to (a `variant` that list_tunable_args lists under `swappable`)."},
    {"rack_id",
     "The rack's id (see graph_inspect)."},
    {"spec_id",
     "The spec's id (`spec_NN`)."},
    {"theme",
     "Faceplate colours as `#rrggbb`: `accent_hex`, `panel_hex`, `background_hex`; a colour left out keeps its current value."},
    {"title",
     "The kivel's name, shown in the faceplate header (e.g. \"Acid Bass\")."},
    {"to",
     "The destination node's id (see graph_inspect)."},
    {"value",
     "The new value, in the param's own unit (seconds, Hz, dB, …) and within its range (list_node_ops)."},
    {"window_ms",
     "How much of the most recent output to read, in ms (10–5000, default 500)."},
}};

}  // namespace kivel::frontier_builder::schema_texts
