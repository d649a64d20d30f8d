/*
 * Edits and inspects specs held in the shared store and renders the answers as JSON. `edit_spec`
 * runs a caller's step, such as `bind_macro_step` or `unbind_macro_step`, on a copy of the stored
 * spec, then adds lint results and writes the copy back, all under one lock. A failed lock, lookup
 * or store update comes back as an error outcome, while an edit that is refused comes back as a
 * normal outcome whose text lists the errors. Inspection goes through `inspect`, which flattens a
 * spec into a `SpecInspection` for `to_json_text`.
 */
#include "kivel/frontier_builder/spec_ops.hpp"

#include <set>

#include "kivel/frontier_builder/check_tools.hpp"
#include "kivel/frontier_builder/lint.hpp"
#include "kivel/frontier_builder/result_writers.hpp"
#include "kivel/json/write.hpp"
#include "kivel/spec/macro_binding.hpp"

namespace kivel::frontier_builder {
namespace {

// Keeps the order of the list; an empty list gives an empty array, not null.
json::Value diagnostics_json(const std::vector<node_graph::Diagnostic>& list) {
  json::Array a;
  a.reserve(list.size());
  for (const node_graph::Diagnostic& d : list) a.push_back(node_graph::to_json(d));
  return json::Value(std::move(a));
}

// A template so that audio connections and control connections, kept in separate lists of the
// graph, can share one flattening as long as they have these four members.
template <class Conn>
ConnectionInspection inspect_connection(const Conn& c) {
  return ConnectionInspection{c.from_node.value, c.from_output, c.to_node.value, c.to_input};
}

SpecInspection inspect(const spec::KivelSpec& s, std::string_view id) {
  SpecInspection out;
  out.spec_id = std::string(id);
  out.identity = s.identity;
  for (const spec::NodeSpec& n : s.graph.nodes) {
    // The inner graph itself is not copied, just whether the node has one; it is written out later
    // as "has_graph".
    out.nodes.push_back(NodeInspection{n.id.value, std::string(n.type.into_string()), n.params, n.dsp.has_value()});
  }
  for (const auto& c : s.graph.connections) out.connections.push_back(inspect_connection(c));
  for (const auto& c : s.graph.control_connections) out.control_connections.push_back(inspect_connection(c));
  for (const spec::ControlBinding& b : s.controls.bindings) {
    BindingInspection bi{std::string(b.slot.name()), b.label, {}};
    for (const spec::ParamTarget& t : b.targets) {
      bi.targets.push_back(TargetInspection{t.node_id.value, t.param.to_wire_string(), t.min, t.max});
    }
    out.bindings.push_back(std::move(bi));
  }
  out.has_visual = s.visual.has_value();
  return out;
}

void write_connections(json::TextWriter& w, const std::vector<ConnectionInspection>& list) {
  w.begin_array();
  for (const ConnectionInspection& c : list) {
    w.begin_object();
    w.key("from");
    w.string(c.from);
    w.key("from_output");
    w.u64(c.from_output);
    w.key("to");
    w.string(c.to);
    w.key("to_input");
    w.u64(c.to_input);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

// Changes `spec` in place and returns an object holding "warnings" only when a macro range draws a
// diagnostic. If binding fails, its message is returned, and `edit_spec` then drops the working
// copy.
EditResult bind_macro_step(spec::KivelSpec& spec, std::span<const spec::MacroPlan> macros) {
  if (auto bound = spec::bind_macro_plans(spec, macros, false); !bound) return std::unexpected(bound.error().message());
  // The new bindings close the list, in plan order.
  const auto& bindings = spec.controls.bindings;
  std::vector<node_graph::Diagnostic> ranges;
  // Guards the unsigned subtraction below, which would wrap round if there were fewer bindings
  // than plans.
  if (bindings.size() >= macros.size()) {
    // With 5 bindings after binding 2 macros, `first` is 3, so plan 0 is checked against binding 3
    // and plan 1 against binding 4.
    const std::size_t first = bindings.size() - macros.size();
    for (std::size_t i = 0; i < macros.size(); ++i) {
      for (node_graph::Diagnostic& d : lint_macro_ranges(spec, macros[i], bindings[first + i])) ranges.push_back(std::move(d));
    }
  }
  if (ranges.empty()) return json::Value(json::Object{});
  return json::Value(json::Object{{"warnings", diagnostics_json(ranges)}});
}

EditResult unbind_macro_step(spec::KivelSpec& spec, std::span<const wire::HostSlot> slots) {
  const std::size_t before = spec.controls.bindings.size();
  for (const wire::HostSlot slot : slots) {
    spec.unbind_slot(slot);
    // Sweeps out whatever bindings still carry the slot after `unbind_slot`.
    std::erase_if(spec.controls.bindings, [&](const spec::ControlBinding& b) { return b.slot == slot; });
  }
  spec.ensure_visual();
  // Counts by difference: 6 bindings before and 4 now report 2. A slot that had no binding, or is
  // listed twice, adds nothing to the count.
  return json::Value(json::Object{{"removed", json::Value(static_cast<std::uint64_t>(before - spec.controls.bindings.size()))}});
}

std::string errors_to_json_string(std::string_view text) {
  std::string out;
  json::TextWriter w(out);
  write_errors_answer(text, w);
  return out;
}

json::Value attach_diagnostics(json::Value value, const spec::KivelSpec& spec) {
  LintResult lint = lint_spec(spec);
  json::Object o;
  // A value that is not an object is dropped, and the answer then holds just the two diagnostic
  // lists.
  if (json::Object* given = value.if_object()) o = std::move(*given);
  json::Value warnings = diagnostics_json(lint.warnings);
  // Warnings of the edit itself follow the lint's.
  if (const json::Value* own = o.find("warnings"); own != nullptr && own->if_array() != nullptr) {
    for (const json::Value& w : *own->if_array()) warnings.if_array()->push_back(w);
  }
  // Inserted only after the loop has finished with `own`, which points into `o` and could be left
  // dangling by an insertion.
  o.insert("diagnostics", diagnostics_json(lint.errors));
  o.insert("warnings", std::move(warnings));
  return json::Value(std::move(o));
}

// `step` works on a copy, so the stored spec stays as it was on each early return. The step runs
// with the store locked, so it must not lock the same store again.
ToolOutcome edit_spec(const SharedSpecStore& store, std::string_view spec_id, const EditStep& step) {
  // The lock is held from the lookup to the rendered answer; an exception on the way poisons it.
  auto guard = store->lock();
  if (!guard) return ToolOutcome::err(std::string(kStorePoisonedInternal));
  auto working = (*guard)->get(spec_id);
  if (!working) return ToolOutcome::err(working.error().message());
  // Remembers the duplicates present before the step, by message. If the spec already had message
  // M and the step adds N, the edit is refused for N; with M alone it goes through.
  std::set<std::string> named_twice;
  for (node_graph::Diagnostic& d : duplicate_control_name_diagnostics(*working)) named_twice.insert(std::move(d.message));
  EditResult output = step(*working);
  if (!output) return ToolOutcome::ok(errors_to_json_string(output.error()));
  // An edit that gives two controls of a module one name is refused here, where it is made, with
  // the fix the check names, rather than at compile_check or apply_to_live.
  for (const node_graph::Diagnostic& d : duplicate_control_name_diagnostics(*working)) {
    if (!named_twice.contains(d.message)) return ToolOutcome::ok(errors_to_json_string(d.message));
  }
  // Has to come before the move of `working` into the store. Lint errors are reported in the
  // answer but do not stop the update.
  json::Value answer = attach_diagnostics(std::move(*output), *working);
  if (auto stored = (*guard)->update(spec_id, std::move(*working)); !stored) {
    return ToolOutcome::err("update spec in place: " + stored.error().message());
  }
  return ToolOutcome::ok(json::to_text(answer));
}

// Members appear in the order of these calls, and each begin needs its matching end. Empty lists
// are written as empty arrays, so the keys are present in any answer.
std::string SpecInspection::to_json_text() const {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("spec_id");
  w.string(spec_id);
  w.key("identity");
  w.begin_object();
  w.key("name");
  w.string(identity.name);
  w.key("description");
  w.string(identity.description);
  w.key("family");
  w.string(spec::name_of(identity.family));
  w.end_object();
  w.key("nodes");
  w.begin_array();
  for (const NodeInspection& n : nodes) {
    w.begin_object();
    w.key("id");
    w.string(n.id);
    w.key("type");
    w.string(n.type);
    w.key("params");
    w.value(json::Value(n.params));
    w.key("has_graph");
    w.boolean(n.has_graph);
    w.end_object();
  }
  w.end_array();
  w.key("connections");
  write_connections(w, connections);
  w.key("control_connections");
  write_connections(w, control_connections);
  w.key("bindings");
  w.begin_array();
  for (const BindingInspection& b : bindings) {
    w.begin_object();
    w.key("slot");
    w.string(b.slot);
    w.key("label");
    w.string(b.label);
    w.key("targets");
    w.begin_array();
    for (const TargetInspection& t : b.targets) {
      w.begin_object();
      w.key("node_id");
      w.string(t.node_id);
      w.key("param");
      w.string(t.param);
      w.key("min");
      w.f64(t.min);
      w.key("max");
      w.f64(t.max);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("has_visual");
  w.boolean(has_visual);
  w.end_object();
  return out;
}

std::expected<SpecInspection, std::string> with_spec_inspect_spec(const SharedSpecStore& store, std::string_view spec_id) {
  return with_spec(store, spec_id, [&](const spec::KivelSpec& s) { return inspect(s, spec_id); });
}

// The lambda returns the spec by value, so the caller can change its copy without touching the
// stored one.
std::expected<spec::KivelSpec, std::string> with_spec_clone(const SharedSpecStore& store, std::string_view spec_id) {
  return with_spec(store, spec_id, [](const spec::KivelSpec& s) { return s; });
}

}  // namespace kivel::frontier_builder
