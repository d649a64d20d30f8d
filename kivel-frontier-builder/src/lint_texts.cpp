// The lint messages a model reads, as format templates (positional fields). Kept in one
// table and never edited by hand.
#include "lint_texts.hpp"

namespace kivel::frontier_builder::texts {

// label, node id, arg, wire
const std::string_view kDeadKnob =
    "control '{}' targets ({}, {}, wire {}) but no graph param is bound to that wire — the knob"
    " moves a value nothing reads. Re-bind it with bind_macro (which rewrites both sides togeth"
    "er) or drop the binding.";

// op, arg, wire
const std::string_view kOrphanBind =
    "graph param {}.{} is bound to wire '{}' but no control binding claims it — the param follo"
    "ws a host slot no knob owns (the stranded-leaf class behind the idle-drone bug). unbind_ma"
    "cro the slot or re-bind it properly.";

// op, voices, voices, voices
const std::string_view kGlobalFxInVoice =
    "'{}' is a global effect in the per-note VOICE graph — with this synth's {} voice/unison co"
    "pies it compiles {}× (expensive, and {} separate tails smear vs. one shared space). Move i"
    "t to the shared master FX section: re-add it with target=\"master\" (runs ONCE on the summed"
    " voices), then remove it from the voice.";

// label, node id, graph node, arg, min, max, lo, hi, lo, hi
const std::string_view kMacroRangePastArg =
    "macro '{}' drives ({}, {}, {}) from {} to {}, past the arg's range [{}, {}] — the engine hold"
    "s the arg inside that range, so the knob's travel beyond it changes nothing and the host sho"
    "ws the held value. Keep min and max within [{}, {}].";

}  // namespace kivel::frontier_builder::texts
