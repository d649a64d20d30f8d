#pragma once
// The compact text form of the spec records: what sessions, presets,
// exemplars and tool results carry. It comes from the same member tables as
// the value form (spec_json.hpp), so the members and their omissions are the
// same; only two things differ: members stand in declaration order, not
// sorted by key, and a single-precision member prints its own shortest
// digits (an estimated_cpu_relative read from 0.1 is written 0.1).
//
//   {"schema_version":1,"identity":{"name":"Tape Echo","description":"","family":"delay"},
//    "graph":{...},"controls":{"bindings":[]},"visual":null,"safety":{...},"synth":null}
//
// Reading text parses it (64 MiB, 4,194,304 values and 127 open levels at
// most; syntax errors end in " at line L column C") and hands the value to
// the record's one value reader, whose errors carry no position.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/json/error.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/read.hpp"
#include "kivel/json/write.hpp"
#include "kivel/node_graph/graph_json.hpp"
#include "kivel/spec/spec.hpp"
#include "kivel/spec/spec_json.hpp"

namespace kivel::spec {

void write_json(json::TextWriter& w, const KivelSpec& spec);
void write_json(json::TextWriter& w, const KivelIdentity& identity);
void write_json(json::TextWriter& w, const GraphSpec& graph);
void write_json(json::TextWriter& w, const NodeSpec& node);
void write_json(json::TextWriter& w, const ConnectionSpec& connection);
void write_json(json::TextWriter& w, const ControlConnectionSpec& connection);
void write_json(json::TextWriter& w, const ControlSpec& controls);
void write_json(json::TextWriter& w, const ControlBinding& binding);
void write_json(json::TextWriter& w, const ControlMeta& meta);
void write_json(json::TextWriter& w, const ParamTarget& target);
// {"type":"exp","tau":2.5}: the tag first, then the variant's members.
void write_json(json::TextWriter& w, const TargetCurve& curve);
// {x, y, tension}.
void write_json(json::TextWriter& w, const CurvePoint& point);
void write_json(json::TextWriter& w, const VisualSpec& visual);
void write_json(json::TextWriter& w, const ThemeSpec& theme);
void write_json(json::TextWriter& w, const SafetyMeta& safety);
void write_json(json::TextWriter& w, const SynthConfig& synth);

// Lists element by element; an absent optional record as null.
template <class X>
void write_json(json::TextWriter& w, const std::vector<X>& list) {
    w.begin_array();
    for (const X& e : list) write_json(w, e);
    w.end_array();
}
template <class X>
void write_json(json::TextWriter& w, const std::optional<X>& record) {
    if (record) {
        write_json(w, *record);
    } else {
        w.null();
    }
}

// The `voice` entry of the tunables listing: {"voice_count":n,"glide_s":x}.
void write_voice_entry(json::TextWriter& w, const SynthConfig& synth);

// The theme handed on as a value (its members then print in key order).
json::Value theme_spec_to_value(const ThemeSpec& theme);

template <class T>
std::string to_json_text(const T& record) {
    std::string out;
    json::TextWriter w(out);
    write_json(w, record);
    return out;
}

template <class T>
json::Result<T> from_json_text(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return json::fail(value.error().message());
    return json::read_as<T>(std::move(*value));
}

}  // namespace kivel::spec
