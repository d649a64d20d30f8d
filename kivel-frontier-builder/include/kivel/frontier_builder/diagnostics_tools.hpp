#pragma once
// The two read-only tools that say what a client can adjust and how the instance is doing:
// `read_diagnostics` (the live audio-health telemetry of the tool set's instance) and
// `list_tunable_args` (the editable controls of a stored spec, as the faceplate shows them, with
// the swappable nodes, the modulation routes and the voice settings). Both answer their records
// in declared member order and read null arguments as {}.
//
// The telemetry is looked up through a process-wide routine that the plug-in installs at load;
// with none installed every instance reads as having no telemetry yet.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/frontier_builder/spec_store.hpp"
#include "kivel/frontier_builder/tool.hpp"
#include "kivel/json/write.hpp"
#include "kivel/observability/telemetry.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::frontier_builder {

using TelemetryLookup = std::function<std::optional<observability::TelemetrySnapshot>(std::string_view instance)>;

// Replaces the process's lookup (an empty function removes it). Any thread.
void install_telemetry_lookup(TelemetryLookup lookup);
// The installed lookup's answer; none without one.
[[nodiscard]] std::optional<observability::TelemetrySnapshot> lookup_instance_telemetry(std::string_view instance);

// {instance, kind, logging_on, active, latest, max_cpu_pct, recent_xruns, history}.
void write_diagnostics_report(const observability::TelemetrySnapshot& report, json::TextWriter& w);
// {cpu_pct, peak, dc, voices, xruns, max_block_ms, deadline_ms}, non-finite floats as null.
void write_telemetry_sample(const observability::TelemetrySample& sample, json::TextWriter& w);

// One editable argument of a stored spec's graphs.
struct TunableEntry {
  std::string node_id;
  std::uint32_t dsp_node = 0;
  std::string op;
  std::string arg;
  std::string label;
  std::string module;
  double current_value = 0.0;
  double min = 0.0;
  double max = 0.0;
  std::string kind;           // "filter_cutoff" ... "generic"
  bool bindable = false;
  std::string control_class;  // "macro" or "setting"
  friend bool operator==(const TunableEntry&, const TunableEntry&) = default;
};

// One node whose op can be swapped in place.
struct SwappableEntry {
  std::string node_id;
  std::uint32_t dsp_node = 0;
  std::string category;
  std::string op;
  std::vector<std::string> variants;
  friend bool operator==(const SwappableEntry&, const SwappableEntry&) = default;
};

// One modulation route of the faceplate's mod matrix.
struct ModRouteEntry {
  std::string node_id;
  std::uint32_t source = 0;
  std::string source_label;
  std::uint32_t target = 0;
  std::string target_label;
  std::string arg;
  double amount = 0.0;
  friend bool operator==(const ModRouteEntry&, const ModRouteEntry&) = default;
};

struct VoiceEntry {
  std::uint32_t voice_count = 0;
  double glide_s = 0.0;
};

struct TunableListing {
  std::vector<TunableEntry> tunables;
  std::vector<SwappableEntry> swappable;
  std::vector<ModRouteEntry> mod_routes;  // written only when not empty
  std::optional<VoiceEntry> voice;        // instruments only
};

void write_tunable_entry(const TunableEntry& e, json::TextWriter& w);
void write_swappable_entry(const SwappableEntry& e, json::TextWriter& w);
void write_mod_route_entry(const ModRouteEntry& e, json::TextWriter& w);
void write_tunable_listing(const TunableListing& listing, json::TextWriter& w);

// The listing of a spec: every `dsp_graph` node's graph in the spec's node order.
[[nodiscard]] TunableListing list_tunable_args(const spec::KivelSpec& spec);

// `read_diagnostics` carries the instance id of its tool set (none in a monitor set).
[[nodiscard]] std::unique_ptr<Tool> make_read_diagnostics_tool(std::optional<std::string> instance_id);
[[nodiscard]] std::unique_ptr<Tool> make_list_tunable_args_tool(SharedSpecStore store);

}  // namespace kivel::frontier_builder
