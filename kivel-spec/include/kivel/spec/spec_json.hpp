#pragma once
// The JSON value form of the spec document: one reader table and one writer
// table per record.
//
// Reading (json::read_as<KivelSpec>(std::move(value)), or the Decoder of any
// spec record): a record is an object of named members or an array of its
// members in declaration order; unknown members are skipped at every level;
// null stands for an absent member only where the member is optional
// (`visual`, `synth`, `dsp`, `surface`, `priority`). The first fault ends the
// read with one of kivel-json's texts, the node-type text, the slot-wire
// texts or the node-graph reader's texts; nothing of a half-read spec stays.
// The value is consumed: texts, lists and nested values move into the record.
//
// Writing (to_value): an object per record, members left out where the record
// holds its default (`synth_role` voice, `dsp` absent, `surface` absent,
// `origin` authored, empty `ControlMeta` texts, absent `priority`, a linear
// `curve`, an empty `arg`); `visual` and `synth` are always written, null when
// absent. Floats that are not finite are written as null. Reading what the
// writer gave yields the same record.

#include "kivel/json/error.hpp"
#include "kivel/json/read.hpp"
#include "kivel/json/value.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::spec {

json::Value to_value(const KivelSpec& spec);
json::Value to_value(const KivelIdentity& identity);
json::Value to_value(const GraphSpec& graph);
json::Value to_value(const NodeSpec& node);
json::Value to_value(const ConnectionSpec& connection);
json::Value to_value(const ControlConnectionSpec& connection);
json::Value to_value(const ControlSpec& controls);
json::Value to_value(const ControlBinding& binding);
json::Value to_value(const ControlMeta& meta);
json::Value to_value(const ParamTarget& target);
json::Value to_value(const TargetCurve& curve);
json::Value to_value(const VisualSpec& visual);
json::Value to_value(const ThemeSpec& theme);
json::Value to_value(const SafetyMeta& safety);
json::Value to_value(const SynthConfig& synth);

// Any string, the empty one included.
json::Result<SpecNodeId> read_spec_node_id(json::Value&& v);
// The enumeration readers: a name as a string, or {name: null}.
json::Result<KivelFamily> read_family(json::Value&& v);
json::Result<SynthRole> read_synth_role(json::Value&& v);
json::Result<SynthMode> read_synth_mode(json::Value&& v);
json::Result<PhaseMode> read_phase_mode(json::Value&& v);
json::Result<Oversample> read_oversample(json::Value&& v);
json::Result<BindingOrigin> read_binding_origin(json::Value&& v);
// A string only, through NodeType::try_from.
json::Result<NodeType> read_node_type(json::Value&& v);
// An object with `type` beside the variant's members, or [type, members...].
json::Result<TargetCurve> read_target_curve(json::Value&& v);

}  // namespace kivel::spec

#define KIVEL_SPEC_DECODER(T)                                                                   \
    template <>                                                                                 \
    struct kivel::json::Decoder<kivel::spec::T> {                                               \
        static kivel::json::Result<kivel::spec::T> from_value(kivel::json::Value&& v);          \
    };

KIVEL_SPEC_DECODER(KivelSpec)
KIVEL_SPEC_DECODER(KivelIdentity)
KIVEL_SPEC_DECODER(GraphSpec)
KIVEL_SPEC_DECODER(NodeSpec)
KIVEL_SPEC_DECODER(ConnectionSpec)
KIVEL_SPEC_DECODER(ControlConnectionSpec)
KIVEL_SPEC_DECODER(ControlSpec)
KIVEL_SPEC_DECODER(ControlBinding)
KIVEL_SPEC_DECODER(ControlMeta)
KIVEL_SPEC_DECODER(ParamTarget)
KIVEL_SPEC_DECODER(TargetCurve)
KIVEL_SPEC_DECODER(VisualSpec)
KIVEL_SPEC_DECODER(ThemeSpec)
KIVEL_SPEC_DECODER(SafetyMeta)
KIVEL_SPEC_DECODER(SynthConfig)

#undef KIVEL_SPEC_DECODER
