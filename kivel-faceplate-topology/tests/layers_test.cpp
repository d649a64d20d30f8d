/*
 * Checks the grouping in two ways: a helper turns each layer's borrowed pointers into record names
 * so that whole groupings compare as nested string lists, and a second test compares the pointers
 * with the input's own addresses.
 */
#include "kivel/faceplate_topology/layers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kivel::faceplate_topology::topology_layers;

struct Node {
  std::string name;
  std::uint32_t layer = 0;
};

// Each layer as the names of its records, in order.
std::vector<std::vector<std::string>> names(const std::vector<Node>& nodes) {
  std::vector<std::vector<std::string>> out;
  for (const auto& layer : topology_layers(nodes)) {
    auto& names_of_layer = out.emplace_back();
    for (const Node* node : layer) names_of_layer.push_back(node->name);
  }
  return out;
}

TEST(TopologyLayers, GroupsByLayerInInputOrder) {
  using Layers = std::vector<std::vector<std::string>>;
  EXPECT_EQ(names({}), Layers{});
  EXPECT_EQ(names({{"a", 0}}), (Layers{{"a"}}));
  // The largest layer is 2, so three layers come back; n1 and n3 share the last one in input order
  // although n2 stands between them.
  EXPECT_EQ(names({{"n1", 2}, {"n2", 0}, {"n3", 2}, {"n4", 1}}), (Layers{{"n2"}, {"n4"}, {"n1", "n3"}}));
  // Unused lower layers stay as empty entries.
  EXPECT_EQ(names({{"a", 3}, {"b", 3}, {"c", 3}}), (Layers{{}, {}, {}, {"a", "b", "c"}}));
}

TEST(TopologyLayers, PointsIntoTheInput) {
  // The vector is named because the layers hold pointers into it and must not outlive it.
  const std::vector<Node> nodes = {{"x", 1}, {"y", 0}};
  const auto layers = topology_layers(nodes);
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].front(), &nodes[1]);
  EXPECT_EQ(layers[1].front(), &nodes[0]);
}

}  // namespace
