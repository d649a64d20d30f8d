// Reader tables of the macro plan records.

#include "kivel/json/record.hpp"
#include "kivel/spec/macro_plan.hpp"
#include "kivel/spec/spec_json.hpp"
#include "kivel/wire/wire_json.hpp"

namespace kivel::spec {

namespace {

using json::Field;
using json::Record;
using json::Result;
using json::Value;

// A value that u32_from_value refuses passes its error on, so no NodeId is built from it.
Result<node_graph::NodeId> read_dsp_node(Value&& v) {
    auto id = json::u32_from_value(v);
    if (!id) return std::unexpected(std::move(id.error()));
    return node_graph::NodeId{*id};
}

// Wraps the slot in an optional to suit MacroPlan::slot. A bad slot stays an error and is not
// turned into an empty optional.
Result<std::optional<HostSlot>> read_slot(Value&& v) {
    auto slot = wire::read_host_slot(std::move(v));
    if (!slot) return std::unexpected(std::move(slot.error()));
    return std::optional<HostSlot>(*slot);
}

// Row order is also the array form's order. It differs from ParamTarget's table: arg comes before
// min here and has to be given, while there it is last and may be left out.
constexpr Field<MacroTarget> kTargetFields[] = {
    json::field<&MacroTarget::node_id, read_spec_node_id>("node_id"),
    json::field<&MacroTarget::dsp_node, read_dsp_node>("dsp_node"),
    json::field<&MacroTarget::arg>("arg"),
    json::field<&MacroTarget::min>("min"),
    json::field<&MacroTarget::max>("max"),
    json::field<&MacroTarget::curve, read_target_curve>("curve").defaulted(),
};
constexpr Record<MacroTarget> kTarget{"MacroTarget", kTargetFields};

// A plan may lack its slot, but label and targets have to be present.
constexpr Field<MacroPlan> kPlanFields[] = {
    json::field<&MacroPlan::label>("label"),
    json::field<&MacroPlan::slot, read_slot>("slot").optional(),
    json::field<&MacroPlan::targets>("targets"),
};
constexpr Record<MacroPlan> kPlan{"MacroPlan", kPlanFields};

}  // namespace

}  // namespace kivel::spec

// Defined outside kivel::spec, yet kTarget is reachable by its qualified name because the unnamed
// namespace belongs to this same source file.
kivel::json::Result<kivel::spec::MacroTarget> kivel::json::Decoder<kivel::spec::MacroTarget>::from_value(
    kivel::json::Value&& v) {
    return kivel::json::read_record(kivel::spec::kTarget, std::move(v));
}

kivel::json::Result<kivel::spec::MacroPlan> kivel::json::Decoder<kivel::spec::MacroPlan>::from_value(
    kivel::json::Value&& v) {
    return kivel::json::read_record(kivel::spec::kPlan, std::move(v));
}
