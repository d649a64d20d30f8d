#pragma once
// The input records of the graph and rack editing tools, the readers of the
// small values they carry and their published input schemas.
//
// Each record reads in object form (unknown members refused, listing the
// record's keys) or as an array of its fields in declared order; `target` may
// be left off the end and is then the voice graph. The field readers accept
// a few forms a plain reader would not, and complain naming the field:
//
//   node id       7, or "7" / "+7"      "`node id` must be a node id (integer)"
//   rack_id       null, or a node id    "`rack_id` must be a node id (integer)"
//   params        null, an object, or JSON text of one (or of null)
//   inlet         "audio", or any other text as a param name
//   from          "input", or a node id
//
// Node ids are 32-bit: a larger number is refused, never cut to its low bits
// (that would edit another node).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/frontier_builder/value_types.hpp"
#include "kivel/json/record.hpp"
#include "kivel/json/value.hpp"
#include "kivel/node_graph/ids.hpp"
#include "kivel/schema/generator.hpp"

namespace kivel::frontier_builder {

using node_graph::Inlet;
using node_graph::NodeId;
using node_graph::Source;

// ---- field readers ----

// A node id from JSON, or "`{label}` must be a node id (integer)". An absent
// value (null pointer) gets the complaint too.
std::expected<NodeId, std::string> parse_node_id_value(const json::Value* value, std::string_view label);
// "input", or a node id; else "`from` must be "input" or a node id (integer)".
std::expected<Source, std::string> parse_source_value(const json::Value& value);

json::Result<NodeId> deserialize_node_id(json::Value&& v);
json::Result<std::vector<NodeId>> deserialize_node_ids(json::Value&& v);
json::Result<std::optional<NodeId>> deserialize_opt_rack_id(json::Value&& v);
json::Result<std::optional<json::Object>> deserialize_params_object(json::Value&& v);
json::Result<Inlet> deserialize_inlet(json::Value&& v);
json::Result<Source> deserialize_wire_from(json::Value&& v);
json::Result<GraphTarget> deserialize_graph_target(json::Value&& v);

// ---- the records ----

struct AddNodeInput {
  std::string spec_id;
  std::string op;
  std::optional<json::Object> params;
  std::optional<NodeId> rack_id;
  GraphTarget target = GraphTarget::voice;
  friend bool operator==(const AddNodeInput&, const AddNodeInput&) = default;
};

struct ConnectInput {
  std::string spec_id;
  Source from;
  NodeId to;
  Inlet inlet;
  std::optional<double> amount;
  GraphTarget target = GraphTarget::voice;
  friend bool operator==(const ConnectInput&, const ConnectInput&) = default;
};

struct DisconnectInput {
  std::string spec_id;
  NodeId to;
  Inlet inlet;
  GraphTarget target = GraphTarget::voice;
  friend bool operator==(const DisconnectInput&, const DisconnectInput&) = default;
};

// graph_inspect / graph_validate: the graph of a stored spec that the edit tools would target.
struct GraphViewInput {
  std::string spec_id;
  GraphTarget target = GraphTarget::voice;
  friend bool operator==(const GraphViewInput&, const GraphViewInput&) = default;
};

// graph_inspect's input: a view input that can leave embedded sample data out.
struct GraphInspectInput {
  std::string spec_id;
  GraphTarget target = GraphTarget::voice;
  bool sample_data = true;
  friend bool operator==(const GraphInspectInput&, const GraphInspectInput&) = default;
};

struct NodeIdInput {
  std::string spec_id;
  NodeId node_id;
  GraphTarget target = GraphTarget::voice;
  friend bool operator==(const NodeIdInput&, const NodeIdInput&) = default;
};

struct ImportSampleInput {
  std::string spec_id;
  NodeId node_id;
  std::optional<std::string> path;
  std::optional<std::string> wav_base64;
  GraphTarget target = GraphTarget::voice;
  bool no_loop = false;
  std::optional<std::uint64_t> loop_start;
  std::optional<std::uint64_t> loop_end;
  std::optional<double> root_hz;
  friend bool operator==(const ImportSampleInput&, const ImportSampleInput&) = default;
};

struct SetEnabledInput {
  std::string spec_id;
  NodeId node_id;
  bool enabled = false;
  GraphTarget target = GraphTarget::voice;
  friend bool operator==(const SetEnabledInput&, const SetEnabledInput&) = default;
};

struct SetParamInput {
  std::string spec_id;
  NodeId node_id;
  std::string arg;
  double value = 0.0;
  GraphTarget target = GraphTarget::voice;
  friend bool operator==(const SetParamInput&, const SetParamInput&) = default;
};

struct SwapOpInput {
  std::string spec_id;
  NodeId node_id;
  std::string op;
  GraphTarget target = GraphTarget::voice;
  friend bool operator==(const SwapOpInput&, const SwapOpInput&) = default;
};

struct SetSourceInput {
  std::string spec_id;
  NodeId node_id;
  json::Value source;  // kept as given; the tool reads it
  GraphTarget target = GraphTarget::voice;
  friend bool operator==(const SetSourceInput&, const SetSourceInput&) = default;
};

struct SetModAmountInput {
  std::string spec_id;
  Source from;
  NodeId to;
  std::string param;
  double amount = 0.0;
  GraphTarget target = GraphTarget::voice;
  friend bool operator==(const SetModAmountInput&, const SetModAmountInput&) = default;
};

struct CreateRackInput {
  std::string spec_id;
  std::optional<std::string> name;
  std::vector<NodeId> nodes;
  GraphTarget target = GraphTarget::voice;
  friend bool operator==(const CreateRackInput&, const CreateRackInput&) = default;
};

struct UnwrapRackInput {
  std::string spec_id;
  NodeId rack_id;
  GraphTarget target = GraphTarget::voice;
  friend bool operator==(const UnwrapRackInput&, const UnwrapRackInput&) = default;
};

struct PublishPortInput {
  std::string spec_id;
  NodeId rack_id;
  std::string port;
  std::optional<std::string> label;
  std::vector<PortTargetInput> targets;
  GraphTarget target = GraphTarget::voice;
  friend bool operator==(const PublishPortInput&, const PublishPortInput&) = default;
};

struct UnpublishPortInput {
  std::string spec_id;
  NodeId rack_id;
  std::string port;
  GraphTarget target = GraphTarget::voice;
  friend bool operator==(const UnpublishPortInput&, const UnpublishPortInput&) = default;
};

// Both `graph_move_into_rack` and `graph_move_out_of_rack`.
struct RackMembersInput {
  std::string spec_id;
  NodeId rack_id;
  std::vector<NodeId> nodes;
  GraphTarget target = GraphTarget::voice;
  friend bool operator==(const RackMembersInput&, const RackMembersInput&) = default;
};

extern const json::Record<AddNodeInput> kAddNodeInputRecord;
extern const json::Record<ConnectInput> kConnectInputRecord;
extern const json::Record<DisconnectInput> kDisconnectInputRecord;
extern const json::Record<GraphViewInput> kGraphViewInputRecord;
extern const json::Record<GraphInspectInput> kGraphInspectInputRecord;
extern const json::Record<NodeIdInput> kNodeIdInputRecord;
extern const json::Record<ImportSampleInput> kImportSampleInputRecord;
extern const json::Record<SetEnabledInput> kSetEnabledInputRecord;
extern const json::Record<SetParamInput> kSetParamInputRecord;
extern const json::Record<SwapOpInput> kSwapOpInputRecord;
extern const json::Record<SetSourceInput> kSetSourceInputRecord;
extern const json::Record<SetModAmountInput> kSetModAmountInputRecord;
extern const json::Record<CreateRackInput> kCreateRackInputRecord;
extern const json::Record<UnwrapRackInput> kUnwrapRackInputRecord;
extern const json::Record<PublishPortInput> kPublishPortInputRecord;
extern const json::Record<UnpublishPortInput> kUnpublishPortInputRecord;
extern const json::Record<RackMembersInput> kRackMembersInputRecord;

// ---- parse entries: the record, or "{tool}: invalid input — {message}" ----
template <class T>
using ParsedInput = std::expected<T, std::string>;

ParsedInput<AddNodeInput> parse_add_node_input(json::Value arguments, std::string_view tool);
ParsedInput<ConnectInput> parse_connect_input(json::Value arguments, std::string_view tool);
ParsedInput<DisconnectInput> parse_disconnect_input(json::Value arguments, std::string_view tool);
ParsedInput<GraphViewInput> parse_graph_view_input(json::Value arguments, std::string_view tool);
ParsedInput<GraphInspectInput> parse_graph_inspect_input(json::Value arguments, std::string_view tool);
ParsedInput<NodeIdInput> parse_node_id_input(json::Value arguments, std::string_view tool);
ParsedInput<ImportSampleInput> parse_import_sample_input(json::Value arguments, std::string_view tool);
ParsedInput<SetEnabledInput> parse_set_enabled_input(json::Value arguments, std::string_view tool);
ParsedInput<SetParamInput> parse_set_param_input(json::Value arguments, std::string_view tool);
ParsedInput<SwapOpInput> parse_swap_op_input(json::Value arguments, std::string_view tool);
ParsedInput<SetSourceInput> parse_set_source_input(json::Value arguments, std::string_view tool);
ParsedInput<SetModAmountInput> parse_set_mod_amount_input(json::Value arguments, std::string_view tool);
ParsedInput<CreateRackInput> parse_create_rack_input(json::Value arguments, std::string_view tool);
ParsedInput<UnwrapRackInput> parse_unwrap_rack_input(json::Value arguments, std::string_view tool);
ParsedInput<PublishPortInput> parse_publish_port_input(json::Value arguments, std::string_view tool);
ParsedInput<UnpublishPortInput> parse_unpublish_port_input(json::Value arguments, std::string_view tool);
ParsedInput<RackMembersInput> parse_rack_members_input(json::Value arguments, std::string_view tool);

// ---- schema types (published through input_schema, input_schemas.hpp) ----
extern const schema::TypeInfo kAddNodeInputType;
extern const schema::TypeInfo kConnectInputType;
extern const schema::TypeInfo kDisconnectInputType;
extern const schema::TypeInfo kGraphViewInputType;
extern const schema::TypeInfo kGraphInspectInputType;
extern const schema::TypeInfo kNodeIdInputType;
extern const schema::TypeInfo kImportSampleInputType;
extern const schema::TypeInfo kSetEnabledInputType;
extern const schema::TypeInfo kSetParamInputType;
extern const schema::TypeInfo kSwapOpInputType;
extern const schema::TypeInfo kSetSourceInputType;
extern const schema::TypeInfo kSetModAmountInputType;
extern const schema::TypeInfo kCreateRackInputType;
extern const schema::TypeInfo kUnwrapRackInputType;
extern const schema::TypeInfo kPublishPortInputType;
extern const schema::TypeInfo kUnpublishPortInputType;
extern const schema::TypeInfo kRackMembersInputType;

}  // namespace kivel::frontier_builder
