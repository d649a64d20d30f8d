// The description texts of the published tool schemas, keyed by type and
// "Type.value" or "Type.property", in byte order of the keys. Made once from the
// documentation of the tool inputs; edit the texts here and nowhere else.

#include "schema_texts.hpp"

namespace kivel::frontier_builder::schema_texts {

const std::array<Text, 16> kTexts = {{
    {"AudioFormat",
     "`read_audio_output` input. All fields optional (defaults applied in `execute`). How a render/probe returns its audio — the caller's single knob for what comes back. The compact numeric summary (scalars + log-spectrum) is ALWAYS returned; this picks the heavyweight representation attached on top. A `wav` or `flac` render is also kept as a file (its path in `audio_path`) in ~/.kivel/renders/, which holds at most 1 GiB and 10,000 files: past that the oldest renders are deleted, never one younger than an hour."},
    {"AudioFormat.flac",
     "Attach a compact FLAC render (encoded inside the plug-in itself, no outside encoder needed; Gemini and other multimodal APIs accept `audio/flac` natively)."},
    {"AudioFormat.pcm",
     "Attach raw little-endian float32 PCM (base64) in the JSON body — for programmatic round-tripping, not perception."},
    {"AudioFormat.spectrogram",
     "Attach a spectrogram PNG: a time×frequency image a vision model can read directly (\"see what it sounds like\"), with an axis legend alongside."},
    {"AudioFormat.summary",
     "Summary only — no image or audio payload (the lightweight default)."},
    {"AudioFormat.wav",
     "Attach a playable WAV (an MCP `audio` block) — for a human to LISTEN, or an audio-capable model. A vision model can't hear it; use `spectrogram`."},
    {"ExemplarFamily",
     "Which product build an exemplar loads in (`.ksy` = synth, `.kivel` = fx)."},
    {"GraphTarget",
     "Which inner DSP graph an edit targets. A SYNTH has two: the per-note `Voice` (compiled once PER VOICE × unison — oscillators, filter, amp env) and the shared `Master` FX (compiled ONCE on the summed voices — reverb/delay/chorus, like the classic master FX rack). Putting global FX in the voice runs them ×voices — the master section is where they belong. An EFFECT has only the one graph (`Voice`), since the whole effect graph is already a single insert."},
    {"GraphTarget.master",
     "The shared post-voice master FX graph — global effects that run ONCE on the summed voices instead of per-voice. Synths only; created on first use."},
    {"GraphTarget.voice",
     "The per-note voice graph (default). For an effect, its single graph."},
    {"NoInput",
     "Input for tools that take nothing (`list_dsp_ops`, `list_wavetables`). Deserializes only from an empty object, so a stray argument errors loudly."},
    {"PortTargetInput",
     "One published-port target off the wire: `arg` on body leaf `node`."},
    {"PortTargetInput.arg",
     "The param arg on that node the port drives (e.g. `\"cutoff_hz\"`)."},
    {"PortTargetInput.node",
     "A body leaf node id inside the rack."},
    {"SpecIdInput",
     "Input for the many tools that take a single registered `spec_id` and nothing else (`validate_spec`, `compile_check`, `propose_spec`, `graph_inspect`, `graph_validate`). One struct → one schema → one parser, so the `{spec_id}` contract is declared once."},
    {"source_schema",
     "\"input\" (the guitar) or a source node_id"},
}};

}  // namespace kivel::frontier_builder::schema_texts
