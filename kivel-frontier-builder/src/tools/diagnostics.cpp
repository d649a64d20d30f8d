// read_diagnostics and list_tunable_args.

#include <map>
#include <mutex>
#include <utility>

#include "../config_texts.hpp"
#include "kivel/control_surface/surface.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/frontier_builder/diagnostics_tools.hpp"
#include "kivel/frontier_builder/input_schemas.hpp"
#include "kivel/frontier_builder/spec_ops.hpp"
#include "kivel/frontier_builder/tool_input.hpp"
#include "kivel/node_graph/leaf_view.hpp"

namespace kivel::frontier_builder {
namespace {

using json::TextWriter;
using json::Value;

// Answers two read-only questions: what an instance's telemetry shows, and what a spec offers for
// tuning, swapping and modulation. The first goes through one process-wide lookup function, which
// install_telemetry_lookup has to set before telemetry can be found. The second joins the derived
// control surface with an inspection of each graph into a TunableListing, which the write
// functions turn into JSON text. Each writer emits one complete object into the caller's
// TextWriter, so the caller writes the key or opens the array beforehand.
constexpr std::string_view kNoInstanceContext =
    "read_diagnostics: no instance context (only available over the live MCP bridge)";
constexpr std::string_view kNoTelemetryReason =
    "no telemetry for this instance yet (it may not have processed audio, or diagnostics is unavailable in this host)";

struct LookupSlot {
  std::mutex mutex;
  TelemetryLookup lookup;
};
LookupSlot& lookup_slot() {
  // A local static is built on first use, and C++ makes that initialization thread-safe, so a
  // lookup may be installed while other static objects are still being set up.
  static LookupSlot slot;
  return slot;
}

// Answers start with room for a small object; the listing grows from there.
std::string answer_buffer() {
  std::string out;
  out.reserve(128);
  return out;
}

class ReadDiagnosticsTool final : public Tool {
public:
  explicit ReadDiagnosticsTool(std::optional<std::string> id) : instance_id_(std::move(id)) {}
  ToolDefinition definition() const override {
    return {"read_diagnostics", std::string(config_texts::text("read_diagnostics")), no_input_schema()};
  }
  ToolOutcome call(const Value& arguments) override {
    auto input = parse_no_input(prepared_arguments("read_diagnostics", arguments), "read_diagnostics");
    if (!input) return ToolOutcome::err(std::move(input.error()));
    // A missing instance id is an error outcome, whereas missing telemetry is a normal answer that
    // says why nothing is available.
    if (!instance_id_) return ToolOutcome::err(std::string(kNoInstanceContext));
    std::string out = answer_buffer();
    TextWriter w(out);
    if (auto report = lookup_instance_telemetry(*instance_id_)) {
      write_diagnostics_report(*report, w);
    } else {
      // The full report has no available key, so a reader recognizes this short form by that key
      // being present and false.
      w.begin_object();
      w.key("available");
      w.boolean(false);
      w.key("instance");
      w.string(*instance_id_);
      w.key("reason");
      w.string(kNoTelemetryReason);
      w.end_object();
    }
    return ToolOutcome::ok(std::move(out));
  }

private:
  std::optional<std::string> instance_id_;
};

class ListTunableArgsTool final : public Tool {
public:
  explicit ListTunableArgsTool(SharedSpecStore store) : store_(std::move(store)) {}
  ToolDefinition definition() const override {
    return {"list_tunable_args", std::string(config_texts::text("list_tunable_args")), spec_id_input_schema()};
  }
  ToolOutcome call(const Value& arguments) override {
    auto input = parse_spec_id_input(prepared_arguments("list_tunable_args", arguments), "list_tunable_args");
    if (!input) return ToolOutcome::err(std::move(input.error()));
    // The surface is derived and the graphs inspected under the store's lock.
    auto text = with_spec(store_, input->spec_id, [](const spec::KivelSpec& s) {
      std::string out = answer_buffer();
      TextWriter w(out);
      // The listing is rendered to text inside the callback, so what leaves it is an owned string
      // with no ties to the spec.
      write_tunable_listing(list_tunable_args(s), w);
      return out;
    });
    if (!text) return ToolOutcome::err(std::move(text.error()));
    return ToolOutcome::ok(std::move(*text));
  }

private:
  SharedSpecStore store_;
};

using ModuleKey = std::pair<std::string_view, std::uint32_t>;

// Tries the most specific heading first: the surface's heading for the node itself, then that of
// the rack holding it, then the rack's own name or the word Rack. A node outside the racks falls
// back to its op's display name, and an id found nowhere gives an empty string. Node 7 inside an
// unnamed rack, with no heading for either, ends up as Rack.
std::string module_of(const std::map<ModuleKey, std::string_view>& modules, std::string_view spec_node,
                      const node_graph::NodeGraph& graph, node_graph::NodeId id) {
  if (auto it = modules.find({spec_node, id.value}); it != modules.end()) return std::string(it->second);
  for (const node_graph::Rack& rack : graph.racks) {
    if (rack.body.node(id) == nullptr) continue;
    if (auto it = modules.find({spec_node, rack.id.value}); it != modules.end()) return std::string(it->second);
    return rack.name ? *rack.name : std::string("Rack");
  }
  if (const node_graph::Node* n = graph.find_node(id)) return std::string(n->op->display_name);
  return {};
}

}  // namespace

// Replaces whatever lookup was installed before; there is one slot for the whole process.
void install_telemetry_lookup(TelemetryLookup lookup) {
  LookupSlot& slot = lookup_slot();
  std::lock_guard lock(slot.mutex);
  slot.lookup = std::move(lookup);
}

std::optional<observability::TelemetrySnapshot> lookup_instance_telemetry(std::string_view instance) {
  TelemetryLookup lookup;
  {
    LookupSlot& slot = lookup_slot();
    std::lock_guard lock(slot.mutex);
    // Copied under the lock and called after it is released, so a slow lookup does not block
    // others and one that installs a new lookup does not deadlock. A call already under way may
    // still use the old function after a replacement, so whatever that function refers to has to
    // stay alive until then.
    lookup = slot.lookup;
  }
  // With no lookup installed the result is the same as for an instance the lookup does not know.
  if (!lookup) return std::nullopt;
  return lookup(instance);
}

void write_telemetry_sample(const observability::TelemetrySample& s, TextWriter& w) {
  w.begin_object();
  w.key("cpu_pct");
  w.f32(s.cpu_pct);
  w.key("peak");
  w.f32(s.peak);
  w.key("dc");
  w.f32(s.dc);
  w.key("voices");
  w.u64(s.voices);
  w.key("xruns");
  w.u64(s.xruns);
  w.key("max_block_ms");
  w.f32(s.max_block_ms);
  w.key("deadline_ms");
  w.f32(s.deadline_ms);
  w.end_object();
}

void write_diagnostics_report(const observability::TelemetrySnapshot& r, TextWriter& w) {
  w.begin_object();
  w.key("instance");
  w.string(r.instance);
  w.key("kind");
  w.string(r.kind);
  w.key("logging_on");
  w.boolean(r.logging_on);
  w.key("active");
  w.boolean(r.active);
  w.key("latest");
  // The latest key is written in either case and holds null when there is no sample yet, unlike
  // the optional parts of the tunable listing, which are left out.
  if (r.latest) {
    write_telemetry_sample(*r.latest, w);
  } else {
    w.null();
  }
  w.key("max_cpu_pct");
  w.f32(r.max_cpu_pct);
  w.key("recent_xruns");
  w.u64(r.recent_xruns);
  w.key("history");
  w.begin_array();
  for (const observability::TelemetrySample& s : r.history) write_telemetry_sample(s, w);
  w.end_array();
  w.end_object();
}

void write_tunable_entry(const TunableEntry& e, TextWriter& w) {
  w.begin_object();
  w.key("node_id");
  w.string(e.node_id);
  w.key("dsp_node");
  w.u64(e.dsp_node);
  w.key("op");
  w.string(e.op);
  w.key("arg");
  w.string(e.arg);
  w.key("label");
  w.string(e.label);
  w.key("module");
  w.string(e.module);
  w.key("current_value");
  w.f64(e.current_value);
  w.key("min");
  w.f64(e.min);
  w.key("max");
  w.f64(e.max);
  w.key("kind");
  w.string(e.kind);
  w.key("bindable");
  w.boolean(e.bindable);
  w.key("control_class");
  w.string(e.control_class);
  w.end_object();
}

void write_swappable_entry(const SwappableEntry& e, TextWriter& w) {
  w.begin_object();
  w.key("node_id");
  w.string(e.node_id);
  w.key("dsp_node");
  w.u64(e.dsp_node);
  w.key("category");
  w.string(e.category);
  w.key("op");
  w.string(e.op);
  w.key("variants");
  w.begin_array();
  for (const std::string& v : e.variants) w.string(v);
  w.end_array();
  w.end_object();
}

void write_mod_route_entry(const ModRouteEntry& e, TextWriter& w) {
  w.begin_object();
  w.key("node_id");
  w.string(e.node_id);
  w.key("source");
  w.u64(e.source);
  w.key("source_label");
  w.string(e.source_label);
  w.key("target");
  w.u64(e.target);
  w.key("target_label");
  w.string(e.target_label);
  w.key("arg");
  w.string(e.arg);
  w.key("amount");
  w.f64(e.amount);
  w.end_object();
}

void write_tunable_listing(const TunableListing& l, TextWriter& w) {
  w.begin_object();
  w.key("tunables");
  w.begin_array();
  for (const TunableEntry& e : l.tunables) write_tunable_entry(e, w);
  w.end_array();
  w.key("swappable");
  w.begin_array();
  for (const SwappableEntry& e : l.swappable) write_swappable_entry(e, w);
  w.end_array();
  // The keys mod_routes and voice are dropped when there is nothing to show, while tunables and
  // swappable are written even as empty arrays.
  if (!l.mod_routes.empty()) {
    w.key("mod_routes");
    w.begin_array();
    for (const ModRouteEntry& e : l.mod_routes) write_mod_route_entry(e, w);
    w.end_array();
  }
  if (l.voice) {
    w.key("voice");
    w.begin_object();
    w.key("voice_count");
    w.u64(l.voice->voice_count);
    w.key("glide_s");
    w.f64(l.voice->glide_s);
    w.end_object();
  }
  w.end_object();
}

// Rows and swap choices come from inspecting each graph, while headings, modulation routes and the
// voice entry rest on the surface. Entries follow the spec's node order, and routes keep the
// surface's order.
TunableListing list_tunable_args(const spec::KivelSpec& spec) {
  const control_surface::ControlSurface surface = control_surface::derive_control_surface(spec);
  // A later control of the same module replaces the earlier heading.
  std::map<ModuleKey, std::string_view> modules;
  // Keys and values are views into the surface, which therefore has to stay alive and unchanged
  // until the last module_of call.
  for (const control_surface::SurfaceControl& c : surface.controls) modules[{c.spec_node, c.dsp_node}] = c.module;

  TunableListing out;
  for (const spec::NodeSpec& n : spec.graph.nodes) {
    // Other node types, and graph nodes without a graph, add no tunables or swap choices; the
    // second test also protects the dereference below.
    if (n.type != spec::NodeType::dsp_graph || !n.dsp) continue;
    const node_graph::NodeGraph& graph = *n.dsp;
    const node_graph::GraphInspection inspection = node_graph::inspect_graph(graph);
    for (const node_graph::InspectRecord& record : inspection.nodes) {
      std::string module;
      bool module_known = false;
      for (const dsp_ir::TunableLeafArg& row : record.rows) {
        // Every row of a record sits on the same node, so its module is looked up once.
        if (!module_known) {
          module = module_of(modules, n.id.value, graph, record.id);
          // The flag is separate from the string because an empty heading is a valid result and
          // should not trigger another lookup.
          module_known = true;
        }
        TunableEntry e;
        e.node_id = n.id.value;
        e.dsp_node = record.id.value;
        e.op = std::string(row.op);
        e.arg = std::string(row.arg);
        // Falls back to the raw argument name when the catalog has no label for it.
        e.label = std::string(dsp_ir::arg_label(row.op, row.arg).value_or(row.arg));
        // Copied and not moved, since later rows of the same record use it again.
        e.module = module;
        e.current_value = row.current_value;
        e.min = row.min;
        e.max = row.max;
        e.kind = std::string(dsp_ir::tunable_kind_name(row.kind));
        e.bindable = row.bindable;
        e.control_class = std::string(dsp_ir::control_class_name(row.control_class));
        out.tunables.push_back(std::move(e));
      }
    }
    for (const node_graph::SwapChoice& s : inspection.swaps) {
      // The values are matched to the fields by position, so reordering SwappableEntry's members
      // would mix them up here.
      out.swappable.push_back(SwappableEntry{n.id.value, s.node.value, std::string(dsp_ir::enum_name(s.category)), s.op,
                                             s.candidates});
    }
  }
  for (const control_surface::ModRoute& r : surface.mod_routes) {
    out.mod_routes.push_back(
        ModRouteEntry{r.spec_node, r.from, r.source_label, r.to, r.target_label, r.inlet, r.amount});
  }
  // Needs both a voice part on the surface and a synth block in the spec, which is then
  // dereferenced. The count is the stored one, not the effective_voices() figure that
  // set_synth_config answers with.
  if (surface.voice && spec.synth) out.voice = VoiceEntry{spec.synth->voice_count, spec.synth->glide_s};
  return out;
}

// Without an id the tool can still be registered and described, but a call with valid arguments
// answers with the no-context error.
std::unique_ptr<Tool> make_read_diagnostics_tool(std::optional<std::string> instance_id) {
  return std::make_unique<ReadDiagnosticsTool>(std::move(instance_id));
}
std::unique_ptr<Tool> make_list_tunable_args_tool(SharedSpecStore store) {
  return std::make_unique<ListTunableArgsTool>(std::move(store));
}

}  // namespace kivel::frontier_builder
