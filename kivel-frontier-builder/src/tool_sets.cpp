// Which tools an instance offers, in which order they are registered and what each receives.

#include "kivel/frontier_builder/tool_sets.hpp"

#include <utility>

#include "kivel/frontier_builder/check_tools.hpp"
#include "kivel/frontier_builder/config_tools.hpp"
#include "kivel/frontier_builder/diagnostics_tools.hpp"
#include "kivel/frontier_builder/discovery_tools.hpp"
#include "kivel/frontier_builder/exemplars.hpp"
#include "kivel/frontier_builder/graph_tools.hpp"
#include "kivel/frontier_builder/import_sample.hpp"
#include "kivel/frontier_builder/inspect_tools.hpp"
#include "kivel/frontier_builder/probe_tools.hpp"
#include "kivel/frontier_builder/reference_tools.hpp"
#include "kivel/frontier_builder/result_writers.hpp"

namespace kivel::frontier_builder {

// Assembles tool registries by calling factory functions and handing each the shared store, the
// instance context or nothing. builder_tool_registry starts from register_builder_tools, which
// pulls in the graph and reference groups, then adds two more tools; monitor_tool_registry stands
// apart and holds a single tool. ToolRegistry::add replaces an entry whose name is already
// present, so order decides the winner when two names collide. Both arguments are copied into each
// factory until their last use, where the store is moved.
ToolRegistry register_builder_tools(SharedSpecStore store, InstanceContext context) {
  ToolRegistry r;
  r.add(make_list_dsp_ops_tool());
  r.add(make_list_wavetables_tool());
  r.add(make_inspect_wavetable_tool());
  r.add(make_describe_dsp_op_tool());
  r.add(make_get_kivel_spec_template_tool());
  r.add(make_list_exemplars_tool());
  r.add(make_get_exemplar_tool());
  r.add(make_open_exemplar_tool(store));
  r.add(make_inspect_spec_tool(store));
  r.add(make_list_tunable_args_tool(store));
  r.add(make_bind_macro_tool(store));
  r.add(make_unbind_macro_tool(store));
  r.add(make_set_faceplate_tool(store));
  r.add(make_validate_spec_tool(store));
  r.add(make_compile_check_tool(store));
  register_graph_tools(r, store);
  r.add(make_read_audio_output_tool(context));
  r.add(make_read_diagnostics_tool(context.instance_id));
  r.add(make_render_test_signal_tool(context, store));
  register_reference_tools(r, context, store);
  // The store is given away here, so a registration that needs it has to go above this line.
  r.add(make_propose_spec_tool(std::move(store)));
  return r;
}

// Adds to the caller's registry in place. The last registration moves the store, so new
// store-based tools belong before it.
void register_graph_tools(ToolRegistry& registry, SharedSpecStore store) {
  registry.add(make_list_node_ops_tool());
  registry.add(make_graph_inspect_tool(store));
  registry.add(make_graph_validate_tool(store));
  registry.add(make_graph_add_node_tool(store));
  registry.add(make_graph_connect_tool(store));
  registry.add(make_set_mod_amount_tool(store));
  registry.add(make_graph_disconnect_tool(store));
  registry.add(make_graph_remove_node_tool(store));
  registry.add(make_graph_set_param_tool(store));
  registry.add(make_graph_set_enabled_tool(store));
  registry.add(make_graph_set_output_tool(store));
  registry.add(make_import_sample_tool(store));
  registry.add(make_graph_swap_op_tool(store));
  registry.add(make_graph_set_source_tool(store));
  registry.add(make_graph_create_rack_tool(store));
  registry.add(make_graph_publish_port_tool(store));
  registry.add(make_graph_unpublish_port_tool(store));
  registry.add(make_graph_move_into_rack_tool(store));
  registry.add(make_graph_move_out_of_rack_tool(store));
  registry.add(make_graph_unwrap_rack_tool(std::move(store)));
}

ToolRegistry builder_tool_registry(SharedSpecStore store, InstanceContext context) {
  // Passes copies, because the two tools added below still need both the store and the context.
  ToolRegistry r = register_builder_tools(store, context);
  r.add(make_set_synth_config_tool(store));
  r.add(make_render_test_notes_tool(std::move(context), std::move(store)));
  return r;
}

ToolRegistry monitor_tool_registry(std::shared_ptr<LiveTap> tap) {
  // Just the tap and the live spec source are filled in; the other context fields keep their
  // defaults, so this registry needs no spec store.
  InstanceContext context;
  context.tap = std::move(tap);
  context.live_spec = monitor_live_spec_source(minimal_spec_template());
  ToolRegistry r;
  r.add(make_read_audio_output_tool(std::move(context)));
  return r;
}

}  // namespace kivel::frontier_builder
