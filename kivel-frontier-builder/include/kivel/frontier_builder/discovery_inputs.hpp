#pragma once
// The inputs of the discovery tools (one op, one factory wavetable) and of the exemplar tools
// (list, show, open). Every record refuses unknown keys and reads as an object or as an array of
// its fields in order. The tools replace null arguments with {} before their parse entry reads
// them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kivel/frontier_builder/value_types.hpp"
#include "kivel/json/record.hpp"
#include "kivel/json/value.hpp"

namespace kivel::frontier_builder {

struct DescribeDspOpInput {
  std::string op;
  friend bool operator==(const DescribeDspOpInput&, const DescribeDspOpInput&) = default;
};

struct InspectWavetableInput {
  std::string name;
  // The tool takes 5 for none; the measurement clamps to 2..16.
  std::optional<std::uint64_t> frames;
  // The tool takes `summary` for none.
  std::optional<InspectWavetableFormat> format;
  friend bool operator==(const InspectWavetableInput&, const InspectWavetableInput&) = default;
};

struct ListExemplarsInput {
  std::optional<std::string> query;
  std::optional<ExemplarFamily> family;
  friend bool operator==(const ListExemplarsInput&, const ListExemplarsInput&) = default;
};

struct GetExemplarInput {
  std::string name;
  friend bool operator==(const GetExemplarInput&, const GetExemplarInput&) = default;
};

struct OpenExemplarInput {
  std::string name;
  std::optional<std::string> draft_name;
  // An existing working spec to replace in place; none registers a new one.
  std::optional<std::string> spec_id;
  friend bool operator==(const OpenExemplarInput&, const OpenExemplarInput&) = default;
};

extern const json::Record<DescribeDspOpInput> kDescribeDspOpInputRecord;
extern const json::Record<InspectWavetableInput> kInspectWavetableInputRecord;
extern const json::Record<ListExemplarsInput> kListExemplarsInputRecord;
extern const json::Record<GetExemplarInput> kGetExemplarInputRecord;
extern const json::Record<OpenExemplarInput> kOpenExemplarInputRecord;

std::expected<DescribeDspOpInput, std::string> parse_describe_dsp_op_input(json::Value arguments,
                                                                           std::string_view tool);
std::expected<InspectWavetableInput, std::string> parse_inspect_wavetable_input(json::Value arguments,
                                                                                std::string_view tool);
std::expected<ListExemplarsInput, std::string> parse_list_exemplars_input(json::Value arguments,
                                                                          std::string_view tool);
std::expected<GetExemplarInput, std::string> parse_get_exemplar_input(json::Value arguments,
                                                                      std::string_view tool);
std::expected<OpenExemplarInput, std::string> parse_open_exemplar_input(json::Value arguments,
                                                                        std::string_view tool);

}  // namespace kivel::frontier_builder
