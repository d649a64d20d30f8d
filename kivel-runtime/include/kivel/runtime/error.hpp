#pragma once
// The error of every engine compile. Its texts are written for an AI model to read and act on.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "kivel/spec/spec.hpp"

namespace kivel::runtime {

struct RuntimeCompileError {
  enum class Kind : std::uint8_t {
    DuplicateNodeId,
    UnknownEndpoint,
    FanIn,
    Cycle,
    UnsupportedNodeType,
    MissingIo,
    BadParam,
    DspIr,
    // A graph over the runtime's size bound: the outer graph, or the dsp graph of `node`.
    TooManyNodes,
  };
  Kind kind = Kind::Cycle;
  spec::SpecNodeId node;  // DuplicateNodeId, FanIn, DspIr, TooManyNodes (empty for the outer graph)
  std::string text;       // UnknownEndpoint, UnsupportedNodeType
  std::string param;      // BadParam
  std::string node_text;  // BadParam
  std::string detail;     // BadParam, DspIr
  std::size_t count = 0;  // FanIn, TooManyNodes
  std::size_t bound = 0;  // TooManyNodes
  bool outer = true;      // TooManyNodes: the outer graph rather than a dsp graph

  static RuntimeCompileError duplicate_node_id(spec::SpecNodeId id);
  static RuntimeCompileError unknown_endpoint(std::string text);
  static RuntimeCompileError fan_in(spec::SpecNodeId id, std::size_t count);
  static RuntimeCompileError cycle();
  static RuntimeCompileError unsupported_node_type(std::string text);
  static RuntimeCompileError missing_io();
  static RuntimeCompileError bad_param(std::string node, std::string param, std::string detail);
  static RuntimeCompileError dsp_ir(spec::SpecNodeId node, std::string detail);
  static RuntimeCompileError too_many_outer_nodes(std::size_t count, std::size_t bound);
  static RuntimeCompileError too_many_dsp_nodes(spec::SpecNodeId node, std::size_t count, std::size_t bound);

  std::string message() const;
  // The variant name with its fields, e.g. DspIr { node: "fx", detail: "..." }.
  std::string debug() const;
  friend bool operator==(const RuntimeCompileError&, const RuntimeCompileError&) = default;
};

template <class T>
using RuntimeCompiled = std::expected<T, RuntimeCompileError>;

// Bounds of one compile: outer nodes of a spec graph, nodes of one dsp graph (rack bodies
// included).
inline constexpr std::size_t kMaxOuterNodes = 256;
inline constexpr std::size_t kMaxDspGraphNodes = 4096;

}  // namespace kivel::runtime
