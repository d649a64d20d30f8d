#pragma once
// The topology map is drawn one flow layer after another: this groups its node records by the
// layer each one carries. Works on any record with an unsigned 32-bit `layer`, so the face
// builder's node record needs nothing from here.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <ranges>
#include <type_traits>
#include <vector>

namespace kivel::faceplate_topology {

template <typename Node>
concept LayeredNode = requires(const Node& n) {
  { n.layer } -> std::convertible_to<std::uint32_t>;
};

// Layer k holds the records whose `layer` is k, in input order; there are (largest layer + 1)
// layers, unused ones left empty, and none for an empty input. The pointers borrow `nodes`.
template <std::ranges::forward_range Range>
  requires LayeredNode<std::ranges::range_value_t<Range>> &&
           std::is_lvalue_reference_v<std::ranges::range_reference_t<Range>>
auto topology_layers(const Range& nodes) {
  using Node = std::ranges::range_value_t<Range>;
  std::vector<std::vector<const Node*>> layers;
  if (std::ranges::empty(nodes)) return layers;
  std::uint32_t largest = 0;
  for (const Node& node : nodes) largest = std::max<std::uint32_t>(largest, node.layer);
  // Counted in 64 bits so the largest 32-bit index does not wrap to zero layers.
  layers.resize(static_cast<std::size_t>(std::uint64_t{largest} + 1));
  for (const Node& node : nodes) layers[static_cast<std::uint32_t>(node.layer)].push_back(std::addressof(node));
  return layers;
}

}  // namespace kivel::faceplate_topology
