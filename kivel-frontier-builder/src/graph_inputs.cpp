/*
 * Reads the JSON arguments of the graph tools into typed structs and publishes JSON schemas for
 * the same arguments. On the reading side a parse function hands its record to
 * json::parse_tool_input, the record points at a field table, and the table names a reader for
 * each key that needs more than the default. On the schema side a TypeInfo points at a body
 * function, which fills a Body property by property with texts looked up by record and member
 * name. The two sides are written out separately, so a change to a member has to be made in the
 * field table, the body function and the text key together.
 */
#include "kivel/frontier_builder/graph_inputs.hpp"

#include <limits>
#include <utility>

#include "graph_input_texts.hpp"
#include "kivel/frontier_builder/value_schema.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/schema/tool_input.hpp"

namespace kivel::frontier_builder {

namespace {

using json::field;
using json::Field;
using json::Result;
using json::Value;

// The one answer of deserialize_params_object to every bad value, whether it has the wrong type,
// is a string that does not parse, or is a string that encodes something like an array.
constexpr std::string_view kParamsComplaint = "`params` must be an object (or a JSON string encoding one)";
constexpr std::string_view kInletComplaint = "`inlet` must be \"audio\" or a param name (e.g. \"cutoff_hz\")";
constexpr std::string_view kFromComplaint = "`from` must be \"input\" or a node id (integer)";

// The label is set between backquotes at the head of the message, so the label rack_id yields a
// sentence that starts with the quoted rack_id and goes on "must be a node id (integer)".
std::string node_id_complaint(std::string_view label) {
  std::string s = "`";
  s.append(label).append("` must be a node id (integer)");
  return s;
}

// Decimal digits after at most one "+"; none above the 32-bit range.
std::optional<std::uint32_t> digits_id(std::string_view text) {
  // Only one sign is removed: "+7" gives 7, while "++7" still has a "+" in front of the digits and
  // fails in the loop.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Catches both the empty string and a lone "+", which would otherwise skip the loop and come out
  // as id 0.
  if (text.empty()) return std::nullopt;
  // The sum is 64 bits wide and is checked after each digit. Before a multiplication it is
  // therefore at most 4294967295, so times ten plus nine still fits, and a text of any length
  // cannot wrap around.
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // "4294967295" passes and "4294967296" is refused at its last digit. Leading zeros do not
    // count towards the limit, so "007" gives 7.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// The single rule for what counts as a node id, used by the id readers and by parse_source_value.
// It takes an unsigned integer or a string of digits, so 12 and "12" name the same node; null,
// "-1" and " 12" give nullopt. Whether such a node exists in the graph is not looked at.
std::optional<NodeId> node_id_of(const Value& v) {
  if (const std::uint64_t* u = v.if_uint()) {
    // The range is tested before the cast, because narrowing 4294967296 to 32 bits would silently
    // turn it into node 0.
    if (*u > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return NodeId{static_cast<std::uint32_t>(*u)};
  }
  if (const std::string* s = v.if_string()) {
    if (auto id = digits_id(*s)) return NodeId{*id};
  }
  return std::nullopt;
}

// Adds an error message to node_id_of. The label affects only that message, not which values are
// accepted.
Result<NodeId> labelled_node_id(const Value& v, std::string_view label) {
  if (auto id = node_id_of(v)) return *id;
  return json::fail(node_id_complaint(label));
}

// Reads each list element through the record of PortTargetInput, so the elements follow that
// record's own field rules. Having a named function lets the field table refer to it by address.
Result<std::vector<PortTargetInput>> read_port_targets(Value&& v) {
  return json::list_of<&json::record_reader<kPortTargetInputRecord>>(std::move(v));
}

// These two wrappers give the JSON layer's option readers the form the field tables use: one
// Value&& in, a Result of the member's type out.
Result<std::optional<std::string>> read_opt_string(Value&& v) { return json::option_string_from_value(std::move(v)); }
Result<std::optional<double>> read_opt_f64(Value&& v) { return json::option_f64_from_value(v); }

// ---- record tables, fields in declared order ----

constexpr Field<AddNodeInput> kAddNodeFields[] = {
    field<&AddNodeInput::spec_id>("spec_id"),
    field<&AddNodeInput::op>("op"),
    field<&AddNodeInput::params, &deserialize_params_object>("params").defaulted(),
    field<&AddNodeInput::rack_id, &deserialize_opt_rack_id>("rack_id").defaulted(),
    field<&AddNodeInput::target, &deserialize_graph_target>("target").defaulted(),
};
// The two ends of a wire are read differently. from goes through deserialize_wire_from and may be
// "input" or a node id, while to goes through deserialize_node_id and has to be a node id.
constexpr Field<ConnectInput> kConnectFields[] = {
    field<&ConnectInput::spec_id>("spec_id"),
    field<&ConnectInput::from, &deserialize_wire_from>("from"),
    field<&ConnectInput::to, &deserialize_node_id>("to"),
    field<&ConnectInput::inlet, &deserialize_inlet>("inlet"),
    field<&ConnectInput::amount, &read_opt_f64>("amount").optional(),
    field<&ConnectInput::target, &deserialize_graph_target>("target").defaulted(),
};
// There is no from key, and since unknown keys are refused, copying the whole argument object of a
// connect call fails. The input names only the receiving node and inlet.
constexpr Field<DisconnectInput> kDisconnectFields[] = {
    field<&DisconnectInput::spec_id>("spec_id"),
    field<&DisconnectInput::to, &deserialize_node_id>("to"),
    field<&DisconnectInput::inlet, &deserialize_inlet>("inlet"),
    field<&DisconnectInput::target, &deserialize_graph_target>("target").defaulted(),
};
constexpr Field<GraphViewInput> kGraphViewFields[] = {
    field<&GraphViewInput::spec_id>("spec_id"),
    field<&GraphViewInput::target, &deserialize_graph_target>("target").defaulted(),
};
// graph_inspect_body publishes true as the default of sample_data, so the struct's own value for
// an absent key has to stay the same as that.
constexpr Field<GraphInspectInput> kGraphInspectFields[] = {
    field<&GraphInspectInput::spec_id>("spec_id"),
    field<&GraphInspectInput::target, &deserialize_graph_target>("target").defaulted(),
    field<&GraphInspectInput::sample_data>("sample_data").defaulted(),
};
constexpr Field<NodeIdInput> kNodeIdFields[] = {
    field<&NodeIdInput::spec_id>("spec_id"),
    field<&NodeIdInput::node_id, &deserialize_node_id>("node_id"),
    field<&NodeIdInput::target, &deserialize_graph_target>("target").defaulted(),
};
// path and wav_base64 are each optional, so an input with both or with neither gets through this
// table. The same goes for loop_start and loop_end, whose order is not compared here either. The
// code that uses the struct has to settle these cases.
constexpr Field<ImportSampleInput> kImportSampleFields[] = {
    field<&ImportSampleInput::spec_id>("spec_id"),
    field<&ImportSampleInput::node_id, &deserialize_node_id>("node_id"),
    field<&ImportSampleInput::path, &read_opt_string>("path").optional(),
    field<&ImportSampleInput::wav_base64, &read_opt_string>("wav_base64").optional(),
    field<&ImportSampleInput::target, &deserialize_graph_target>("target").defaulted(),
    field<&ImportSampleInput::no_loop>("no_loop").defaulted(),
    field<&ImportSampleInput::loop_start>("loop_start").optional(),
    field<&ImportSampleInput::loop_end>("loop_end").optional(),
    field<&ImportSampleInput::root_hz, &read_opt_f64>("root_hz").optional(),
};
// enabled has no default, so the caller has to state the wanted state and cannot use the call as a
// toggle.
constexpr Field<SetEnabledInput> kSetEnabledFields[] = {
    field<&SetEnabledInput::spec_id>("spec_id"),
    field<&SetEnabledInput::node_id, &deserialize_node_id>("node_id"),
    field<&SetEnabledInput::enabled>("enabled"),
    field<&SetEnabledInput::target, &deserialize_graph_target>("target").defaulted(),
};
constexpr Field<SetParamInput> kSetParamFields[] = {
    field<&SetParamInput::spec_id>("spec_id"),
    field<&SetParamInput::node_id, &deserialize_node_id>("node_id"),
    field<&SetParamInput::arg>("arg"),
    field<&SetParamInput::value>("value"),
    field<&SetParamInput::target, &deserialize_graph_target>("target").defaulted(),
};
constexpr Field<SwapOpInput> kSwapOpFields[] = {
    field<&SwapOpInput::spec_id>("spec_id"),
    field<&SwapOpInput::node_id, &deserialize_node_id>("node_id"),
    field<&SwapOpInput::op>("op"),
    field<&SwapOpInput::target, &deserialize_graph_target>("target").defaulted(),
};
constexpr Field<SetSourceInput> kSetSourceFields[] = {
    field<&SetSourceInput::spec_id>("spec_id"),
    field<&SetSourceInput::node_id, &deserialize_node_id>("node_id"),
    field<&SetSourceInput::source>("source"),
    field<&SetSourceInput::target, &deserialize_graph_target>("target").defaulted(),
};
// Unlike the inlet key of the connect table, param is read without deserialize_inlet, so the
// special meaning of "audio" is not applied here.
constexpr Field<SetModAmountInput> kSetModAmountFields[] = {
    field<&SetModAmountInput::spec_id>("spec_id"),
    field<&SetModAmountInput::from, &deserialize_wire_from>("from"),
    field<&SetModAmountInput::to, &deserialize_node_id>("to"),
    field<&SetModAmountInput::param>("param"),
    field<&SetModAmountInput::amount>("amount"),
    field<&SetModAmountInput::target, &deserialize_graph_target>("target").defaulted(),
};
// An absent name is accepted, but nodes has to be present, and each of its entries must pass
// deserialize_node_id.
constexpr Field<CreateRackInput> kCreateRackFields[] = {
    field<&CreateRackInput::spec_id>("spec_id"),
    field<&CreateRackInput::name, &read_opt_string>("name").optional(),
    field<&CreateRackInput::nodes, &deserialize_node_ids>("nodes"),
    field<&CreateRackInput::target, &deserialize_graph_target>("target").defaulted(),
};
// A rack is addressed by a NodeId as well. Here the id is needed, so deserialize_node_id reads it
// and refuses null; in the add-node table the same key uses deserialize_opt_rack_id, which accepts
// null as no rack.
constexpr Field<UnwrapRackInput> kUnwrapRackFields[] = {
    field<&UnwrapRackInput::spec_id>("spec_id"),
    field<&UnwrapRackInput::rack_id, &deserialize_node_id>("rack_id"),
    field<&UnwrapRackInput::target, &deserialize_graph_target>("target").defaulted(),
};
// Only label may be left out. port is the name being published, and targets goes through
// read_port_targets, so one bad target is an error of the whole call.
constexpr Field<PublishPortInput> kPublishPortFields[] = {
    field<&PublishPortInput::spec_id>("spec_id"),
    field<&PublishPortInput::rack_id, &deserialize_node_id>("rack_id"),
    field<&PublishPortInput::port>("port"),
    field<&PublishPortInput::label, &read_opt_string>("label").optional(),
    field<&PublishPortInput::targets, &read_port_targets>("targets"),
    field<&PublishPortInput::target, &deserialize_graph_target>("target").defaulted(),
};
constexpr Field<UnpublishPortInput> kUnpublishPortFields[] = {
    field<&UnpublishPortInput::spec_id>("spec_id"),
    field<&UnpublishPortInput::rack_id, &deserialize_node_id>("rack_id"),
    field<&UnpublishPortInput::port>("port"),
    field<&UnpublishPortInput::target, &deserialize_graph_target>("target").defaulted(),
};
constexpr Field<RackMembersInput> kRackMembersFields[] = {
    field<&RackMembersInput::spec_id>("spec_id"),
    field<&RackMembersInput::rack_id, &deserialize_node_id>("rack_id"),
    field<&RackMembersInput::nodes, &deserialize_node_ids>("nodes"),
    field<&RackMembersInput::target, &deserialize_graph_target>("target").defaulted(),
};

// ---- schema bodies ----

using graph_input_texts::text;
using schema::Generator;
using schema::TypeInfo;

// One object schema filled property by property, each documented under
// "{Record}.{name}" where the documentation has a text.
class Body {
public:
  // record is kept as a view, so the characters behind it must outlive the Body; the callers here
  // pass string literals. The same name looks up the text of the object as a whole and later
  // prefixes the member keys.
  explicit Body(std::string_view record) : record_(record), body_(schema::object_schema(text(record), true)) {}

  // A member the reader needs.
  Body& required(std::string_view name, Value s) {
    // The description has to be written before the schema is moved into the body, since s is
    // empty-handed afterwards. The order of calls on a Body follows the order of the matching
    // field table.
    describe(name, s);
    schema::add_required_property(body_, name, false, false, std::move(s));
    return *this;
  }
  // A member the reader fills in when absent; `def` is the stated default, if any.
  Body& optional(std::string_view name, Value s, std::optional<Value> def = std::nullopt) {
    // An engaged def and a missing one are different things: a null Value is a stated default of
    // null, while nullopt states none. With the literal true for sample_data the schema gets a
    // default of true; for target, which passes no def, it gets no default.
    describe(name, s);
    const bool nullable = def.has_value();
    if (def) schema::add_schema_default(s, std::move(*def));
    // A stated default selects add_optional_property. Without one the member goes through
    // add_required_property with its first flag true, where required() passes false, so the three
    // kinds of member stay distinct.
    if (nullable) {
      schema::add_optional_property(body_, name, true, false, std::move(s));
    } else {
      schema::add_required_property(body_, name, true, false, std::move(s));
    }
    return *this;
  }
  // Moves the finished schema out, so it has to be the last call in the chain. It returns by value
  // because the Body is usually a temporary that dies at the end of the statement.
  Value done() { return std::move(body_); }

private:
  // Builds keys such as "AddNodeInput.op" and writes the text found into s. assign replaces the
  // previous key, so one buffer serves all members. Renaming a member here without renaming its
  // text key loses the description.
  void describe(std::string_view name, Value& s) {
    key_.assign(record_).append(".").append(name);
    schema::add_schema_description(s, text(key_));
  }
  std::string_view record_;
  std::string key_;
  Value body_;
};

Value string_of(Generator& g) { return value_schema<std::string>(g); }
Value target_of(Generator& g) { return value_schema<GraphTarget>(g); }
// A default-constructed Value is JSON null. Passed to Body::optional it becomes an engaged
// optional, so the schema states null as its default instead of stating none.
Value null_default() { return Value(); }

// null is published as the default of params and rack_id because their readers turn null into an
// empty optional, so sending null is an accepted way of leaving them out.
Value add_node_body(Generator& g) {
  return Body("AddNodeInput")
      .required("spec_id", string_of(g))
      .required("op", string_of(g))
      .optional("params", value_schema<std::optional<json::Object>>(g), null_default())
      .optional("rack_id", opt_node_id_schema(), null_default())
      .optional("target", target_of(g))
      .done();
}
// from, to and inlet take purpose-made schemas, matching the purpose-made readers in the connect
// table. A change to what such a reader accepts has to be carried over to its schema.
Value connect_body(Generator& g) {
  return Body("ConnectInput")
      .required("spec_id", string_of(g))
      .required("from", source_schema())
      .required("to", node_id_schema())
      .required("inlet", inlet_schema())
      .optional("amount", value_schema<std::optional<double>>(g), null_default())
      .optional("target", target_of(g))
      .done();
}
Value disconnect_body(Generator& g) {
  return Body("DisconnectInput")
      .required("spec_id", string_of(g))
      .required("to", node_id_schema())
      .required("inlet", inlet_schema())
      .optional("target", target_of(g))
      .done();
}
Value graph_view_body(Generator& g) {
  return Body("GraphViewInput").required("spec_id", string_of(g)).optional("target", target_of(g)).done();
}
// The Value(true) is only what the schema tells the client; the reader takes its default from
// elsewhere than this function.
Value graph_inspect_body(Generator& g) {
  return Body("GraphInspectInput")
      .required("spec_id", string_of(g))
      .optional("target", target_of(g))
      .optional("sample_data", value_schema<bool>(g), Value(true))
      .done();
}
Value node_id_body(Generator& g) {
  return Body("NodeIdInput")
      .required("spec_id", string_of(g))
      .required("node_id", node_id_schema())
      .optional("target", target_of(g))
      .done();
}
// Two kinds of default stand side by side: no_loop states the real value false, while the path,
// data, loop and root members state null, meaning that nothing was given.
Value import_sample_body(Generator& g) {
  return Body("ImportSampleInput")
      .required("spec_id", string_of(g))
      .required("node_id", node_id_schema())
      .optional("path", value_schema<std::optional<std::string>>(g), null_default())
      .optional("wav_base64", value_schema<std::optional<std::string>>(g), null_default())
      .optional("target", target_of(g))
      .optional("no_loop", value_schema<bool>(g), Value(false))
      .optional("loop_start", value_schema<std::optional<std::uint64_t>>(g), null_default())
      .optional("loop_end", value_schema<std::optional<std::uint64_t>>(g), null_default())
      .optional("root_hz", value_schema<std::optional<double>>(g), null_default())
      .done();
}
Value set_enabled_body(Generator& g) {
  return Body("SetEnabledInput")
      .required("spec_id", string_of(g))
      .required("node_id", node_id_schema())
      .required("enabled", value_schema<bool>(g))
      .optional("target", target_of(g))
      .done();
}
Value set_param_body(Generator& g) {
  return Body("SetParamInput")
      .required("spec_id", string_of(g))
      .required("node_id", node_id_schema())
      .required("arg", string_of(g))
      .required("value", value_schema<double>(g))
      .optional("target", target_of(g))
      .done();
}
Value swap_op_body(Generator& g) {
  return Body("SwapOpInput")
      .required("spec_id", string_of(g))
      .required("node_id", node_id_schema())
      .required("op", string_of(g))
      .optional("target", target_of(g))
      .done();
}
// In JSON Schema an empty object accepts any value. The schema therefore does not restrict source,
// and its description is the only place that can tell a client which forms to send.
Value set_source_body(Generator& g) {
  return Body("SetSourceInput")
      .required("spec_id", string_of(g))
      .required("node_id", node_id_schema())
      .required("source", Value(json::Object{}))
      .optional("target", target_of(g))
      .done();
}
Value set_mod_amount_body(Generator& g) {
  return Body("SetModAmountInput")
      .required("spec_id", string_of(g))
      .required("from", source_schema())
      .required("to", node_id_schema())
      .required("param", string_of(g))
      .required("amount", value_schema<double>(g))
      .optional("target", target_of(g))
      .done();
}
// name stands before nodes although it is optional, because the chain keeps the order of the field
// table.
Value create_rack_body(Generator& g) {
  return Body("CreateRackInput")
      .required("spec_id", string_of(g))
      .optional("name", value_schema<std::optional<std::string>>(g), null_default())
      .required("nodes", node_id_vec_schema())
      .optional("target", target_of(g))
      .done();
}
Value unwrap_rack_body(Generator& g) {
  return Body("UnwrapRackInput")
      .required("spec_id", string_of(g))
      .required("rack_id", node_id_schema())
      .optional("target", target_of(g))
      .done();
}
// The schema of targets is produced through the generator from the vector type, whereas the ids
// use the fixed node_id_schema, which needs no generator.
Value publish_port_body(Generator& g) {
  return Body("PublishPortInput")
      .required("spec_id", string_of(g))
      .required("rack_id", node_id_schema())
      .required("port", string_of(g))
      .optional("label", value_schema<std::optional<std::string>>(g), null_default())
      .required("targets", value_schema<std::vector<PortTargetInput>>(g))
      .optional("target", target_of(g))
      .done();
}
Value unpublish_port_body(Generator& g) {
  return Body("UnpublishPortInput")
      .required("spec_id", string_of(g))
      .required("rack_id", node_id_schema())
      .required("port", string_of(g))
      .optional("target", target_of(g))
      .done();
}
// Uses the same list schema for nodes as create_rack_body, just as both tables share
// deserialize_node_ids.
Value rack_members_body(Generator& g) {
  return Body("RackMembersInput")
      .required("spec_id", string_of(g))
      .required("rack_id", node_id_schema())
      .required("nodes", node_id_vec_schema())
      .optional("target", target_of(g))
      .done();
}

}  // namespace

// ---- field readers ----

std::expected<NodeId, std::string> parse_node_id_value(const json::Value* value, std::string_view label) {
  // A null pointer stands for a value that was not given. It gets the same message as a value of
  // the wrong kind, so the caller need not check for presence first.
  if (value != nullptr) {
    if (auto id = node_id_of(*value)) return *id;
  }
  return std::unexpected(node_id_complaint(label));
}

// Accepts exactly "input" or anything node_id_of takes: "input" gives the graph input, 12 and "12"
// give node 12, and "Input" is refused because the comparison is case-sensitive.
std::expected<Source, std::string> parse_source_value(const json::Value& value) {
  if (const std::string* s = value.if_string(); s != nullptr && *s == "input") return Source::graph_input();
  if (auto id = node_id_of(value)) return Source::from(*id);
  return std::unexpected(std::string(kFromComplaint));
}

// A field reader receives the value without its key, so the label is a fixed phrase shared by
// every key that uses this reader.
Result<NodeId> deserialize_node_id(Value&& v) { return labelled_node_id(v, "node id"); }

// Each element follows the same rule as a single id, so [3, "4"] reads as nodes 3 and 4.
Result<std::vector<NodeId>> deserialize_node_ids(Value&& v) {
  return json::list_of<&deserialize_node_id>(std::move(v));
}

// The result has two layers: null is a success holding an empty optional, 7 is a success holding
// node 7, and "x" is an error. A bad id is thus never mistaken for no rack.
Result<std::optional<NodeId>> deserialize_opt_rack_id(Value&& v) {
  if (v.is_null()) return std::optional<NodeId>{};
  auto id = labelled_node_id(v, "rack_id");
  // The error has to be wrapped anew because the id reader's Result holds a NodeId and this one
  // holds an optional NodeId.
  if (!id) return std::unexpected(std::move(id.error()));
  return std::optional<NodeId>(*id);
}

// Takes an object, null, or a string encoding either of them, so {"gain": 1} sent directly or as
// text gives the same result. Text is decoded once only: a string that encodes another string is
// refused, since after parsing just null and object are looked for.
Result<std::optional<json::Object>> deserialize_params_object(Value&& v) {
  if (v.is_null()) return std::optional<json::Object>{};
  if (json::Object* o = v.if_object()) return std::optional<json::Object>(std::move(*o));
  if (const std::string* s = v.if_string()) {
    // The JSON layer's own bound on nesting holds for the text inside too.
    auto parsed = json::parse(*s);
    // A parse error is dropped here and falls through to the common complaint, as does text that
    // is valid JSON of another type, such as "[1]".
    if (parsed) {
      if (parsed->is_null()) return std::optional<json::Object>{};
      if (json::Object* o = parsed->if_object()) return std::optional<json::Object>(std::move(*o));
    }
  }
  return json::fail(std::string(kParamsComplaint));
}

// Any string other than "audio" becomes a named inlet, even a misspelt one, because this reader
// does not know the node. Whether the node has such a param must be checked where the graph is at
// hand.
Result<Inlet> deserialize_inlet(Value&& v) {
  std::string* s = v.if_string();
  if (s == nullptr) return json::fail(std::string(kInletComplaint));
  // "audio" is matched first, so a param of that name cannot be reached through this reader.
  if (*s == "audio") return Inlet::audio();
  return Inlet::named(std::move(*s));
}

// Carries the plain string error of parse_source_value over into the JSON layer's error type, so
// that the same rule can serve as a field reader.
Result<Source> deserialize_wire_from(Value&& v) {
  auto s = parse_source_value(v);
  if (!s) return json::fail(std::move(s.error()));
  return *s;
}

Result<GraphTarget> deserialize_graph_target(Value&& v) { return read_graph_target(std::move(v)); }

// ---- records ----

constexpr auto kRefuse = json::UnknownFields::refuse;
// With unknown keys refused, a misspelt optional key such as "amout" in a connect call is an error
// instead of a wire made without its amount. The name given to each record is also the one used by
// its Body and its schema type.
const json::Record<AddNodeInput> kAddNodeInputRecord{"AddNodeInput", kAddNodeFields, kRefuse};
const json::Record<ConnectInput> kConnectInputRecord{"ConnectInput", kConnectFields, kRefuse};
const json::Record<DisconnectInput> kDisconnectInputRecord{"DisconnectInput", kDisconnectFields, kRefuse};
const json::Record<GraphViewInput> kGraphViewInputRecord{"GraphViewInput", kGraphViewFields, kRefuse};
const json::Record<GraphInspectInput> kGraphInspectInputRecord{"GraphInspectInput", kGraphInspectFields, kRefuse};
const json::Record<NodeIdInput> kNodeIdInputRecord{"NodeIdInput", kNodeIdFields, kRefuse};
const json::Record<ImportSampleInput> kImportSampleInputRecord{"ImportSampleInput", kImportSampleFields, kRefuse};
const json::Record<SetEnabledInput> kSetEnabledInputRecord{"SetEnabledInput", kSetEnabledFields, kRefuse};
const json::Record<SetParamInput> kSetParamInputRecord{"SetParamInput", kSetParamFields, kRefuse};
const json::Record<SwapOpInput> kSwapOpInputRecord{"SwapOpInput", kSwapOpFields, kRefuse};
const json::Record<SetSourceInput> kSetSourceInputRecord{"SetSourceInput", kSetSourceFields, kRefuse};
const json::Record<SetModAmountInput> kSetModAmountInputRecord{"SetModAmountInput", kSetModAmountFields, kRefuse};
const json::Record<CreateRackInput> kCreateRackInputRecord{"CreateRackInput", kCreateRackFields, kRefuse};
const json::Record<UnwrapRackInput> kUnwrapRackInputRecord{"UnwrapRackInput", kUnwrapRackFields, kRefuse};
const json::Record<PublishPortInput> kPublishPortInputRecord{"PublishPortInput", kPublishPortFields, kRefuse};
const json::Record<UnpublishPortInput> kUnpublishPortInputRecord{"UnpublishPortInput", kUnpublishPortFields, kRefuse};
const json::Record<RackMembersInput> kRackMembersInputRecord{"RackMembersInput", kRackMembersFields, kRefuse};

// Record sets the type of the result and table the fields that are read, so the two have to belong
// together. The macro is undefined right after its last use.
#define KIVEL_PARSE_ENTRY(fn, Record, table)                                        \
  ParsedInput<Record> fn(json::Value arguments, std::string_view tool) {            \
    return json::parse_tool_input(table, std::move(arguments), tool);               \
  }
KIVEL_PARSE_ENTRY(parse_add_node_input, AddNodeInput, kAddNodeInputRecord)
KIVEL_PARSE_ENTRY(parse_connect_input, ConnectInput, kConnectInputRecord)
KIVEL_PARSE_ENTRY(parse_disconnect_input, DisconnectInput, kDisconnectInputRecord)
KIVEL_PARSE_ENTRY(parse_graph_view_input, GraphViewInput, kGraphViewInputRecord)
KIVEL_PARSE_ENTRY(parse_graph_inspect_input, GraphInspectInput, kGraphInspectInputRecord)
KIVEL_PARSE_ENTRY(parse_node_id_input, NodeIdInput, kNodeIdInputRecord)
KIVEL_PARSE_ENTRY(parse_import_sample_input, ImportSampleInput, kImportSampleInputRecord)
KIVEL_PARSE_ENTRY(parse_set_enabled_input, SetEnabledInput, kSetEnabledInputRecord)
KIVEL_PARSE_ENTRY(parse_set_param_input, SetParamInput, kSetParamInputRecord)
KIVEL_PARSE_ENTRY(parse_swap_op_input, SwapOpInput, kSwapOpInputRecord)
KIVEL_PARSE_ENTRY(parse_set_source_input, SetSourceInput, kSetSourceInputRecord)
KIVEL_PARSE_ENTRY(parse_set_mod_amount_input, SetModAmountInput, kSetModAmountInputRecord)
KIVEL_PARSE_ENTRY(parse_create_rack_input, CreateRackInput, kCreateRackInputRecord)
KIVEL_PARSE_ENTRY(parse_unwrap_rack_input, UnwrapRackInput, kUnwrapRackInputRecord)
KIVEL_PARSE_ENTRY(parse_publish_port_input, PublishPortInput, kPublishPortInputRecord)
KIVEL_PARSE_ENTRY(parse_unpublish_port_input, UnpublishPortInput, kUnpublishPortInputRecord)
KIVEL_PARSE_ENTRY(parse_rack_members_input, RackMembersInput, kRackMembersInputRecord)
#undef KIVEL_PARSE_ENTRY

// ---- schema types: the ids are module paths, unique among every published type ----

#define KIVEL_INPUT_TYPE(var, Name, body) \
  const TypeInfo var{Name, "kivel_frontier_builder::tools::graph::" Name, TypeInfo::Kind::named, &body};
KIVEL_INPUT_TYPE(kAddNodeInputType, "AddNodeInput", add_node_body)
KIVEL_INPUT_TYPE(kConnectInputType, "ConnectInput", connect_body)
KIVEL_INPUT_TYPE(kDisconnectInputType, "DisconnectInput", disconnect_body)
KIVEL_INPUT_TYPE(kGraphViewInputType, "GraphViewInput", graph_view_body)
KIVEL_INPUT_TYPE(kGraphInspectInputType, "GraphInspectInput", graph_inspect_body)
KIVEL_INPUT_TYPE(kNodeIdInputType, "NodeIdInput", node_id_body)
KIVEL_INPUT_TYPE(kImportSampleInputType, "ImportSampleInput", import_sample_body)
KIVEL_INPUT_TYPE(kSetEnabledInputType, "SetEnabledInput", set_enabled_body)
KIVEL_INPUT_TYPE(kSetParamInputType, "SetParamInput", set_param_body)
KIVEL_INPUT_TYPE(kSwapOpInputType, "SwapOpInput", swap_op_body)
KIVEL_INPUT_TYPE(kSetSourceInputType, "SetSourceInput", set_source_body)
KIVEL_INPUT_TYPE(kSetModAmountInputType, "SetModAmountInput", set_mod_amount_body)
KIVEL_INPUT_TYPE(kCreateRackInputType, "CreateRackInput", create_rack_body)
KIVEL_INPUT_TYPE(kUnwrapRackInputType, "UnwrapRackInput", unwrap_rack_body)
KIVEL_INPUT_TYPE(kPublishPortInputType, "PublishPortInput", publish_port_body)
KIVEL_INPUT_TYPE(kUnpublishPortInputType, "UnpublishPortInput", unpublish_port_body)
KIVEL_INPUT_TYPE(kRackMembersInputType, "RackMembersInput", rack_members_body)
#undef KIVEL_INPUT_TYPE

}  // namespace kivel::frontier_builder
