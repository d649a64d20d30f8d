#pragma once
// The inputs of the macro, synth-configuration and faceplate tools: their records, readers
// (object and array form, unknown members refused) and schema bodies.
//
//   SetSynthConfigInput  {"spec_id": "spec_01", "mode": "mono", "voice_count": 1}
//                        ["spec_01", "poly", 6]         every member but spec_id optional
//   SetFaceplateInput    {"spec_id": ..., "title"?, "theme"?, "names"?: [NameEntry]}
//   NameEntry            {"node": "voice", "module": 2, "name": "Amp Env"}
//   BindMacroInput       {"spec_id": ..., "macros": [MacroPlan]}
//   UnbindMacroInput     {"spec_id": ..., "slots": ["macro_03"]}   names matched by the tool
//
// For the optional members null and absence read the same: none. The readers apply no ranges;
// the tools clamp.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/frontier_builder/value_schema.hpp"
#include "kivel/json/record.hpp"
#include "kivel/json/value.hpp"
#include "kivel/schema/generator.hpp"
#include "kivel/spec/macro_plan.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::frontier_builder {

struct SetSynthConfigInput {
  std::string spec_id;
  std::optional<spec::SynthMode> mode;
  std::optional<std::uint32_t> voice_count;
  std::optional<double> glide_s;
  std::optional<bool> legato;
  std::optional<spec::PhaseMode> phase_mode;
  std::optional<spec::Oversample> oversample;
  friend bool operator==(const SetSynthConfigInput&, const SetSynthConfigInput&) = default;
};

struct NameEntry {
  std::string node;
  std::uint32_t module = 0;
  std::string name;
  friend bool operator==(const NameEntry&, const NameEntry&) = default;
};

struct SetFaceplateInput {
  std::string spec_id;
  std::optional<std::string> title;
  std::optional<spec::ThemeSpec> theme;  // a missing colour reads as ""
  std::vector<NameEntry> names;          // missing or null: none
  friend bool operator==(const SetFaceplateInput&, const SetFaceplateInput&) = default;
};

struct BindMacroInput {
  std::string spec_id;
  std::vector<spec::MacroPlan> macros;
  friend bool operator==(const BindMacroInput&, const BindMacroInput&) = default;
};

struct UnbindMacroInput {
  std::string spec_id;
  std::vector<std::string> slots;
  friend bool operator==(const UnbindMacroInput&, const UnbindMacroInput&) = default;
};

extern const json::Record<SetSynthConfigInput> kSetSynthConfigInputRecord;
extern const json::Record<NameEntry> kNameEntryRecord;
extern const json::Record<SetFaceplateInput> kSetFaceplateInputRecord;
extern const json::Record<BindMacroInput> kBindMacroInputRecord;
extern const json::Record<UnbindMacroInput> kUnbindMacroInputRecord;

// "{tool}: invalid input — {reader's message}" on failure; the arguments are read from a copy.
std::expected<SetSynthConfigInput, std::string> parse_set_synth_config_input(json::Value arguments,
                                                                             std::string_view tool);
std::expected<SetFaceplateInput, std::string> parse_set_faceplate_input(json::Value arguments,
                                                                        std::string_view tool);
std::expected<BindMacroInput, std::string> parse_bind_macro_input(json::Value arguments, std::string_view tool);
std::expected<UnbindMacroInput, std::string> parse_unbind_macro_input(json::Value arguments,
                                                                      std::string_view tool);

// ---- schemas ----
extern const schema::TypeInfo kSetSynthConfigInputType;
extern const schema::TypeInfo kSetFaceplateInputType;
extern const schema::TypeInfo kNameEntryType;
extern const schema::TypeInfo kBindMacroInputType;
extern const schema::TypeInfo kUnbindMacroInputType;

template <> struct SchemaType<NameEntry> {
  static const schema::TypeInfo& info() { return kNameEntryType; }
};

// The published input schemas of set_synth_config and set_faceplate.
json::Value set_synth_config_input_schema();
json::Value set_faceplate_input_schema();

}  // namespace kivel::frontier_builder

template <>
struct kivel::json::Decoder<kivel::frontier_builder::NameEntry> {
  static kivel::json::Result<kivel::frontier_builder::NameEntry> from_value(kivel::json::Value&& v) {
    return kivel::json::read_record(kivel::frontier_builder::kNameEntryRecord, std::move(v));
  }
};
