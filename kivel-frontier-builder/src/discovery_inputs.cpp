/*
 * Turns the JSON arguments of five discovery tools into typed input structs. For each struct a
 * constexpr table ties members to JSON keys, a Record joins that table to a type name and a rule
 * for unknown keys, and a parse function passes the record, the arguments and the calling tool's
 * name to json::parse_tool_input. A failure comes back as the error string of the std::expected. A
 * new member has to be entered in its table, or its key is refused as unknown.
 */
#include "kivel/frontier_builder/discovery_inputs.hpp"

namespace kivel::frontier_builder {
namespace {

using json::field;
using json::Field;

constexpr Field<DescribeDspOpInput> kDescribeDspOpFields[] = {
    field<&DescribeDspOpInput::op>("op"),
};
// Only name has to be given, so an object holding nothing but name is a complete input. A key
// marked optional() may be left out.
constexpr Field<InspectWavetableInput> kInspectWavetableFields[] = {
    field<&InspectWavetableInput::name>("name"),
    field<&InspectWavetableInput::frames>("frames").optional(),
    field<&InspectWavetableInput::format>("format").optional(),
};
// Both filters are optional, so an empty object is a valid input.
constexpr Field<ListExemplarsInput> kListExemplarsFields[] = {
    field<&ListExemplarsInput::query>("query").optional(),
    field<&ListExemplarsInput::family>("family").optional(),
};
constexpr Field<GetExemplarInput> kGetExemplarFields[] = {
    field<&GetExemplarInput::name>("name"),
};
// draft_name and spec_id are independent of each other here: either, both or neither may accompany
// name.
constexpr Field<OpenExemplarInput> kOpenExemplarFields[] = {
    field<&OpenExemplarInput::name>("name"),
    field<&OpenExemplarInput::draft_name>("draft_name").optional(),
    field<&OpenExemplarInput::spec_id>("spec_id").optional(),
};

}  // namespace

// Refusing unknown keys matters most beside optional ones: were they ignored, "frame" written for
// "frames" would go unnoticed.
const json::Record<DescribeDspOpInput> kDescribeDspOpInputRecord{"DescribeDspOpInput", kDescribeDspOpFields,
                                                                 json::UnknownFields::refuse};
const json::Record<InspectWavetableInput> kInspectWavetableInputRecord{"InspectWavetableInput", kInspectWavetableFields,
                                                                       json::UnknownFields::refuse};
const json::Record<ListExemplarsInput> kListExemplarsInputRecord{"ListExemplarsInput", kListExemplarsFields,
                                                                 json::UnknownFields::refuse};
const json::Record<GetExemplarInput> kGetExemplarInputRecord{"GetExemplarInput", kGetExemplarFields,
                                                             json::UnknownFields::refuse};
const json::Record<OpenExemplarInput> kOpenExemplarInputRecord{"OpenExemplarInput", kOpenExemplarFields,
                                                               json::UnknownFields::refuse};

// The arguments are taken by value and moved on, so a caller that is done with them can move them
// in.
std::expected<DescribeDspOpInput, std::string> parse_describe_dsp_op_input(json::Value arguments,
                                                                           std::string_view tool) {
  return json::parse_tool_input(kDescribeDspOpInputRecord, std::move(arguments), tool);
}
std::expected<InspectWavetableInput, std::string> parse_inspect_wavetable_input(json::Value arguments,
                                                                                std::string_view tool) {
  return json::parse_tool_input(kInspectWavetableInputRecord, std::move(arguments), tool);
}
std::expected<ListExemplarsInput, std::string> parse_list_exemplars_input(json::Value arguments,
                                                                          std::string_view tool) {
  return json::parse_tool_input(kListExemplarsInputRecord, std::move(arguments), tool);
}
std::expected<GetExemplarInput, std::string> parse_get_exemplar_input(json::Value arguments,
                                                                      std::string_view tool) {
  return json::parse_tool_input(kGetExemplarInputRecord, std::move(arguments), tool);
}
std::expected<OpenExemplarInput, std::string> parse_open_exemplar_input(json::Value arguments,
                                                                        std::string_view tool) {
  return json::parse_tool_input(kOpenExemplarInputRecord, std::move(arguments), tool);
}

}  // namespace kivel::frontier_builder
