/*
 * Reads small argument types of the builder tools from JSON and describes the same types as JSON
 * schemas. For an enumeration one word array drives both sides: read_words turns a word into its
 * enumerator and the schema body lists the same words, so the two cannot drift apart. The port
 * target has no such shared source: its field table and its schema body are separate and must be
 * kept in step by hand. Values are moved in, and a failed read comes back as an error.
 */
#include "kivel/frontier_builder/value_types.hpp"

#include "kivel/frontier_builder/graph_inputs.hpp"

#include <utility>

#include "kivel/json/enum.hpp"
#include "kivel/schema/tool_input.hpp"
#include "schema_texts.hpp"

namespace kivel::frontier_builder {

namespace {

using schema::Generator;
using schema::TypeInfo;
using schema_texts::text;

// The position of the word in the array becomes the enumerator's value: the third word gives the
// enumerator with value 2. The enumerators must therefore count up from 0 in the order of the
// words, and a word added or moved in one place must be added or moved in the other.
template <class E, std::size_t N>
json::Result<E> read_words(const std::array<std::string_view, N>& words, json::Value&& v) {
  auto i = json::read_unit_enum(words, std::move(v));
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<E>(*i);
}

// A node id has a reader of its own, so this field needs a store routine where `arg` is read by
// its member type. `out` is written only after the id was read, so a failed read leaves it as it
// was.
json::Status store_node(PortTargetInput& out, json::Value&& v) {
  auto id = deserialize_node_id(std::move(v));
  if (!id) return std::unexpected(std::move(id.error()));
  out.node = *id;
  return {};
}

// The names here are the keys the reader accepts, and port_target_input_body must list the same
// ones.
constexpr json::Field<PortTargetInput> kPortTargetInputFields[] = {
    json::field_with<PortTargetInput>("node", &store_node),
    json::field<&PortTargetInput::arg>("arg"),
};

// Plain enumerations, each word's meaning in the one description: the words of these two are
// listed by many tools, and a described word per branch would repeat in every one of them.
json::Value graph_target_body(Generator&) { return schema::plain_enum_schema(kGraphTargetWords, text("GraphTarget")); }
json::Value audio_format_body(Generator&) { return schema::plain_enum_schema(kAudioFormatWords, text("AudioFormat")); }
json::Value inspect_wavetable_format_body(Generator&) { return schema::plain_enum_schema(kInspectWavetableFormatWords); }
json::Value exemplar_family_body(Generator&) {
  return schema::plain_enum_schema(kExemplarFamilyWords, text("ExemplarFamily"));
}

// Describes both fields as required. Each call of node_id_schema gives a fresh value, so the
// description added to it here does not show up where other schemas use a node id.
json::Value port_target_input_body(Generator& g) {
  json::Value body = schema::object_schema(text("PortTargetInput"), true);
  json::Value node = node_id_schema();
  schema::add_schema_description(node, text("PortTargetInput.node"));
  schema::add_required_property(body, "node", false, false, std::move(node));
  json::Value arg = value_schema<std::string>(g);
  schema::add_schema_description(arg, text("PortTargetInput.arg"));
  schema::add_required_property(body, "arg", false, false, std::move(arg));
  return body;
}

}  // namespace

// Unknown fields are refused, so a misspelled key gives an error instead of being dropped
// silently.
const json::Record<PortTargetInput> kPortTargetInputRecord{"PortTargetInput", kPortTargetInputFields,
                                                           json::UnknownFields::refuse};

json::Result<GraphTarget> read_graph_target(json::Value&& v) { return read_words<GraphTarget>(kGraphTargetWords, std::move(v)); }
json::Result<AudioFormat> read_audio_format(json::Value&& v) { return read_words<AudioFormat>(kAudioFormatWords, std::move(v)); }
json::Result<InspectWavetableFormat> read_inspect_wavetable_format(json::Value&& v) {
  return read_words<InspectWavetableFormat>(kInspectWavetableFormatWords, std::move(v));
}
json::Result<ExemplarFamily> read_exemplar_family(json::Value&& v) {
  return read_words<ExemplarFamily>(kExemplarFamilyWords, std::move(v));
}

// The schema ids are module paths, unique among every type a tool schema may hold.
const TypeInfo kGraphTargetType{"GraphTarget", "kivel_frontier_builder::tools::graph::GraphTarget",
                                TypeInfo::Kind::named, &graph_target_body};
const TypeInfo kAudioFormatType{"AudioFormat", "kivel_frontier_builder::tools::probe::AudioFormat",
                                TypeInfo::Kind::named, &audio_format_body};
const TypeInfo kInspectWavetableFormatType{"InspectWavetableFormat",
                                           "kivel_frontier_builder::tools::discovery::InspectWavetableFormat",
                                           TypeInfo::Kind::named, &inspect_wavetable_format_body};
const TypeInfo kExemplarFamilyType{"ExemplarFamily", "kivel_frontier_builder::tools::exemplars::ExemplarFamily",
                                   TypeInfo::Kind::named, &exemplar_family_body};
const TypeInfo kPortTargetInputType{"PortTargetInput", "kivel_frontier_builder::tools::graph::PortTargetInput",
                                    TypeInfo::Kind::named, &port_target_input_body};

json::Value node_id_schema() { return json::make_object({{"type", "integer"}}); }
// The type is a list here, so an explicit null passes as well as an integer.
json::Value opt_node_id_schema() { return json::make_object({{"type", json::make_array({"integer", "null"})}}); }
json::Value node_id_vec_schema() { return schema::array_schema(node_id_schema()); }
json::Value inlet_schema() { return schema::string_schema(); }
// A source is either a node id or a string, hence anyOf over the two forms.
json::Value source_schema() {
  return json::make_object({{"anyOf", json::make_array({node_id_schema(), schema::string_schema()})},
                            {"description", json::Value(text("source_schema"))}});
}

}  // namespace kivel::frontier_builder
