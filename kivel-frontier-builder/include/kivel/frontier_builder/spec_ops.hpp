#pragma once
// The two routines through which tools reach a stored spec. `edit_spec` runs one edit as a
// transaction on a working copy: edit, lint, store, render, all under the store's lock, so a
// refused edit leaves the stored spec exactly as it was. `with_spec` runs a reader on a copy.
//
//   return edit_spec(store, input.spec_id, [&](spec::KivelSpec& s) -> EditResult {
//     if (!ok) return std::unexpected("refusal text");
//     return json::Value(json::Object{{"node_id", json::Value(id)}});
//   });

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/frontier_builder/spec_store.hpp"
#include "kivel/frontier_builder/tool.hpp"
#include "kivel/json/value.hpp"
#include "kivel/spec/macro_plan.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::frontier_builder {

// The output record's JSON object, or the refusal text.
using EditResult = std::expected<json::Value, std::string>;
using EditStep = std::function<EditResult(spec::KivelSpec&)>;

[[nodiscard]] ToolOutcome edit_spec(const SharedSpecStore& store, std::string_view spec_id, const EditStep& step);

// The edit steps of the macro tools: bind the plans as authored (a failed bind refuses with its
// text; no members of its own), and unbind each slot then drop its bindings (member `removed`).
[[nodiscard]] EditResult bind_macro_step(spec::KivelSpec& spec, std::span<const spec::MacroPlan> macros);
[[nodiscard]] EditResult unbind_macro_step(spec::KivelSpec& spec, std::span<const wire::HostSlot> slots);

// {"errors":[text]}.
[[nodiscard]] std::string errors_to_json_string(std::string_view text);
// The value's members (an empty object for a value of another kind) plus `diagnostics` and
// `warnings` from the lint of the spec; warnings the value already carries follow the lint's.
[[nodiscard]] json::Value attach_diagnostics(json::Value value, const spec::KivelSpec& spec);

// Runs the reader on a copy of the stored spec; the poisoned or unknown-id text otherwise.
template <class Reader>
auto with_spec(const SharedSpecStore& store, std::string_view spec_id, Reader&& reader)
    -> std::expected<decltype(reader(std::declval<const spec::KivelSpec&>())), std::string> {
  auto guard = store->lock();
  if (!guard) return std::unexpected(std::string(kStorePoisonedInternal));
  auto copy = (*guard)->get(spec_id);
  if (!copy) return std::unexpected(copy.error().message());
  return reader(static_cast<const spec::KivelSpec&>(*copy));
}

struct TargetInspection {
  std::string node_id;
  std::string param;
  double min = 0.0;
  double max = 0.0;
};
struct BindingInspection {
  std::string slot;
  std::string label;
  std::vector<TargetInspection> targets;
};
struct ConnectionInspection {
  std::string from;
  std::uint32_t from_output = 0;
  std::string to;
  std::uint32_t to_input = 0;
};
struct NodeInspection {
  std::string id;
  std::string type;
  json::Object params;
  bool has_graph = false;
};
struct SpecInspection {
  std::string spec_id;
  spec::KivelIdentity identity;
  std::vector<NodeInspection> nodes;
  std::vector<ConnectionInspection> connections;
  std::vector<ConnectionInspection> control_connections;
  std::vector<BindingInspection> bindings;
  bool has_visual = false;

  // One object, members in the declared order above.
  [[nodiscard]] std::string to_json_text() const;
};

[[nodiscard]] std::expected<SpecInspection, std::string> with_spec_inspect_spec(const SharedSpecStore& store,
                                                                               std::string_view spec_id);
[[nodiscard]] std::expected<spec::KivelSpec, std::string> with_spec_clone(const SharedSpecStore& store,
                                                                         std::string_view spec_id);

}  // namespace kivel::frontier_builder
