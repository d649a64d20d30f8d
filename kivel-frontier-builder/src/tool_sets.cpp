// Which tools an instance offers, in which order they are registered and what each receives.

#include "kivel/frontier_builder/tool_sets.hpp"

#include <utility>

#include "kivel/frontier_builder/config_tools.hpp"
#include "kivel/frontier_builder/diagnostics_tools.hpp"
#include "kivel/frontier_builder/discovery_tools.hpp"
#include "kivel/frontier_builder/exemplars.hpp"
#include "kivel/frontier_builder/inspect_tools.hpp"
#include "kivel/frontier_builder/probe_tools.hpp"
#include "kivel/frontier_builder/reference_tools.hpp"
#include "kivel/frontier_builder/result_writers.hpp"

namespace kivel::frontier_builder {

ToolRegistry register_builder_tools(SharedSpecStore store, InstanceContext context) {
  ToolRegistry r;
  r.add(make_list_dsp_ops_tool());
  r.add(make_list_wavetables_tool());
  r.add(make_inspect_wavetable_tool());
  r.add(make_describe_dsp_op_tool());
  r.add(make_get_kivel_spec_template_tool());
  r.add(make_get_exemplar_tool());
  r.add(make_open_exemplar_tool(store));
  r.add(make_inspect_spec_tool(store));
  r.add(make_list_tunable_args_tool(store));
  r.add(make_unbind_macro_tool(store));
  r.add(make_set_faceplate_tool(store));
  register_graph_tools(r, store);
  r.add(make_read_audio_output_tool(context));
  r.add(make_read_diagnostics_tool(context.instance_id));
  r.add(make_render_test_signal_tool(context, store));
  register_reference_tools(r, context, store);
  return r;
}

void register_graph_tools(ToolRegistry& registry, SharedSpecStore store) {
  (void)registry;
  (void)store;
}

ToolRegistry builder_tool_registry(SharedSpecStore store, InstanceContext context) {
  ToolRegistry r = register_builder_tools(store, context);
  r.add(make_set_synth_config_tool(store));
  r.add(make_render_test_notes_tool(std::move(context), std::move(store)));
  return r;
}

ToolRegistry monitor_tool_registry(std::shared_ptr<LiveTap> tap) {
  InstanceContext context;
  context.tap = std::move(tap);
  context.live_spec = monitor_live_spec_source(minimal_spec_template());
  ToolRegistry r;
  r.add(make_read_audio_output_tool(std::move(context)));
  return r;
}

}  // namespace kivel::frontier_builder
