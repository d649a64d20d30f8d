#pragma once
// The discovery tools: the DSP leaf-op vocabulary (`list_dsp_ops`, `describe_dsp_op`), the
// factory wavetable library (`list_wavetables`, `inspect_wavetable`) and a minimal valid spec
// (`get_kivel_spec_template`). They read static catalogues only and answer on every instance.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/frontier_builder/discovery_inputs.hpp"
#include "kivel/frontier_builder/op_signal.hpp"
#include "kivel/frontier_builder/result_writers.hpp"
#include "kivel/frontier_builder/tool.hpp"
#include "kivel/spec/spec.hpp"
#include "kivel/wavetable/analysis.hpp"

namespace kivel::frontier_builder {

// One leaf op as the model reads it; `doc` only in the answer of `describe_dsp_op`.
struct OpDescription {
  std::string op;
  std::optional<std::string> doc;
  std::uint32_t inputs = 0;  // `arity` [inputs, outputs]
  std::uint32_t outputs = 0;
  std::string_view kind;
  OpSignalInfo signal;
  std::vector<OpArgDescription> args;
};

[[nodiscard]] OpDescription describe_op(const dsp_ir::OpSpec& op, bool with_doc);
// {op, doc?, arity, kind, signal, args}.
void write_op_description(const OpDescription& d, json::TextWriter& w);
// The named op (exact bytes) with its doc, or "dsp op \"…\" is not in the catalog. …".
[[nodiscard]] std::expected<OpDescription, std::string> describe_catalog_op(std::string_view op);

struct WavetableInspection {
  WavetableCatalogueEntry entry;
  wavetable::TableAnalysis analysis;  // one frame kept for a static table
  std::optional<std::string> static_note;
  std::optional<std::string> panel_legend;
  std::optional<std::string> panel_png_b64;  // `_mcp_images`: [png]
};
[[nodiscard]] std::expected<WavetableInspection, std::string> build_wavetable_inspection(
    const InspectWavetableInput& input);
void write_wavetable_inspection(const WavetableInspection& inspection, json::TextWriter& w);

// "New Kivel", family modulation: in_node → fx (one `pass` node fed by the graph input) →
// out_node, no bindings, no visual, no synth, the default safety limits. Built afresh each call.
[[nodiscard]] spec::KivelSpec minimal_spec_template();

[[nodiscard]] std::unique_ptr<Tool> make_list_dsp_ops_tool();
[[nodiscard]] std::unique_ptr<Tool> make_describe_dsp_op_tool();
[[nodiscard]] std::unique_ptr<Tool> make_list_wavetables_tool();
[[nodiscard]] std::unique_ptr<Tool> make_inspect_wavetable_tool();
[[nodiscard]] std::unique_ptr<Tool> make_get_kivel_spec_template_tool();

}  // namespace kivel::frontier_builder
