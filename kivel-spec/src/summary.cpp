// One member table per summary record serves the text and the value form.

#include "kivel/spec/summary.hpp"

#include "kivel/spec/spec_text.hpp"
#include "kivel/wire/wire_json.hpp"

namespace kivel::spec {

namespace {

using json::MemberWriter;
using json::Value;

// Each row pairs a key with a capture-free reader. write_json and to_value both use this table, so
// a new field needs one row here to appear in both forms.
constexpr MemberWriter<IdentitySummary> kIdentityMembers[] = {
    {"name", [](const IdentitySummary& r) { return Value(r.name); }},
    {"description", [](const IdentitySummary& r) { return Value(r.description); }},
    {"family", [](const IdentitySummary& r) { return Value(name_of(r.family)); }},
};

constexpr MemberWriter<NodeSummary> kNodeMembers[] = {
    {"id", [](const NodeSummary& r) { return Value(r.id); }},
    {"type", [](const NodeSummary& r) { return Value(r.type.into_string()); }},
    {"params", [](const NodeSummary& r) { return Value(r.params); }},
    {"has_graph", [](const NodeSummary& r) { return Value(r.has_graph); }},
};

constexpr MemberWriter<ConnectionSummary> kConnectionMembers[] = {
    {"from", [](const ConnectionSummary& r) { return Value(r.from); }},
    {"from_output", [](const ConnectionSummary& r) { return Value(r.from_output); }},
    {"to", [](const ConnectionSummary& r) { return Value(r.to); }},
    {"to_input", [](const ConnectionSummary& r) { return Value(r.to_input); }},
};

constexpr MemberWriter<TargetSummary> kTargetMembers[] = {
    {"node_id", [](const TargetSummary& r) { return Value(r.node_id); }},
    {"param", [](const TargetSummary& r) { return Value(r.param); }},
    {"min", [](const TargetSummary& r) { return Value(r.min); }},
    {"max", [](const TargetSummary& r) { return Value(r.max); }},
};

// The slot goes through the wire library's own conversion, so its JSON shape is decided there.
// Only the targets row has a separate text writer.
constexpr MemberWriter<BindingSummary> kBindingMembers[] = {
    {"slot", [](const BindingSummary& r) { return wire::to_json(r.slot); }},
    {"label", [](const BindingSummary& r) { return Value(r.label); }},
    {"targets",
     [](const BindingSummary& r) {
         // Builds the value form by converting each target through its own table.
         return json::list_to_value(r.targets, [](const TargetSummary& t) { return to_value(t); });
     },
     nullptr,
     [](const BindingSummary& r, json::TextWriter& w) {
         // Writes the targets straight to the text writer without building a list of values first.
         // It must keep the same elements in the same order as the value form above, or the two
         // outputs would disagree.
         w.begin_array();
         for (const TargetSummary& t : r.targets) write_json(w, t);
         w.end_array();
     }},
};

// Works for both connection types because it relies only on their shared member names. The
// endpoint ids are reduced to their plain values.
template <class C>
ConnectionSummary connection_of(const C& c) {
    return ConnectionSummary{c.from_node.value, c.from_output, c.to_node.value, c.to_input};
}

}  // namespace

IdentitySummary IdentitySummary::of(const KivelIdentity& identity) {
    return IdentitySummary{identity.name, identity.description, identity.family};
}

// The summary records only whether the node has a DSP graph, not what the graph holds. The params
// are carried over as they are.
NodeSummary NodeSummary::of(const NodeSpec& node) {
    return NodeSummary{node.id.value, node.type, node.params, node.dsp.has_value()};
}

ConnectionSummary ConnectionSummary::of(const ConnectionSpec& connection) { return connection_of(connection); }
ConnectionSummary ConnectionSummary::of(const ControlConnectionSpec& connection) { return connection_of(connection); }

// The param becomes its wire string. The curve and arg that the schema allows on a target are not
// carried over.
TargetSummary TargetSummary::of(const ParamTarget& target) {
    return TargetSummary{target.node_id.value, target.param.to_wire_string(), target.min, target.max};
}

// Targets keep the binding's order, and a binding without targets gives an empty list. Surface and
// origin are left out of the summary.
BindingSummary BindingSummary::of(const ControlBinding& binding) {
    BindingSummary out{binding.slot, binding.label, {}};
    out.targets.reserve(binding.targets.size());
    for (const ParamTarget& t : binding.targets) out.targets.push_back(TargetSummary::of(t));
    return out;
}

// The text overloads differ only in record type and table. BindingSummary's targets row calls the
// TargetSummary overload for each element.
void write_json(json::TextWriter& w, const IdentitySummary& r) {
    json::write_record_text<IdentitySummary>(kIdentityMembers, r, w);
}
void write_json(json::TextWriter& w, const NodeSummary& r) { json::write_record_text<NodeSummary>(kNodeMembers, r, w); }
void write_json(json::TextWriter& w, const ConnectionSummary& r) {
    json::write_record_text<ConnectionSummary>(kConnectionMembers, r, w);
}
void write_json(json::TextWriter& w, const TargetSummary& r) {
    json::write_record_text<TargetSummary>(kTargetMembers, r, w);
}
void write_json(json::TextWriter& w, const BindingSummary& r) {
    json::write_record_text<BindingSummary>(kBindingMembers, r, w);
}

// The value overloads read the same tables as the text ones, so keys and readers are not repeated
// here.
Value to_value(const IdentitySummary& r) { return json::write_record_value<IdentitySummary>(kIdentityMembers, r); }
Value to_value(const NodeSummary& r) { return json::write_record_value<NodeSummary>(kNodeMembers, r); }
Value to_value(const ConnectionSummary& r) {
    return json::write_record_value<ConnectionSummary>(kConnectionMembers, r);
}
Value to_value(const TargetSummary& r) { return json::write_record_value<TargetSummary>(kTargetMembers, r); }
Value to_value(const BindingSummary& r) { return json::write_record_value<BindingSummary>(kBindingMembers, r); }

}  // namespace kivel::spec
