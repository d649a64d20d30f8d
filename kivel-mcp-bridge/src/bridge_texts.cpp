// The texts the bridge tools publish to an AI model: descriptions, the workflow guide and
// the answers' fixed notes. Kept in one table and never edited by hand.
#include "bridge_texts.hpp"

namespace kivel::mcp_bridge::texts {

const std::string_view kGetWorkflowDescription =
    "Read this FIRST: how to drive the kivel editing loop (the order of tool calls + key gotcha"
    "s). No args.";

const std::string_view kSyncLiveDescription =
    "Register the kivel currently loaded in the live plugin into the working store and return i"
    "ts spec_id. Call this FIRST to start editing the live kivel (then inspect_spec / list_node"
    "_ops / graph_* from there).";

const std::string_view kApplyToLiveDescription =
    "Compile the given spec_id and hot-swap it into the running plugin — audible immediately. T"
    "he terminator of an edit. Validate + compile_check first.";

const std::string_view kSavePresetDescription =
    "Save the session currently LIVE in this plugin to the user preset library (~/Documents/Vor"
    "nel/Presets). Call apply_to_live first so your edits are live before saving. Requires name"
    ", has no spec_id, and overwrites an existing preset with the same sanitized name.";

const std::string_view kSyncLiveNote =
    "live kivel registered — inspect_spec / graph_* edits from here";

const std::string_view kUnboundWarning =
    "Applied and audible, but 0 MACRO controls are bound — the kivel has no automatable/playabl"
    "e knobs. (Settings and source-type selectors still auto-render from the graph, so a synth "
    "voice isn't blank.) For a finished kivel, call list_tunable_args and bind_macro the params"
    " worth automating (cutoff/drive/level…), then apply_to_live again.";

// The guide opens "You are editing a LIVE kivel synth plugin." or "... kivel effect plugin.".
const std::string_view kWorkflowGuideOpening = "You are editing a LIVE kivel ";

const std::string_view kWorkflowGuideHead =
    " plugin. You do NOT build or own the full KivelSpec JSO"
    "N — you edit a spec held server-side, by spec_id, with incremental tools (exactly like the"
    " in-plugin AI).\n\nA kivel's DSP is a NODE GRAPH: a free graph of dsp leaf ops you wire to"
    "gether. Topology is the EDGES, not nested fields.\n\nLoop:\n1. sync_live → registers the c"
    "urrently-loaded kivel, returns a spec_id. Start here. That spec_id is STABLE for the whole"
    " session — open it once and reuse it on every call.\n2. graph_inspect { spec_id } to see t"
    "he node graph (nodes, edges, output). list_node_ops for the leaf ops + their inlets.\n3. B"
    "uild with the graph_* tools — each edit mutates your spec_id IN PLACE (no new_spec_id to t"
    "hread; reuse the same id). Each edit returns `diagnostics` (errors + warnings, each with a"
    " typed fix hint) — fix anything blocking and retry the same id:\n   - graph_add_node { spe"
    "c_id, op, params } → { node_id, diagnostics, warnings }.\n   - graph_connect { spec_id, fr"
    "om:\"input\"|node_id, to:node_id, inlet:\"audio\"|\"<param>\" }. Wire node outputs into \""
    "audio\" inlets for SERIES; wire a source/LFO node into a PARAM inlet (\"cutoff_hz\", \"gai"
    "n\", \"freq_hz\", …) for audio-rate modulation.\n   - An \"audio\" inlet SUMS its sources "
    "— wire two nodes into one to MIX them (dry/wet, parallel, stacked oscillators). Wire a nod"
    "e's output back into an UPSTREAM audio inlet to close a FEEDBACK loop (one loop supported "
    "— delay feedback, comb, Karplus).\n   - graph_set_param, graph_disconnect, graph_remove_no"
    "de, graph_set_output { node_id } (mark the final node — required). graph_validate checks s"
    "tructure.\n   - RACKS (multi-stage FX): racks are for USER LEGIBILITY — group a chain into"
    " named boxes so a human reads the kivel at a glance. graph_create_rack { spec_id, name?, n"
    "odes:[id...] } groups a sub-chain into a named rack with a stable id (racks flatten away b"
    "efore compile, so the audio path is unchanged). graph_publish_port { spec_id, rack_id, por"
    "t, targets:[{node,arg}] } exposes an inner param as ONE outer control — graph_connect an L"
    "FO/knob into the rack's `<port>` inlet to drive every target at once. graph_move_into_rack"
    " / graph_move_out_of_rack / graph_unwrap_rack reshape it. RACK BY DEFAULT: any time your p"
    "rocessing chain grows past a handful of nodes, group it — a flat chain of many one-param l"
    "eaves is an unusable SIGNAL rail (validate WARNS once a graph has too many ungrouped nodes"
    "). Prefer SEVERAL small SEMANTIC racks (e.g. Source / Voicing / Dynamics — one function pe"
    "r box) over one big \"god rack\" that swallows the whole voice: a single 12-control box is"
    " no more legible than a flat chain. And NAME every rack (validate flags duplicate control "
    "names as a hard error). Sources (oscillator/sampler) and modulators (lfo/envelope) are NOT"
    " rack members — they stay their own items at the head / in the modulators section; a modul"
    "ator driving a racked param auto-publishes a port.\n4. list_tunable_args { spec_id } to fi"
    "nd bindable args (each carries dsp_node — the graph node id — plus arg/min/max/kind/bindab"
    "le). Every bindable arg is ALREADY auto-exposed to the host as its own automation lane (fi"
    "led under its module) — you do NOT bind_macro to make a single param controllable. Reserve"
    " bind_macro { spec_id, macros:[{ label, targets:[{ node_id:\"fx\", dsp_node:<id>, arg:\"cu"
    "toff_hz\", min, max, curve? }] }] } for TRUE macros: one knob over MULTIPLE targets, a cus"
    "tom curve, or a hero performance control — these authored macros are the ONLY controls on "
    "the faceplate strip, so author the handful that define the instrument. set_faceplate to th"
    "eme it.\n5. validate_spec { spec_id } and compile_check { spec_id }. Fix any errors, re-va"
    "lidate.\n6. apply_to_live { spec_id } → compiles + hot-swaps into the running plugin (audi"
    "ble immediately). This is the terminator — but the faceplate strip is built from AUTHORED "
    "macros only (auto-exposed params are host-automatable but do NOT appear on the strip), so "
    "a graph with zero authored macros renders a FACELESS strip. Author ≥1 true macro (step 4) "
    "so the strip has its hero controls, then apply again.\n7. save_preset { name } writes the "
    "LIVE session to the user preset library after apply_to_live. apply_to_live changes the run"
    "ning plugin but does not save a library file.\n\nPrefer list_exemplars / open_exemplar for"
    " a role-matching patch before inventing one from an empty graph. Use get_exemplar when you"
    " only need to inspect structure.\n\nExample — a fuzz: graph_add_node gain_db(18) → graph_a"
    "dd_node saturate(8) → graph_add_node lowpass_hz(3000,0.7); connect input→gain, gain→satura"
    "te, saturate→lowpass; graph_set_output lowpass.\nModulation example — sweep a filter: set the lo"
    "wpass's base cutoff_hz, add an lfo node (rate_hz only — an lfo emits a normalized 0..1 sha"
    "pe and has NO low/high; the sweep depth is the connect `amount`, a signed fraction of the "
    "target arg's range applied around its base value), and connect it into the lowpass's \"cut"
    "off_hz\" inlet with that `amount`. Retune depth later with set_mod_amount, no rewiring. (A"
    "n `adsr` works the same way: it emits a 0..1 contour, so a filter envelope is an adsr conn"
    "ected into the filter's \"cutoff_hz\" inlet, its depth the connect `amount`.) Keep identit"
    "y.name descriptive. Always validate before apply_to_live.\n\nSAMPLES — when a patch wants "
    "a real recorded source (a drum hit, a vocal chop, a foley layer) and the user hasn't hande"
    "d you a file, look in the user's own local libraries before synthesizing one. import_sampl"
    "e { path } takes an absolute path; good places to browse: ~/Music, ~/Samples and any sampl"
    "e-pack folders under the user's home. The file must be a regular .wav file this process ca"
    "n read; if the sample you want is somewhere it cannot read, ask the user to copy it somewh"
    "ere readable. These are the user's OWN licensed files, used to build their OWN instrument "
    "— that's fine. Do NOT bake a third-party sample into a preset the user intends to SHARE/re"
    "distribute (that crosses the sample's license); keep sample-embedding for personal patches"
    ", or flag the redistribution question to the user.\n\nSOUND CHECK — before you call a patc"
    "h done:\n- \"Validates / doesn't clip\" is NOT \"sounds good.\" The default failure is THI"
    "N: no audible body, or a boring static timbre.\n- Body: name the node carrying the fundame"
    "ntal at the PLAYED octave, and confirm it survives the filter. An octave-down sub is not b"
    "ody (and is subsonic below ~80 Hz).\n- Character: a plain saw→filter reads boring. If the "
    "user named an instrument / genre / artist / sound, look for a matching exemplar preset and"
    " match its STRUCTURE — don't invent a plain one.\n- \"thin\" / \"cheap\" / \"boring\" → au"
    "dit body, motion, and source. Do NOT just add drive, unison, sub, or gain.\n- Match effort"
    " to the role: a bass isn't a pad. Don't soup everything.\n\nLISTEN AUDIO — when you need a"
    " real ear (named target, tone-mismatch, or \"make it sound like this\"):\n- Render WAVs wi"
    "th render_test_signal / render_test_notes (`format: \"wav\"`), save paths if needed.\n- Ca"
    "ll listen_audio with several clips when comparing. Canonical shape:\n  listen_audio { quer"
    "y: \"Does the sample match the reference's dark tape delay?\", clips: [{ path: \"/tmp/refe"
    "rence.wav\", label: \"reference\" }, { path: \"/tmp/sample.wav\", label: \"sample\" }] }\n"
    "- Labels tell the model which file is which; path or wav_b64 per clip. Only available when"
    " configured.\n- Needs KIVEL_LISTEN_API_KEY, or api_key in ~/.kivel/listen.toml; the URL de"
    "faults to ";

const std::string_view kWorkflowGuideTail =
    " (override with KIVEL_LISTEN_URL or url in that file). Returns freeform { answer, model, b"
    "ackend }. Put PASS/FAIL instructions in the query if you want them — the tool does not imp"
    "ose a schema.\n- compare_to_reference stays available for numeric scores without listening.";

}  // namespace kivel::mcp_bridge::texts
