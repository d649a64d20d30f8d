/*
 * Builds the error values that graph compilation returns and turns them into text. Each factory
 * sets kind and the fields that kind uses, leaving the others at their defaults, and message() and
 * debug() switch on kind to read those fields back. A new kind therefore needs a factory and a
 * case in both switches that agree on the fields. message() gives a sentence for people, debug() a
 * compact form that starts with the kind's name.
 */
#include "kivel/runtime/error.hpp"

#include <fmt/format.h>

#include "kivel/json/error.hpp"

namespace kivel::runtime {

using Kind = RuntimeCompileError::Kind;

RuntimeCompileError RuntimeCompileError::duplicate_node_id(spec::SpecNodeId id) {
  RuntimeCompileError e;
  e.kind = Kind::DuplicateNodeId;
  e.node = std::move(id);
  return e;
}
// The text is not always a single id: topo_order passes a whole edge such as `a -> ghost`, and
// resolve_source_buffer a phrase about the missing buffer.
RuntimeCompileError RuntimeCompileError::unknown_endpoint(std::string text) {
  RuntimeCompileError e;
  e.kind = Kind::UnknownEndpoint;
  e.text = std::move(text);
  return e;
}
// Also reports too few edges: compile_graph_spec calls it whenever the count differs from what the
// node needs, so count can be 0, or 1 for a graph_input.
RuntimeCompileError RuntimeCompileError::fan_in(spec::SpecNodeId id, std::size_t count) {
  RuntimeCompileError e;
  e.kind = Kind::FanIn;
  e.node = std::move(id);
  e.count = count;
  return e;
}
RuntimeCompileError RuntimeCompileError::cycle() {
  RuntimeCompileError e;
  e.kind = Kind::Cycle;
  return e;
}
RuntimeCompileError RuntimeCompileError::unsupported_node_type(std::string text) {
  RuntimeCompileError e;
  e.kind = Kind::UnsupportedNodeType;
  e.text = std::move(text);
  return e;
}
RuntimeCompileError RuntimeCompileError::missing_io() {
  RuntimeCompileError e;
  e.kind = Kind::MissingIo;
  return e;
}
RuntimeCompileError RuntimeCompileError::bad_param(std::string node, std::string param, std::string detail) {
  RuntimeCompileError e;
  e.kind = Kind::BadParam;
  e.node_text = std::move(node);
  e.param = std::move(param);
  e.detail = std::move(detail);
  return e;
}
RuntimeCompileError RuntimeCompileError::dsp_ir(spec::SpecNodeId node, std::string detail) {
  RuntimeCompileError e;
  e.kind = Kind::DspIr;
  e.node = std::move(node);
  e.detail = std::move(detail);
  return e;
}
// Leaves node and outer at their defaults; message() picks the whole-graph wording only while
// outer is true.
RuntimeCompileError RuntimeCompileError::too_many_outer_nodes(std::size_t count, std::size_t bound) {
  RuntimeCompileError e;
  e.kind = Kind::TooManyNodes;
  e.count = count;
  e.bound = bound;
  return e;
}
RuntimeCompileError RuntimeCompileError::too_many_dsp_nodes(spec::SpecNodeId node, std::size_t count,
                                                            std::size_t bound) {
  // Starts from the whole-graph error for count and bound, then names the node and clears outer,
  // so that message() says which dsp_graph is too large.
  RuntimeCompileError e = too_many_outer_nodes(count, bound);
  e.node = std::move(node);
  e.outer = false;
  return e;
}

std::string RuntimeCompileError::message() const {
  switch (kind) {
    case Kind::DuplicateNodeId:
      return fmt::format("duplicate node id {}", json::debug_quote(node.value));
    case Kind::UnknownEndpoint:
      return fmt::format("unknown node id {} in connection", json::debug_quote(text));
    case Kind::FanIn:
      return fmt::format("node {} has {} incoming edges (only one supported in this compiler revision)",
                         json::debug_quote(node.value), count);
    case Kind::Cycle:
      return "graph contains a cycle";
    case Kind::UnsupportedNodeType:
      return fmt::format("unsupported node type for runtime: {}", json::debug_quote(text));
    case Kind::MissingIo:
      return "missing graph_input or graph_output";
    case Kind::BadParam:
      return fmt::format("failed to parse parameter {} on node {}: {}", param, node_text, detail);
    case Kind::DspIr:
      return fmt::format("dsp_graph node {}: {}", node.value, detail);
    case Kind::TooManyNodes:
      if (outer) return fmt::format("graph has {} nodes; the runtime compiles at most {}", count, bound);
      return fmt::format("dsp_graph node {}: graph has {} nodes; the runtime compiles at most {}", node.value, count,
                         bound);
  }
  // Reached only if kind holds a value outside the cases above; it keeps every path returning a
  // string.
  return "graph contains a cycle";
}

std::string RuntimeCompileError::debug() const {
  switch (kind) {
    case Kind::DuplicateNodeId:
      return fmt::format("DuplicateNodeId({})", node.debug());
    case Kind::UnknownEndpoint:
      return fmt::format("UnknownEndpoint({})", json::debug_quote(text));
    case Kind::FanIn:
      return fmt::format("FanIn({}, {})", node.debug(), count);
    case Kind::Cycle:
      return "Cycle";
    case Kind::UnsupportedNodeType:
      return fmt::format("UnsupportedNodeType({})", json::debug_quote(text));
    case Kind::MissingIo:
      return "MissingIo";
    case Kind::BadParam:
      return fmt::format("BadParam {{ node: {}, param: {}, detail: {} }}", json::debug_quote(node_text),
                         json::debug_quote(param), json::debug_quote(detail));
    case Kind::DspIr:
      return fmt::format("DspIr {{ node: {}, detail: {} }}", node.debug(), json::debug_quote(detail));
    case Kind::TooManyNodes:
      // Doubled braces print as single ones in fmt. outer is not printed, so here a whole-graph
      // error differs only by its unset node.
      return fmt::format("TooManyNodes {{ node: {}, count: {}, bound: {} }}", json::debug_quote(node.value), count,
                         bound);
  }
  return "Cycle";
}

}  // namespace kivel::runtime
