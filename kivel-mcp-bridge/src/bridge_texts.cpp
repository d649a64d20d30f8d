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
    "he terminator of an edit (like propose_spec, but it applies to live audio). Validate + com"
    "pile_check first.";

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

const std::string_view kWorkflowGuideHead =
    "You are editing a LIVE guitar-kivel plugin. You do NOT build or own the full KivelSpec JSO"
    "N — you edit a spec held server-side, by spec_id, with incremental tools (exactly like the"
    " in-plugin AI).\n\nA kivel's DSP is a NODE GRAPH: a free graph of dsp leaf ops you wire toge"
    "ther. Topology is the EDGES, not nested fields.\n\nLoop:\n1. sync_live → registers the curren"
    "tly-loaded kivel, returns a spec_id. Start here. That spec_id is STABLE for the whole sess"
    "ion — open it once and reuse it on every call.\n2. graph_inspect { spec_id } to see the nod"
    "e graph (nodes, edges, output). list_node_ops for the leaf ops + their inlets.\n3. Build wi"
    "th the graph_* tools — each edit mutates your spec_id IN PLACE (no new_spec_id to thread; "
    "reuse the same id). Each edit returns `diagnostics` (errors + warnings, each with a typed "
    "fix hint) — fix anything blocking and retry the same id:\n   - graph_add_node { spec_id, op"
    ", params } → { node_id, diagnostics, warnings }.\n   - graph_connect { spec_id, from:\"input"
    "\"|node_id, to:node_id, inlet:\"audio\"|\"<param>\" }. Wire node outputs into \"audio\" inlets fo"
    "r SERIES; wire a source/LFO node into a PARAM inlet (\"cutoff_hz\", \"gain\", \"freq_hz\", …) fo"
    "r audio-rate modulation.\n   - An \"audio\" inlet SUMS its sources — wire two nodes into one "
    "to MIX them (dry/wet, parallel, stacked oscillators). Wire a node's output back into an UP"
    "STREAM audio inlet to close a FEEDBACK loop (one loop supported — delay feedback, comb, Ka"
    "rplus).\n   - graph_set_param, graph_disconnect, graph_remove_node, graph_set_output { node"
    "_id } (mark the final node — required). graph_validate checks structure.\n   - RACKS (multi"
    "-stage FX): racks are for USER LEGIBILITY — group a chain into named boxes so a human read"
    "s the kivel at a glance. graph_create_rack { spec_id, name?, nodes:[id...] } groups a sub-"
    "chain into a named rack with a stable id (racks flatten away before compile, so the audio "
    "path is unchanged). graph_publish_port { spec_id, rack_id, port, targets:[{node,arg}] } ex"
    "poses an inner param as ONE outer control — graph_connect an LFO/knob into the rack's `<po"
    "rt>` inlet to drive every target at once. graph_move_into_rack / graph_move_out_of_rack / "
    "graph_unwrap_rack reshape it. RACK BY DEFAULT: any time your processing chain grows past a"
    " handful of nodes, group it — a flat chain of many one-param leaves is an unusable SIGNAL "
    "rail (validate WARNS once a graph has too many ungrouped nodes). Prefer SEVERAL small SEMA"
    "NTIC racks (e.g. Source / Voicing / Dynamics — one function per box) over one big \"god rac"
    "k\" that swallows the whole voice: a single 12-control box is no more legible than a flat c"
    "hain. And NAME every rack (validate flags duplicate control names as a hard error). Source"
    "s (oscillator/sampler) and modulators (lfo/envelope) are NOT rack members — they stay thei"
    "r own items at the head / in the modulators section; a modulator driving a racked param au"
    "to-publishes a port.\n4. list_tunable_args { spec_id } to find bindable args (each carries "
    "dsp_node — the graph node id — plus arg/min/max/kind/bindable). Every bindable arg is ALRE"
    "ADY auto-exposed to the host as its own automation lane (filed under its module) — you do "
    "NOT bind_macro to make a single param controllable. Reserve bind_macro { spec_id, macros:["
    "{ label, targets:[{ node_id:\"fx\", dsp_node:<id>, arg:\"cutoff_hz\", min, max, curve? }] }] }"
    " for TRUE macros: one knob over MULTIPLE targets, a custom curve, or a hero performance co"
    "ntrol — these authored macros are the ONLY controls on the faceplate strip, so author the "
    "handful that define the instrument. set_faceplate to theme it.\n5. validate_spec { spec_id "
    "} and compile_check { spec_id }. Fix any errors, re-validate.\n6. apply_to_live { spec_id }"
    " → compiles + hot-swaps into the running plugin (audible immediately). This is the termina"
    "tor — but the faceplate strip is built from AUTHORED macros only (auto-exposed params are "
    "host-automatable but do NOT appear on the strip), so a graph with zero authored macros ren"
    "ders a FACELESS strip. Author ≥1 true macro (step 4) so the strip has its hero controls, t"
    "hen apply again.\n7. save_preset { name } writes the LIVE session to the user preset librar"
    "y after apply_to_live. apply_to_live changes the running plugin but does not save a librar"
    "y file.\n\nPrefer list_exemplars / open_exemplar for a role-matching patch before inventing "
    "from a blank empty_shell. Use get_exemplar when you only need to inspect structure.\n\nExamp"
    "le — a fuzz: graph_add_node gain_db(18) → graph_add_node saturate(8) → graph_add_node lowp"
    "ass_hz(3000,0.7); connect input→gain, gain→saturate, saturate→lowpass; set_output lowpass."
    "\nModulation example — sweep a filter: set the lowpass's base cutoff_hz, add an lfo node (r"
    "ate_hz only — an lfo emits a normalized 0..1 shape and has NO low/high; the sweep depth is"
    " the connect `amount`, a signed fraction of the target arg's range applied around its base"
    " value), and connect it into the lowpass's \"cutoff_hz\" inlet with that `amount`. Retune de"
    "pth later with set_mod_amount, no rewiring. (An `adsr` is different — it maps into its own"
    " `low`/`high` range, so a filter envelope sets low/high in Hz directly on the adsr.) Keep "
    "identity.name descriptive. Always validate before apply_to_live.\n\nSAMPLES — when a patch w"
    "ants a real recorded source (a drum hit, a vocal chop, a foley layer) and the user hasn't "
    "handed you a file, look in the user's own local libraries before synthesizing one. import_"
    "sample { path } takes an absolute path; good places to browse: ~/Splice/sounds (Splice dow"
    "nloads), ~/Music/Ableton (Ableton User Library + factory packs), ~/Music/Audio Music Apps "
    "(Logic content), and any Serum/Vital \"Tables\"/\"Samples\" folders under the user's home. Pre"
    "fer paths under the user's home (~/…) — the server can't read some system locations (e.g. "
    "/Library/Audio returns a sandbox error); if the sample you want lives there, ask the user "
    "to copy it somewhere readable. These are the user's OWN licensed files, used to build thei"
    "r OWN instrument — that's fine. Do NOT bake a third-party sample into a preset the user in"
    "tends to SHARE/redistribute (that crosses the sample's license); keep sample-embedding for"
    " personal patches, or flag the redistribution question to the user.\n\nSOUND CHECK — before "
    "you call a patch done:\n- \"Validates / doesn't clip\" is NOT \"sounds good.\" The default fail"
    "ure is THIN: no audible body, or a boring static timbre.\n- Body: name the node carrying th"
    "e fundamental at the PLAYED octave, and confirm it survives the filter. An octave-down sub"
    " is not body (and is subsonic below ~80 Hz).\n- Character: a plain saw→filter reads boring."
    " If the user named an instrument / genre / artist / sound, look for a matching exemplar pr"
    "eset and match its STRUCTURE — don't invent a plain one.\n- \"thin\" / \"cheap\" / \"boring\" → a"
    "udit body, motion, and source. Do NOT just add drive, unison, sub, or gain.\n- Match effort"
    " to the role: a bass isn't a pad. Don't soup everything.\n\nLISTEN AUDIO — when you need a r"
    "eal ear (named target, tone-mismatch, or \"make it sound like this\"):\n- Render WAVs with re"
    "nder_test_signal / render_test_notes (`format: \"wav\"`), save paths if needed.\n- Call liste"
    "n_audio with several clips when comparing. Canonical shape:\n  listen_audio { query: \"Does "
    "the sample match the reference's dark tape delay?\", clips: [{ path: \"/tmp/reference.wav\", "
    "label: \"reference\" }, { path: \"/tmp/sample.wav\", label: \"sample\" }] }\n- Labels tell the mo"
    "del which file is which; path or wav_b64 per clip. Only available when configured.\n- Needs"
    " KIVEL_LISTEN_API_KEY, or api_key in ~/.kivel/listen.toml; the URL defaults to ";

const std::string_view kWorkflowGuideTail =
    " (override with KIVEL_LISTEN_URL or url in that file). Returns freeform { answer, model, b"
    "ackend }. Put PASS/FAIL instructions in the query if you want them — the tool does not imp"
    "ose a schema.\n- compare_to_reference stays available for numeric scores without listening.";

}  // namespace kivel::mcp_bridge::texts
