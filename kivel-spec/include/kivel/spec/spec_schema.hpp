#pragma once
// The schema bodies of the spec records and enumerations, as the schema
// generator places them (kivel-schema): the named types of the spec schema
// and of the tool inputs that embed spec records. The texts of the bodies
// are what the AI client reads to learn each field.
//
// spec_schema_document() is the whole spec schema in definitions mode, rooted
// at KivelSpec (title "KivelSpec"); its 25 definitions are every type below
// but MacroPlan and MacroTarget, which only tool inputs use.

#include <string_view>

#include "kivel/json/value.hpp"
#include "kivel/schema/generator.hpp"

namespace kivel::spec::schema_types {

extern const schema::TypeInfo kKivelSpec;
extern const schema::TypeInfo kHostSlot;
extern const schema::TypeInfo kSlotWire;
extern const schema::TypeInfo kKivelIdentity;
extern const schema::TypeInfo kKivelFamily;
extern const schema::TypeInfo kGraphSpec;
extern const schema::TypeInfo kNodeSpec;
extern const schema::TypeInfo kNodeType;
extern const schema::TypeInfo kSynthRole;
extern const schema::TypeInfo kConnectionSpec;
extern const schema::TypeInfo kControlConnectionSpec;
extern const schema::TypeInfo kSpecNodeId;
extern const schema::TypeInfo kControlSpec;
extern const schema::TypeInfo kControlBinding;
extern const schema::TypeInfo kBindingOrigin;
extern const schema::TypeInfo kControlMeta;
extern const schema::TypeInfo kParamTarget;
extern const schema::TypeInfo kTargetCurve;
extern const schema::TypeInfo kCurvePoint;
extern const schema::TypeInfo kVisualSpec;
extern const schema::TypeInfo kThemeSpec;
extern const schema::TypeInfo kSafetyMeta;
extern const schema::TypeInfo kSynthConfig;
extern const schema::TypeInfo kSynthMode;
extern const schema::TypeInfo kPhaseMode;
extern const schema::TypeInfo kOversample;
extern const schema::TypeInfo kMacroPlan;
extern const schema::TypeInfo kMacroTarget;

}  // namespace kivel::spec::schema_types

namespace kivel::spec {

// The node graph of a dsp_graph node is checked here only as an object with
// list-valued `nodes` and `edges`; the node graph's reader checks the rest.
json::Value shallow_graph_schema();

// The root document of KivelSpec in definitions mode.
json::Value spec_schema_document();

}  // namespace kivel::spec
