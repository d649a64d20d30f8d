// The check, macro and proposal tools.

#include <map>
#include <set>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "kivel/control_surface/surface.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/frontier_builder/check_tools.hpp"
#include "kivel/frontier_builder/config_inputs.hpp"
#include "kivel/frontier_builder/input_schemas.hpp"
#include "kivel/frontier_builder/lint.hpp"
#include "kivel/frontier_builder/spec_ops.hpp"
#include "kivel/frontier_builder/tool_input.hpp"
#include "kivel/json/error.hpp"
#include "kivel/runtime_synth/instance.hpp"
#include "kivel/spec/spec_json.hpp"
#include "kivel/validate/validate.hpp"
#include "sound_tool_texts.hpp"
#include "tool_frame.hpp"

namespace kivel::frontier_builder {
namespace ng = node_graph;
namespace {

using tools::framed_tool;

// Rule numbers of the builder's faceplate and layout checks, after the graph kinds.
constexpr std::uint8_t kRuleUnnamedModule = 39;
// Carried by errors that also turn the report's ok to false; 39 and 41 on either side mark
// warnings, which leave ok alone.
constexpr std::uint8_t kRuleDuplicateControlName = 40;
constexpr std::uint8_t kRuleUngroupedNodes = 41;

// Both parts are needed: the checks below tell modules apart by spec node id and module number
// together, so a number alone would be ambiguous across graphs.
ng::Loc module_loc(const std::string& node, std::uint32_t module) {
  ng::Loc loc;
  loc.kind = ng::Loc::Kind::module;
  loc.node = node;
  loc.module = module;
  return loc;
}

// Takes its source by value so that callers move a list in; the elements are then moved across one
// by one, keeping their order behind what the target already holds.
void append(std::vector<ng::Diagnostic>& to, std::vector<ng::Diagnostic> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

void write_diagnostics(json::TextWriter& w, const std::vector<ng::Diagnostic>& list) {
  w.begin_array();
  for (const ng::Diagnostic& d : list) ng::write_diagnostic(w, d);
  w.end_array();
}

// The writer fills out by reference, so the string is declared first and returned once the report
// is complete.
std::string report_text(const CheckReport& r) {
  std::string out;
  json::TextWriter w(out);
  write_check_report(r, w);
  return out;
}

// Processing nodes are the filters, effects and passthroughs outside the envelope and modulator
// categories: the signal rail the faceplate lays out.
bool is_processing(const dsp_ir::OpSpec& op) {
  const bool kind = op.kind == dsp_ir::OpKind::filter || op.kind == dsp_ir::OpKind::effect ||
                    op.kind == dsp_ir::OpKind::passthrough;
  // The category can overrule the kind: an op of kind filter filed under modulator is not counted.
  return kind && op.category != dsp_ir::OpCategory::envelope && op.category != dsp_ir::OpCategory::modulator;
}

// Gives the schema as a plain function without arguments, the form in which framed_tool is handed
// the other schemas too.
json::Value bind_macro_schema() { return input_schema(kBindMacroInputType); }

}  // namespace

// The keys ok, diagnostics and warnings are present in each report, the latter two as empty arrays
// if need be. The keys latency_samples and errors appear just when there is something to show, so
// a reader must accept their absence.
void write_check_report(const CheckReport& r, json::TextWriter& w) {
  w.begin_object();
  w.key("ok");
  w.boolean(r.ok);
  // Set by a successful build in compile_check_spec; a report from validate_spec_report does not
  // carry it.
  if (r.latency_samples) {
    w.key("latency_samples");
    w.u64(*r.latency_samples);
  }
  if (!r.errors.empty()) {
    w.key("errors");
    w.begin_array();
    for (const std::string& e : r.errors) w.string(e);
    w.end_array();
  }
  w.key("diagnostics");
  write_diagnostics(w, r.diagnostics);
  w.key("warnings");
  write_diagnostics(w, r.warnings);
  w.end_object();
}

namespace {

// Works in two passes: count each label within its module, then report each label counted at least
// twice. Labels Mix, Mix and Tone on module 3 give one error with a count of 2, and another Mix on
// module 4 does not add to it.
std::vector<ng::Diagnostic> duplicate_control_names(const control_surface::ControlSurface& surface) {
  // spec node → module → label → count; std::map orders them as the report lists them. The spec
  // node is looked up apart from the module, so a large graph's modules are told apart by number
  // rather than by comparing the one spec node's id over and over; controls come in runs of one
  // module, whose counts are kept at hand.
  std::map<std::string, std::map<std::uint32_t, std::map<std::string, std::size_t>>> counts;
  // Kept across later insertions, which is sound because std::map does not move its existing
  // elements when it grows.
  std::map<std::string, std::size_t>* labels_of_last = nullptr;
  const control_surface::SurfaceControl* last = nullptr;
  for (const control_surface::SurfaceControl& c : surface.controls) {
    // Controls without a label are left out, or two of them on one module would count as
    // duplicates of each other.
    if (c.label.empty()) continue;
    // The module number is compared first since it is the cheaper test. Should a module turn up
    // again after another one, the lookup finds its existing counts, so broken runs cost time but
    // not correctness.
    if (!last || last->dsp_node != c.dsp_node || last->spec_node != c.spec_node) {
      labels_of_last = &counts[c.spec_node][c.dsp_node];
      last = &c;
    }
    ++(*labels_of_last)[c.label];
  }
  std::vector<ng::Diagnostic> out;
  for (const auto& [spec_node, modules] : counts) {
    for (const auto& [module, labels] : modules) {
      for (const auto& [label, n] : labels) {
        if (n < 2) continue;
        ng::Diagnostic d;
        d.rule = kRuleDuplicateControlName;
        d.severity = ng::Severity::error;
        d.loc = module_loc(spec_node, module);
        d.message = fmt::format(fmt::runtime(sound_texts::text("msg.duplicate_control_name")), spec_node, module, n,
                                label);
        out.push_back(std::move(d));
      }
    }
  }
  return out;
}

// First collects the modules that have a name, from the top-level nodes and the racks of each
// graph, then walks the controls and warns once for each module outside that set. Modules that
// drive no control are therefore not reported.
std::vector<ng::Diagnostic> unnamed_modules(const spec::KivelSpec& spec, const control_surface::ControlSurface& surface) {
  // Modules by spec node, then by number: the spec node's id is compared once per lookup, not at
  // every step of a search among all of a large graph's modules.
  using Modules = std::map<std::string, std::set<std::uint32_t>, std::less<>>;
  Modules named;
  for (const spec::NodeSpec& n : spec.graph.nodes) {
    if (!n.dsp) continue;
    for (const ng::Node& node : n.dsp->nodes) {
      if (node.name) named[n.id.value].insert(node.id.value);
    }
    for (const ng::Rack& rack : n.dsp->racks) {
      if (rack.name) named[n.id.value].insert(rack.id.value);
    }
  }
  // Uses find rather than operator[], so asking about an unknown spec node does not add an empty
  // entry to the map.
  auto is_named = [&](const std::string& spec_node, std::uint32_t module) {
    const auto it = named.find(spec_node);
    return it != named.end() && it->second.contains(module);
  };
  Modules seen;
  std::vector<ng::Diagnostic> out;
  for (const control_surface::SurfaceControl& c : surface.controls) {
    // The insert comes first, so named modules are marked as seen as well and their further
    // controls are skipped without another name lookup. Warnings keep the order in which the
    // controls first mention the modules.
    if (!seen[c.spec_node].insert(c.dsp_node).second || is_named(c.spec_node, c.dsp_node)) continue;
    ng::Diagnostic d;
    d.rule = kRuleUnnamedModule;
    d.severity = ng::Severity::warning;
    d.loc = module_loc(c.spec_node, c.dsp_node);
    d.hint.kind = ng::FixHint::Kind::set_module_name;
    d.hint.node = c.spec_node;
    d.hint.module = c.dsp_node;
    // The hint carries the heading the module shows now, the same text the message uses.
    d.hint.text = c.module;
    d.message = fmt::format(fmt::runtime(sound_texts::text("msg.unnamed_module")), c.spec_node, c.dsp_node, c.module);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

std::vector<ng::Diagnostic> duplicate_control_name_diagnostics(const spec::KivelSpec& spec) {
  return duplicate_control_names(control_surface::derive_control_surface(spec));
}

std::vector<ng::Diagnostic> unnamed_module_warnings(const spec::KivelSpec& spec) {
  return unnamed_modules(spec, control_surface::derive_control_surface(spec));
}

// Counts processing nodes graph by graph and gives at most one warning for each. Nodes inside
// racks are not visited, so moving nodes into a rack lowers the count.
std::vector<ng::Diagnostic> ungrouped_node_warnings(const spec::KivelSpec& spec) {
  std::vector<ng::Diagnostic> out;
  for (const spec::NodeSpec& n : spec.graph.nodes) {
    if (!n.dsp) continue;
    std::size_t count = 0;
    for (const ng::Node& node : n.dsp->nodes) count += is_processing(node.op.spec()) ? 1 : 0;
    // The limit itself is still allowed; the warning starts at one node more.
    if (count <= kMaxUngroupedNodes) continue;
    ng::Diagnostic d;
    d.rule = kRuleUngroupedNodes;
    d.severity = ng::Severity::warning;
    d.message = fmt::format(fmt::runtime(sound_texts::text("msg.ungrouped_nodes")), count);
    out.push_back(std::move(d));
  }
  return out;
}

// An unexpected result means that the spec could not be fetched. Failures of the check itself
// travel inside the report, with ok set to false.
std::expected<CheckReport, std::string> compile_check_spec(const SharedSpecStore& store, std::string_view spec_id) {
  auto spec = with_spec_clone(store, spec_id);
  if (!spec) return std::unexpected(std::move(spec.error()));
  LintResult lint = lint_spec(*spec);
  CheckReport r;
  // Lint errors go into diagnostics and not into errors, so they do not by themselves turn ok to
  // false.
  r.diagnostics = std::move(lint.errors);
  r.warnings = std::move(lint.warnings);
  std::vector<ng::Diagnostic> duplicates = duplicate_control_name_diagnostics(*spec);
  // The messages are copied before the list is moved on the next line; swapped round, the loop
  // would read emptied strings.
  for (const ng::Diagnostic& d : duplicates) r.errors.push_back(d.message);
  append(r.diagnostics, std::move(duplicates));
  // The live path's build on a fresh context (48 kHz, 512-sample blocks); dropped here.
  auto built = runtime_synth::new_engine_swap(*spec, runtime::EngineContext{}, runtime::EngineShared::create());
  if (built) {
    r.latency_samples = (*built)->latency_samples();
  } else {
    // A build failure goes in front: with two duplicate names already listed, it becomes the first
    // of three errors.
    r.errors.insert(r.errors.begin(), built.error().message());
  }
  r.ok = r.errors.empty();
  return r;
}

// Unlike compile_check_spec this builds no engine. It validates the spec's JSON form and adds the
// two faceplate warnings to those from lint.
std::expected<CheckReport, std::string> validate_spec_report(const SharedSpecStore& store, std::string_view spec_id) {
  auto spec = with_spec_clone(store, spec_id);
  if (!spec) return std::unexpected(std::move(spec.error()));
  json::Value document = spec::to_value(*spec);
  LintResult lint = lint_spec(*spec);
  CheckReport r;
  r.diagnostics = std::move(lint.errors);
  r.warnings = std::move(lint.warnings);
  // Both faceplate checks read one derived surface.
  const control_surface::ControlSurface surface = control_surface::derive_control_surface(*spec);
  append(r.warnings, unnamed_modules(*spec, surface));
  append(r.warnings, ungrouped_node_warnings(*spec));
  // This assignment replaces the whole error list, so it has to run before the duplicate names are
  // appended or they would be lost.
  if (auto valid = validate::validate_spec_document(std::move(document)); !valid) r.errors = std::move(valid.error().texts);
  std::vector<ng::Diagnostic> duplicates = duplicate_control_names(surface);
  for (const ng::Diagnostic& d : duplicates) r.errors.push_back(d.message);
  append(r.diagnostics, std::move(duplicates));
  r.ok = r.errors.empty();
  return r;
}

std::unique_ptr<Tool> make_compile_check_tool(SharedSpecStore store) {
  return framed_tool<SpecIdInput>("compile_check", sound_texts::text("tool.compile_check"), &spec_id_input_schema,
                                  &parse_spec_id_input, [store = std::move(store)](SpecIdInput input) {
                                    auto r = compile_check_spec(store, input.spec_id);
                                    // The tool reports an error just when the spec cannot be
                                    // fetched. A spec that fails the check still gives an ok
                                    // outcome, whose text says ok false.
                                    if (!r) return ToolOutcome::err(std::move(r.error()));
                                    return ToolOutcome::ok(report_text(*r));
                                  });
}

std::unique_ptr<Tool> make_validate_spec_tool(SharedSpecStore store) {
  return framed_tool<SpecIdInput>("validate_spec", sound_texts::text("tool.validate_spec"), &spec_id_input_schema,
                                  &parse_spec_id_input, [store = std::move(store)](SpecIdInput input) {
                                    auto r = validate_spec_report(store, input.spec_id);
                                    if (!r) return ToolOutcome::err(std::move(r.error()));
                                    return ToolOutcome::ok(report_text(*r));
                                  });
}

std::unique_ptr<Tool> make_bind_macro_tool(SharedSpecStore store) {
  return framed_tool<BindMacroInput>(
      "bind_macro", sound_texts::text("tool.bind_macro"), &bind_macro_schema, &parse_bind_macro_input,
      [store = std::move(store)](BindMacroInput input) {
        // Both refusals come before edit_spec, so an oversized or empty list never reaches the
        // stored spec.
        if (auto refused = tools::list_bound_refusal("macros", input.macros.size())) return ToolOutcome::err(*refused);
        if (input.macros.empty()) return ToolOutcome::err("bind_macro `macros` is empty — nothing to bind");
        return edit_spec(store, input.spec_id,
                         [&](spec::KivelSpec& s) { return bind_macro_step(s, input.macros); });
      });
}

std::unique_ptr<Tool> make_propose_spec_tool(SharedSpecStore store) {
  return framed_tool<SpecIdInput>("propose_spec", sound_texts::text("tool.propose_spec"), &spec_id_input_schema,
                                  &parse_spec_id_input, [store = std::move(store)](SpecIdInput input) {
                                    // The guard lives until the lambda returns, so the store stays
                                    // locked while the spec is fetched and the outcome is built.
                                    auto guard = store->lock();
                                    if (!guard) return ToolOutcome::err(std::string(kStorePoisonedInternal));
                                    auto copy = (*guard)->get(input.spec_id);
                                    if (!copy) return ToolOutcome::err("propose_spec: " + copy.error().message());
                                    // Hands over the spec itself as a proposal instead of report
                                    // text. No check runs in this tool.
                                    return ToolOutcome::proposed(std::move(*copy));
                                  });
}

}  // namespace kivel::frontier_builder
