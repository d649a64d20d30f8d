/*
 * Cuts the parts of a spec down to small records that can be compared, written as text or handed
 * on as a value. The static makers take the full spec part; the writers and value functions after
 * them need only the record. Binding records hold target records, so a binding is listed together
 * with its targets, while the graph inside a node shows only as a flag.
 */
#pragma once
// The short records that a spec inspection lists for each part of a spec:
// every member always present, in the order below.

#include <cstdint>
#include <string>
#include <vector>

#include "kivel/json/value.hpp"
#include "kivel/json/write.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::spec {

struct IdentitySummary {
    std::string name;
    std::string description;
    KivelFamily family = KivelFamily::unknown;
    static IdentitySummary of(const KivelIdentity& identity);
    friend bool operator==(const IdentitySummary&, const IdentitySummary&) = default;
};

struct NodeSummary {
    std::string id;
    NodeType type;
    json::Object params;
    // Only this flag tells of a graph inside the node; two summaries can be equal while the graphs
    // behind them differ.
    bool has_graph = false;
    static NodeSummary of(const NodeSpec& node);
    friend bool operator==(const NodeSummary&, const NodeSummary&) = default;
};

// For audio and control connections alike.
struct ConnectionSummary {
    std::string from;
    std::uint32_t from_output = 0;
    std::string to;
    std::uint32_t to_input = 0;
    static ConnectionSummary of(const ConnectionSpec& connection);
    // Gives the same record as the audio overload, so a summary alone does not say which kind of
    // connection it came from.
    static ConnectionSummary of(const ControlConnectionSpec& connection);
    friend bool operator==(const ConnectionSummary&, const ConnectionSummary&) = default;
};

struct TargetSummary {
    std::string node_id;
    // The slot wire text, "macro_07__t2".
    std::string param;
    double min = 0.0;
    double max = 0.0;
    static TargetSummary of(const ParamTarget& target);
    // The ends compare as doubles, so a record with a NaN end is unequal even to itself.
    friend bool operator==(const TargetSummary&, const TargetSummary&) = default;
};

struct BindingSummary {
    HostSlot slot = *HostSlot::from_index(0);
    std::string label;
    std::vector<TargetSummary> targets;
    static BindingSummary of(const ControlBinding& binding);
    friend bool operator==(const BindingSummary&, const BindingSummary&) = default;
};

void write_json(json::TextWriter& w, const IdentitySummary& summary);
void write_json(json::TextWriter& w, const NodeSummary& summary);
void write_json(json::TextWriter& w, const ConnectionSummary& summary);
void write_json(json::TextWriter& w, const TargetSummary& summary);
void write_json(json::TextWriter& w, const BindingSummary& summary);

json::Value to_value(const IdentitySummary& summary);
json::Value to_value(const NodeSummary& summary);
json::Value to_value(const ConnectionSummary& summary);
json::Value to_value(const TargetSummary& summary);
json::Value to_value(const BindingSummary& summary);

}  // namespace kivel::spec
