// The published texts of the synth-configuration, faceplate, sample-import, diagnostics and
// tunable-argument tools and of their inputs' schemas, keyed by tool, record or "Record.property",
// in byte order of the keys. Made once from the tool documentation; edit the texts here only.

#include "config_texts.hpp"

namespace kivel::frontier_builder::config_texts {

// Byte order puts capitals before lower case, so "UnbindMacroInput.slots" precedes
// "import_sample", and a key precedes its own extensions, as "NameEntry" does "NameEntry.module".
// A new "SetFaceplateInput.title" would go between "SetFaceplateInput.names" and
// "SetSynthConfigInput", with the array size raised to 20: too small a size fails to compile, but
// too large a one quietly leaves empty entries at the end. Each raw string ends at the first
// closing parenthesis directly followed by a double quote, so a text must not contain that pair;
// other quotes and backslashes stand as written. Keys are also spelled out in the schema bodies,
// so rename both together.
const std::array<Text, 19> kTexts = {{
    {"BindMacroInput.macros",
     R"(One entry per host knob — the full `MacroPlan` shape is in the schema.)"},
    {"NameEntry",
     R"(One module-name edit: a typed reference to a graph node plus the name to stamp on it. An empty `name` clears back to the derived heading.)"},
    {"NameEntry.module",
     R"(The dsp-node id within that graph (from `nameable_modules`).)"},
    {"NameEntry.name",
     R"(The display name ("Amp Env", "Sub Osc"); empty = back to derived.)"},
    {"NameEntry.node",
     R"(The spec graph node holding the dsp graph (`"voice"`, `"fx"`, `"master"`).)"},
    {"SetFaceplateInput",
     R"(Typed input — schema + parser from one source. Only the fields the Dear ImGui renderer actually honors: `title`, `theme` (colours), and `names` (module display names). A malformed `theme` ERRORS loudly instead of being silently dropped.)"},
    {"SetFaceplateInput.names",
     R"(Per-module display names — what each block is FOR. Each entry references its node as listed by `nameable_modules`.)"},
    {"SetSynthConfigInput",
     R"(Typed input for `set_synth_config` — the one source of truth for both the advertised JSON schema and the parser (schema + parse can't drift).)"},
    {"SetSynthConfigInput.glide_s",
     R"(Portamento time in seconds (0 = off).)"},
    {"SetSynthConfigInput.mode",
     R"(`"mono"` or `"poly"`.)"},
    {"SetSynthConfigInput.oversample",
     R"(Voice oversampling quality: `"off"` (host rate), `"x2"` (default) or `"x4"` (render-grade). Anti-aliases nonlinear interactions (FM/ring-mod/ hard-sync/high-resonance).)"},
    {"SetSynthConfigInput.phase_mode",
     R"(Oscillator phase policy: `"continuous"` (free-run, default) or `"retrigger"` (reset each note for a consistent attack transient).)"},
    {"SetSynthConfigInput.voice_count",
     R"(Poly voices (1–32).)"},
    {"UnbindMacroInput.slots",
     R"(The slot names to free (`"macro_01"`…).)"},
    {"import_sample",
     R"(Import a WAV into a `sample`/`granular`/`convolve` node — reads the file and EMBEDS its PCM in the spec, so the audio travels with the patch (self-contained, no external files). Input: {spec_id, node_id, and EITHER `path` (a .wav on disk) OR `wav_base64` (an in-memory base64 WAV)}. Accepts 16/24-bit PCM or 32-bit float WAV; multi-channel is downmixed to mono. For a sampler: add a `sample` node then import — a sustaining recording (long enough) auto-gets a seamless SUSTAIN LOOP so a held note keeps sounding (it loops the body while held, then plays the release tail on note-off) instead of dying when the file ends; the returned `loop_start`/`loop_end` report it (null = a one-shot). Override the heuristics per-import: `no_loop:true` forces a one-shot, `loop_start`+`loop_end` (frames) set an explicit loop, `root_hz` sets an explicit root pitch. A PITCHED clip also auto-gets its recorded root pitch (returned `root_hz`), so the sample TRACKS THE KEYBOARD automatically (`speed = note_hz / root_hz`) — one recording plays chromatically, no manual pitch wiring; an unpitched clip (drum/texture) reports null and plays at native rate. For convolution reverb / cab IR: add a `convolve` node and import the impulse response (no loop / root). A file that cannot be read, decoded or embedded is a tool error; a node that cannot take the sample answers {"errors":[...]} and leaves the spec as it was.)"},
    {"list_tunable_args",
     R"(Walk the dsp_graph IR in a registered spec and return its editable controls — the SAME control surface the user's faceplate renders, so `label` and `module` are exactly what the user sees. Input: {"spec_id": "spec_NN"}. Returns {"tunables": [...], "swappable": [...], "mod_routes": [...], "voice": {...}}. Each `tunables` entry carries `node_id`, `dsp_node`, `arg`, `label` (the faceplate name — say this to the user), `module` (its faceplate box), `min`, `max`, `op`, `current_value`, a semantic `kind` hint, plus `control_class`: "macro" or "setting". A `macro` arg is audio-rate AUTOMATABLE — bind it with `bind_macro` (copy `dsp_node`/`arg`/`min`/`max`). A `setting` arg is not audio-rate: change it with `graph_set_param` (it recompiles). `bindable` says whether a host knob may still drive it: ADSR attack/decay/sustain/release are settings with `bindable:true` (the host automates them while the sound runs), while a `bindable:false` setting (e.g. an oscillator's octave or unison) is construction-time only, so don't try to bind it. `swappable` lists source nodes whose op can be changed in place to a `variant` (e.g. a filter type lowpass_hz↔highpass_hz) via `graph_swap_op` — wiring is preserved. (An oscillator's sound is NOT a swap: set its `source` with `graph_set_source`.) `mod_routes` is the user's mod matrix (edit depths with `set_mod_amount`); `voice` is the synth's polyphony/glide module.)"},
    {"read_diagnostics",
     R"(Inspect this plugin instance's live runtime health (no args). Returns cpu_pct (mean block time as % of its real-time budget — >100 means it can't keep up and is glitching), peak output level, voice count, xruns (buffer overruns ≈ audible glitches), per-window deadline, and a ~30s rolling history plus max_cpu_pct / recent_xruns. Use it to explain stutter or silence: high cpu_pct or recent_xruns ⇒ the patch is too heavy (move global FX off the per-voice graph onto the master); active:false ⇒ the host isn't driving audio through it; peak≈0 while playing ⇒ no sound is coming out. Always available — independent of the on-disk diagnostics toggle.)"},
    {"set_faceplate",
     R"(Style the kivel's faceplate. The editor honors three things: the TITLE, the module NAMES, and the colour THEME — the layout itself is derived from the graph's signal flow (parallel branches, chain order), so you shape it by shaping the graph, not by placing tiles. ALWAYS set `title` to a real, specific NAME for the kivel you built (e.g. "Gravity Duck", "Acid Bass") — it IS the kivel's name (the faceplate header and the kivel identity), so a patch left at the default "New Kivel" reads as unfinished. Input: {"spec_id": "spec_NN", "title"?: str, "names"?: [{"node":"voice","module":2,"name":"Amp Env"}], "theme"?: {"accent_hex":"#rrggbb","panel_hex":"#rrggbb","background_hex":"#rrggbb"}}. `names`: NAME every module so the user knows what each block is FOR — the faceplate is generated per kivel, so bare headings ("Envelope", "Effect") and two same-kind blocks are ambiguous. Reference each module by its {node, module} pair from `nameable_modules`; the name is stored ON that graph node (an empty name reverts to the derived heading). It shows as the block's heading in the editor AND the automation submenu bound params file under in the DAW. `theme` recolours the WHOLE kivel — `accent_hex` (knob arcs/indicators/active handles), `panel_hex` (module tile fill), `background_hex` (the canvas behind the tiles); omit a colour (or the whole `theme`) to KEEP the kivel's existing colours — a later name-only or one-colour call never resets the rest. Edits the stable spec_id in place; returns {"note":..., "nameable_modules":[...]}.)"},
    {"set_synth_config",
     R"(Set the synth voice config on a spec (marks it as an instrument). `mode`: "mono" (one voice, last-note priority — for basses/leads) or "poly" (up to 32 voices with note-stealing — for chords/pads). `voice_count`: poly voices (1–32). `glide_s`: portamento time in seconds (0 = off). `legato`: in mono, only re-pitch when a new note arrives while one is held (no re-attack). `phase_mode`: "continuous" (oscillators free-run across notes — the default) or "retrigger" (reset oscillator phase each note for a consistent, punchy attack — ideal for kicks/plucks/percussive stabs). `oversample`: voice-graph anti-aliasing quality — "off" (host rate, cheapest), "x2" (default, clean on aggressive patches) or "x4" (render-grade, highest CPU); raise it for bright FM/ring-mod/hard-sync/high-resonance patches that sound harsh. For supersaw fatness, set UNISON PER-OSCILLATOR — the oscillator op args `unison` / `unison_detune` / `unison_width` (each oscillator stacks its own detuned copies, stereo when width > 0), NOT here. The graph is ONE voice the runtime replicates per note — build it with `note_hz` feeding oscillators and an `adsr`-driven `vca`.)"},
}};

}  // namespace kivel::frontier_builder::config_texts
