/*
 * Reads the JSON arguments for synth configuration, faceplate edits and macro binding and
 * unbinding, and builds the schemas that announce them. The two sides are written separately: a
 * field table feeds a record, which the parse function reads with, while a body function builds
 * the schema and is reached through a `TypeInfo`. Nothing here derives one from the other, so a
 * member added, renamed or made optional has to change in both. The descriptions come from the
 * text table by key.
 */
#include "kivel/frontier_builder/config_inputs.hpp"

#include "config_texts.hpp"
#include "kivel/frontier_builder/input_schemas.hpp"
#include "kivel/frontier_builder/value_types.hpp"
#include "kivel/json/read.hpp"
#include "kivel/schema/tool_input.hpp"
#include "kivel/spec/spec_json.hpp"

namespace kivel::frontier_builder {
namespace {

using config_texts::text;
using json::field;
using json::Field;
using schema::Generator;
using schema::TypeInfo;

// Only `spec_id` is required, so a call may name just the settings it wants to change. The entry
// for `voice_count` uses the plain u32 reader and carries no range; the limits 1 to 32, like 0 to
// 5 for `glide_s`, are set in the schema body alone.
constexpr Field<SetSynthConfigInput> kSetSynthConfigFields[] = {
    field<&SetSynthConfigInput::spec_id>("spec_id"),
    field<&SetSynthConfigInput::mode, &spec::read_synth_mode>("mode").optional(),
    field<&SetSynthConfigInput::voice_count, &json::u32_from_value>("voice_count").optional(),
    field<&SetSynthConfigInput::glide_s, &json::f64_from_value>("glide_s").optional(),
    field<&SetSynthConfigInput::legato, &json::bool_from_value>("legato").optional(),
    field<&SetSynthConfigInput::phase_mode, &spec::read_phase_mode>("phase_mode").optional(),
    field<&SetSynthConfigInput::oversample, &spec::read_oversample>("oversample").optional(),
};

// No entry is optional: clearing a name takes an explicit empty `name`, not a missing one. A full
// entry looks like {"node": "voice", "module": 2, "name": "Amp Env"}.
constexpr Field<NameEntry> kNameEntryFields[] = {
    field<&NameEntry::node>("node"),
    field<&NameEntry::module>("module"),
    field<&NameEntry::name>("name"),
};

constexpr Field<SetFaceplateInput> kSetFaceplateFields[] = {
    field<&SetFaceplateInput::spec_id>("spec_id"),
    field<&SetFaceplateInput::title>("title").optional(),
    field<&SetFaceplateInput::theme, &json::read_as<spec::ThemeSpec>>("theme").optional(),
    field<&SetFaceplateInput::names>("names").optional(),
};

constexpr Field<BindMacroInput> kBindMacroFields[] = {
    field<&BindMacroInput::spec_id>("spec_id"),
    field<&BindMacroInput::macros>("macros"),
};

constexpr Field<UnbindMacroInput> kUnbindMacroFields[] = {
    field<&UnbindMacroInput::spec_id>("spec_id"),
    field<&UnbindMacroInput::slots>("slots"),
};

// A member's schema with its description, default and range set before it is entered.
json::Value described(json::Value s, std::string_view key) {
  // The key must match an entry of `kTexts` byte for byte, for example "NameEntry.node". Like the
  // two helpers below, this one takes the schema by value and returns it amended, so the calls
  // nest: describe first, then add the default, then the range.
  schema::add_schema_description(s, text(key));
  return s;
}
// Announces null as the default of a member that may be left out. It fits only schemas built on
// `std::optional`, whose form admits null.
json::Value defaulted_null(json::Value s) {
  schema::add_schema_default(s, json::Value());
  return s;
}
// Both bounds are inclusive, as JSON Schema defines these keywords, and are written as doubles
// even on an integer member such as `voice_count`.
json::Value ranged(json::Value s, double lo, double hi) {
  schema::set(s, "minimum", json::Value(lo));
  schema::set(s, "maximum", json::Value(hi));
  return s;
}

// The properties follow the order of the field table, and each optional one is built on
// `std::optional` of its member's type with a null default. `legato` goes without a description
// because the text table has no entry for it; describing it means adding the key
// "SetSynthConfigInput.legato" there first.
json::Value set_synth_config_body(Generator& g) {
  json::Value body = schema::object_schema(text("SetSynthConfigInput"), true);
  schema::add_required_property(body, "spec_id", false, false, value_schema<std::string>(g));
  schema::add_optional_property(
      body, "mode", true, false,
      defaulted_null(described(value_schema<std::optional<spec::SynthMode>>(g), "SetSynthConfigInput.mode")));
  // Read from the inside out: the schema of an optional u32 gets its description, then the null
  // default, then minimum 1.0 and maximum 32.0. The text for this key repeats the range in words,
  // so a new limit has to be changed in both places.
  schema::add_optional_property(body, "voice_count", true, false,
                                ranged(defaulted_null(described(value_schema<std::optional<std::uint32_t>>(g),
                                                                "SetSynthConfigInput.voice_count")),
                                       1.0, 32.0));
  schema::add_optional_property(
      body, "glide_s", true, false,
      ranged(defaulted_null(described(value_schema<std::optional<double>>(g), "SetSynthConfigInput.glide_s")), 0.0,
             5.0));
  schema::add_optional_property(body, "legato", true, false, defaulted_null(value_schema<std::optional<bool>>(g)));
  schema::add_optional_property(body, "phase_mode", true, false,
                                defaulted_null(described(value_schema<std::optional<spec::PhaseMode>>(g),
                                                         "SetSynthConfigInput.phase_mode")));
  schema::add_optional_property(body, "oversample", true, false,
                                defaulted_null(described(value_schema<std::optional<spec::Oversample>>(g),
                                                         "SetSynthConfigInput.oversample")));
  return body;
}

json::Value name_entry_body(Generator& g) {
  json::Value body = schema::object_schema(text("NameEntry"), true);
  schema::add_required_property(body, "node", false, false, described(value_schema<std::string>(g), "NameEntry.node"));
  schema::add_required_property(body, "module", false, false,
                                described(value_schema<std::uint32_t>(g), "NameEntry.module"));
  schema::add_required_property(body, "name", false, false, described(value_schema<std::string>(g), "NameEntry.name"));
  return body;
}

// `title` and `theme` carry a null default but no description, as the text table has no keys for
// them. `names` goes in through the list schema of `NameEntry`, so a change to `name_entry_body`
// shows up in this schema too.
json::Value set_faceplate_body(Generator& g) {
  json::Value body = schema::object_schema(text("SetFaceplateInput"), true);
  schema::add_required_property(body, "spec_id", false, false, value_schema<std::string>(g));
  schema::add_optional_property(body, "title", true, false,
                                defaulted_null(value_schema<std::optional<std::string>>(g)));
  schema::add_optional_property(body, "theme", true, false,
                                defaulted_null(value_schema<std::optional<spec::ThemeSpec>>(g)));
  // `names` is filled with an empty list when absent, yet states no default.
  schema::add_optional_property(body, "names", true, false,
                                described(value_schema<std::optional<std::vector<NameEntry>>>(g),
                                          "SetFaceplateInput.names"));
  return body;
}

// The description is passed empty here and in `unbind_macro_body` because the text table holds
// texts only for their list members, not for the records themselves. Both lists are required and
// so use the plain list schema, without null and without a default.
json::Value bind_macro_body(Generator& g) {
  json::Value body = schema::object_schema({}, true);
  schema::add_required_property(body, "spec_id", false, false, value_schema<std::string>(g));
  schema::add_required_property(body, "macros", false, false,
                                described(value_schema<std::vector<spec::MacroPlan>>(g), "BindMacroInput.macros"));
  return body;
}

json::Value unbind_macro_body(Generator& g) {
  json::Value body = schema::object_schema({}, true);
  schema::add_required_property(body, "spec_id", false, false, value_schema<std::string>(g));
  schema::add_required_property(body, "slots", false, false,
                                described(value_schema<std::vector<std::string>>(g), "UnbindMacroInput.slots"));
  return body;
}

}  // namespace

// Refusing unknown fields, as the other records here do too, turns a misspelled key into an error:
// `glide` in place of `glide_s` is rejected rather than dropped, which would leave the caller
// believing the setting was applied.
const json::Record<SetSynthConfigInput> kSetSynthConfigInputRecord{"SetSynthConfigInput", kSetSynthConfigFields,
                                                                   json::UnknownFields::refuse};
// This record has no parse function of its own, since a name entry is read as an element of the
// faceplate input's `names` list and not as a tool's whole arguments.
const json::Record<NameEntry> kNameEntryRecord{"NameEntry", kNameEntryFields, json::UnknownFields::refuse};
const json::Record<SetFaceplateInput> kSetFaceplateInputRecord{"SetFaceplateInput", kSetFaceplateFields,
                                                               json::UnknownFields::refuse};
const json::Record<BindMacroInput> kBindMacroInputRecord{"BindMacroInput", kBindMacroFields,
                                                         json::UnknownFields::refuse};
const json::Record<UnbindMacroInput> kUnbindMacroInputRecord{"UnbindMacroInput", kUnbindMacroFields,
                                                             json::UnknownFields::refuse};

// `arguments` is taken by value and consumed by the reader, so a caller that passes an lvalue
// keeps its own value intact. `tool` serves the refusal text, which starts with it, as in
// "set_synth_config: invalid input — missing field `spec_id`". The three parse functions below
// work the same way.
std::expected<SetSynthConfigInput, std::string> parse_set_synth_config_input(json::Value arguments,
                                                                             std::string_view tool) {
  return json::parse_tool_input(kSetSynthConfigInputRecord, std::move(arguments), tool);
}
std::expected<SetFaceplateInput, std::string> parse_set_faceplate_input(json::Value arguments,
                                                                        std::string_view tool) {
  return json::parse_tool_input(kSetFaceplateInputRecord, std::move(arguments), tool);
}
std::expected<BindMacroInput, std::string> parse_bind_macro_input(json::Value arguments, std::string_view tool) {
  return json::parse_tool_input(kBindMacroInputRecord, std::move(arguments), tool);
}
std::expected<UnbindMacroInput, std::string> parse_unbind_macro_input(json::Value arguments,
                                                                      std::string_view tool) {
  return json::parse_tool_input(kUnbindMacroInputRecord, std::move(arguments), tool);
}

// The body is stored as a function pointer, so the texts are looked up when a schema is generated
// and not while this constant is being initialised.
const TypeInfo kSetSynthConfigInputType{"SetSynthConfigInput",
                                        "kivel_frontier_builder::tools::synth_config::SetSynthConfigInput",
                                        TypeInfo::Kind::named, &set_synth_config_body};
const TypeInfo kSetFaceplateInputType{"SetFaceplateInput", "kivel_frontier_builder::tools::faceplate::SetFaceplateInput",
                                      TypeInfo::Kind::named, &set_faceplate_body};
// The path is the id that tells this type apart during generation, and types built on it wrap it:
// an optional list of entries has the id
// "Option<Array<kivel_frontier_builder::tools::faceplate::NameEntry>>". It therefore has to stay
// unique among the types.
const TypeInfo kNameEntryType{"NameEntry", "kivel_frontier_builder::tools::faceplate::NameEntry",
                              TypeInfo::Kind::named, &name_entry_body};
const TypeInfo kBindMacroInputType{"BindMacroInput", "kivel_frontier_builder::tools::macro_bind::BindMacroInput",
                                   TypeInfo::Kind::named, &bind_macro_body};
const TypeInfo kUnbindMacroInputType{"UnbindMacroInput",
                                     "kivel_frontier_builder::tools::unbind_macro::UnbindMacroInput",
                                     TypeInfo::Kind::named, &unbind_macro_body};

json::Value set_synth_config_input_schema() { return input_schema(kSetSynthConfigInputType); }
json::Value set_faceplate_input_schema() { return input_schema(kSetFaceplateInputType); }

}  // namespace kivel::frontier_builder
