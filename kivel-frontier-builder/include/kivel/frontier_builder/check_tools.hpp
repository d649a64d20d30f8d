#pragma once
// The check, macro and proposal tools over a spec of the instance's store: `compile_check`
// (the live build path, its latency and the lint), `validate_spec` (the document validator, the
// lint and two faceplate-naming checks), `bind_macro` (host knobs over DSP arguments, an edit in
// place) and `propose_spec` (a copy handed back as a proposal, which the bridge refuses).
//
// Threads: the bridge thread of the call. The checks hold the store's lock only for the copy and
// build a private engine that is never installed; bind_macro holds it for the whole edit.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/frontier_builder/spec_store.hpp"
#include "kivel/frontier_builder/tool.hpp"
#include "kivel/json/write.hpp"
#include "kivel/node_graph/diagnostic.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::frontier_builder {

// More top-level processing nodes than this in one graph is a sprawl.
inline constexpr std::size_t kMaxUngroupedNodes = 8;

struct CheckReport {
  bool ok = true;
  std::optional<std::uint32_t> latency_samples;
  std::vector<std::string> errors;
  std::vector<node_graph::Diagnostic> diagnostics;
  std::vector<node_graph::Diagnostic> warnings;
};
// {ok, latency_samples?, errors? (when not empty), diagnostics, warnings}.
void write_check_report(const CheckReport& report, json::TextWriter& w);

// One error per (module, label) shared by more than one control of a module, modules by spec
// node id then index, labels in byte order; empty labels never count.
[[nodiscard]] std::vector<node_graph::Diagnostic> duplicate_control_name_diagnostics(const spec::KivelSpec& spec);
// The warning of each module without a name, at its first control.
[[nodiscard]] std::vector<node_graph::Diagnostic> unnamed_module_warnings(const spec::KivelSpec& spec);
// One warning per DSP graph with more than 8 top-level processing nodes.
[[nodiscard]] std::vector<node_graph::Diagnostic> ungrouped_node_warnings(const spec::KivelSpec& spec);

[[nodiscard]] std::expected<CheckReport, std::string> compile_check_spec(const SharedSpecStore& store,
                                                                       std::string_view spec_id);
[[nodiscard]] std::expected<CheckReport, std::string> validate_spec_report(const SharedSpecStore& store,
                                                                         std::string_view spec_id);

[[nodiscard]] std::unique_ptr<Tool> make_compile_check_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_validate_spec_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_bind_macro_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_propose_spec_tool(SharedSpecStore store);

}  // namespace kivel::frontier_builder
