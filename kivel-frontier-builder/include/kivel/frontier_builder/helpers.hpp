#pragma once
// Small routines the builder tools share: word splitting and lower-casing for
// the exemplar search, catalogue views for the listings, condensed binding
// targets, the plain message list of a diagnostic list and the repeated
// control labels. Each is a pure function of its inputs; none fails.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/frontier_builder/result_writers.hpp"
#include "kivel/node_graph/diagnostic.hpp"
#include "kivel/node_graph/ids.hpp"
#include "kivel/spec/spec.hpp"
#include "kivel/wavetable/catalogue.hpp"

namespace kivel::frontier_builder {

// The maximal runs of letters and digits (of any script: Alphabetic, Nd, Nl,
// No), in order, case kept; every other character separates.
// "warm JUNO-pad, 2x!" gives warm, JUNO, pad, 2x.
[[nodiscard]] std::vector<std::string> collect_words(std::string_view text);
// Each text in lower case by the full Unicode mapping (SpecialCasing
// included, a final capital sigma as ς).
[[nodiscard]] std::vector<std::string> lowercase_texts(std::span<const std::string> texts);
[[nodiscard]] std::string lowercase_text(std::string_view text);

// "audio" for the audio inlet, the param's name for a param inlet.
[[nodiscard]] std::vector<std::string> inlet_names(std::span<const node_graph::Inlet> inlets);

// The `message` of each diagnostic, in order.
[[nodiscard]] std::vector<std::string> diagnostic_messages(std::span<const node_graph::Diagnostic> diagnostics);

// One binding target condensed: its spec node, its slot wire as text, its range.
struct TargetSummary {
  std::string node_id;
  std::string param;  // "<slot>__t<n>"
  double min = 0.0;
  double max = 0.0;
  friend bool operator==(const TargetSummary&, const TargetSummary&) = default;
};
[[nodiscard]] std::vector<TargetSummary> collect_slot_wire_strings(std::span<const spec::ParamTarget> targets);

struct RepeatedLabel {
  std::string label;
  std::uint64_t count = 0;
  friend bool operator==(const RepeatedLabel&, const RepeatedLabel&) = default;
};
// The labels carried by more than one control; the map is used up.
[[nodiscard]] std::vector<RepeatedLabel> repeated_labels(std::map<std::string, std::uint64_t>&& counts);

// One argument doc per numeric argument of the op, in catalogue order.
[[nodiscard]] std::vector<OpArgDescription> collect_op_arg_docs(std::span<const dsp_ir::ArgSpec> args);
// One entry per factory wavetable, in catalogue order.
[[nodiscard]] std::vector<WavetableCatalogueEntry> wavetable_summaries();
[[nodiscard]] WavetableCatalogueEntry wavetable_summary(const wavetable::WavetablePreset& preset);

}  // namespace kivel::frontier_builder
