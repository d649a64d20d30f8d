// The discovery tools over the op and factory wavetable catalogues, and the minimal spec.

#include <algorithm>

#include <fmt/format.h>

#include "kivel/frontier_builder/discovery_tools.hpp"
#include "kivel/frontier_builder/helpers.hpp"
#include "kivel/frontier_builder/input_schemas.hpp"
#include "kivel/frontier_builder/sound_input_schemas.hpp"
#include "kivel/json/base64.hpp"
#include "kivel/json/error.hpp"
#include "kivel/spec/spec_text.hpp"
#include "kivel/spec/starting.hpp"
#include "kivel/wavetable/catalogue.hpp"
#include "kivel/wavetable/preview.hpp"
#include "sound_tool_texts.hpp"
#include "tool_frame.hpp"

namespace kivel::frontier_builder {
namespace {

using tools::framed_tool;

// Stored in static_note when the measurement finds no movement. Its promise of one frame holds
// because build_wavetable_inspection trims the frames in the same branch.
constexpr std::string_view kStaticNote = "table is static: every morph position is identical, so one frame is shown";
// Used when the request names no frame count; it lies inside the 2..16 range that the measurement
// accepts.
constexpr std::uint64_t kDefaultInspectFrames = 5;

// The writer puts its text into out, so the string is complete only after the last end_object. The
// result is one object whose "ops" array follows the order of op_catalog().
std::string list_dsp_ops_text() {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("ops");
  w.begin_array();
  // Passing false leaves doc unset, so the listing carries no "doc" keys; describe_dsp_op supplies
  // that text for a single op.
  for (const dsp_ir::OpSpec& op : dsp_ir::op_catalog()) write_op_description(describe_op(op, false), w);
  w.end_array();
  w.end_object();
  return out;
}

std::string list_wavetables_text() {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("wavetables");
  w.begin_array();
  for (const WavetableCatalogueEntry& e : wavetable_summaries()) write_wavetable_catalogue_entry(e, w);
  w.end_array();
  w.end_object();
  return out;
}

// Wraps the spec under a "spec" key. The template is built anew on each call, so no state is
// shared between answers.
std::string template_text() {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("spec");
  spec::write_json(w, minimal_spec_template());
  w.end_object();
  return out;
}

}  // namespace

// Turns a catalogue entry into the record that write_op_description prints. Both the listing and
// the single lookup come through here, so the two answers differ only in doc.
OpDescription describe_op(const dsp_ir::OpSpec& op, bool with_doc) {
  OpDescription d;
  d.op = std::string(op.name);
  // An unset doc makes the writer drop the key altogether rather than print an empty string.
  if (with_doc) d.doc = std::string(op.description);
  d.inputs = op.inputs;
  d.outputs = op.outputs;
  d.kind = dsp_ir::enum_name(op.kind);
  d.signal = describe_op_signal(op);
  d.args = collect_op_arg_docs(op.args);
  return d;
}

void write_op_description(const OpDescription& d, json::TextWriter& w) {
  w.begin_object();
  w.key("op");
  w.string(d.op);
  if (d.doc) {
    w.key("doc");
    w.string(*d.doc);
  }
  w.key("arity");
  w.begin_array();
  // Inputs come first in the pair: an op with two inputs and one output gives [2,1].
  w.u64(d.inputs);
  w.u64(d.outputs);
  w.end_array();
  w.key("kind");
  w.string(d.kind);
  w.key("signal");
  write_op_signal(d.signal, w);
  w.key("args");
  w.begin_array();
  for (const OpArgDescription& a : d.args) write_op_arg_description(a, w);
  w.end_array();
  w.end_object();
}

// Walks the catalogue and compares names exactly, so a different case or a stray space counts as
// unknown. A miss is returned as an error that quotes the name and points to list_dsp_ops.
std::expected<OpDescription, std::string> describe_catalog_op(std::string_view op) {
  for (const dsp_ir::OpSpec& spec : dsp_ir::op_catalog()) {
    if (spec.name == op) return describe_op(spec, true);
  }
  return std::unexpected(
      fmt::format("dsp op {} is not in the catalog. Use list_dsp_ops to see the leaf ops.", json::debug_quote(op)));
}

// Looks up the preset, measures its table, trims a table that does not move, and only then draws
// the panel. That order matters because the drawing and its caption are made from the trimmed
// frames and cycles.
std::expected<WavetableInspection, std::string> build_wavetable_inspection(const InspectWavetableInput& input) {
  const wavetable::WavetablePreset* preset = wavetable::preset_by_name(input.name);
  if (preset == nullptr) {
    return std::unexpected(fmt::format("wavetable {} is not in the catalog. Use list_wavetables to browse the names.",
                                       json::debug_quote(input.name)));
  }
  // The measurement clamps to 2..16; a larger count is cut here so it fits any size type.
  const std::uint64_t frames = std::min<std::uint64_t>(input.frames.value_or(kDefaultInspectFrames),
                                                       wavetable::kMaxAnalysisFrames);
  // The cast comes after the cut, so no large request is narrowed: a missing count gives 5, and
  // 1000 becomes 16 before it is converted.
  auto analysis = wavetable::analyze_table(preset->recipe, static_cast<std::size_t>(frames));
  if (!analysis) {
    return std::unexpected(
        fmt::format("render {} failed: {}", json::debug_quote(input.name), analysis.error().message()));
  }
  WavetableInspection out;
  out.entry = wavetable_summary(*preset);
  out.analysis = std::move(*analysis);
  // The measured movement decides here, not the moving flag of the catalogue entry.
  if (!out.analysis.movement.moving) {
    // Taking the smaller of the size and 1 only ever shortens the list: five frames become one,
    // while an empty list stays empty instead of growing by a blank frame.
    out.analysis.frames.resize(std::min<std::size_t>(out.analysis.frames.size(), 1));
    out.analysis.cycles.resize(std::min<std::size_t>(out.analysis.cycles.size(), 1));
    out.static_note = std::string(kStaticNote);
  }
  // The panel fields are filled for this format alone; otherwise they stay unset and the writer
  // skips their keys.
  if (input.format == InspectWavetableFormat::panel) {
    auto png = wavetable::render_preview_png(out.analysis.frames, out.analysis.cycles);
    if (!png) return std::unexpected("internal: " + png.error().message());
    // The row count uses the sizes after trimming, so the caption describes the same rows as the
    // picture.
    out.panel_legend =
        wavetable::preview_caption(wavetable::preview_row_count(out.analysis.frames.size(), out.analysis.cycles.size()));
    out.panel_png_b64 = json::base64_encode(*png);
  }
  return out;
}

// Optional fields appear only when set, so a reader must treat static_note, panel_legend and
// _mcp_images as keys that may be absent.
void write_wavetable_inspection(const WavetableInspection& r, json::TextWriter& w) {
  w.begin_object();
  w.key("name");
  w.string(r.entry.name);
  w.key("category");
  w.string(r.entry.category);
  w.key("character");
  w.string(r.entry.character);
  w.key("moving");
  w.boolean(r.entry.moving);
  w.key("analysis");
  write_wavetable_analysis(r.analysis, w);
  if (r.static_note) {
    w.key("static_note");
    w.string(*r.static_note);
  }
  if (r.panel_legend) {
    w.key("panel_legend");
    w.string(*r.panel_legend);
  }
  if (r.panel_png_b64) {
    // The single picture is still written as an array of base64 strings.
    w.key("_mcp_images");
    w.begin_array();
    w.string(*r.panel_png_b64);
    w.end_array();
  }
  w.end_object();
}

// Builds the smallest graph that passes audio: graph input to one "pass" node to graph output.
spec::KivelSpec minimal_spec_template() {
  node_graph::NodeGraph g;
  // "pass" without arguments always resolves, and takes id 0 in an empty graph.
  const auto pass = g.add_node("pass", {}, {});
  // The node id may be read only on success; on failure the spec is still made, from a graph
  // without nodes.
  if (pass) {
    g.connect(node_graph::Source::graph_input(), *pass, node_graph::Inlet::audio());
    g.output = *pass;
  }
  // The graph is moved away here, so the connection and the output must be set before this line.
  return spec::spec_from_dsp_graph("New Kivel", spec::KivelFamily::modulation, std::move(g));
}

std::unique_ptr<Tool> make_list_dsp_ops_tool() {
  return framed_tool<NoInput>("list_dsp_ops", sound_texts::text("tool.list_dsp_ops"), &no_input_schema,
                              &parse_no_input, [](NoInput) { return ToolOutcome::ok(list_dsp_ops_text()); });
}

std::unique_ptr<Tool> make_describe_dsp_op_tool() {
  return framed_tool<DescribeDspOpInput>(
      "describe_dsp_op", sound_texts::text("tool.describe_dsp_op"), &describe_dsp_op_input_schema,
      &parse_describe_dsp_op_input, [](DescribeDspOpInput input) {
        // An unknown op becomes the tool's error answer; the writer runs only on a found
        // description.
        auto d = describe_catalog_op(input.op);
        if (!d) return ToolOutcome::err(std::move(d.error()));
        std::string out;
        json::TextWriter w(out);
        write_op_description(*d, w);
        return ToolOutcome::ok(std::move(out));
      });
}

std::unique_ptr<Tool> make_list_wavetables_tool() {
  return framed_tool<NoInput>("list_wavetables", sound_texts::text("tool.list_wavetables"), &no_input_schema,
                              &parse_no_input, [](NoInput) { return ToolOutcome::ok(list_wavetables_text()); });
}

std::unique_ptr<Tool> make_inspect_wavetable_tool() {
  return framed_tool<InspectWavetableInput>(
      "inspect_wavetable", sound_texts::text("tool.inspect_wavetable"), &inspect_wavetable_input_schema,
      &parse_inspect_wavetable_input, [](InspectWavetableInput input) {
        // Unknown names, failed measurements and failed drawings all arrive here as one error
        // string, passed on unchanged.
        auto r = build_wavetable_inspection(input);
        if (!r) return ToolOutcome::err(std::move(r.error()));
        std::string out;
        json::TextWriter w(out);
        write_wavetable_inspection(*r, w);
        return ToolOutcome::ok(std::move(out));
      });
}

std::unique_ptr<Tool> make_get_kivel_spec_template_tool() {
  return framed_tool<NoInput>("get_kivel_spec_template", sound_texts::text("tool.get_kivel_spec_template"),
                              &no_input_schema, &parse_no_input,
                              [](NoInput) { return ToolOutcome::ok(template_text()); });
}

}  // namespace kivel::frontier_builder
