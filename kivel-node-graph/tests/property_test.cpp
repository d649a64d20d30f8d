// Random edit sequences, as a client could issue them, never leave a graph
// that fails to read back from its own JSON.
#include "graph_fixture.hpp"

#include "graph_editor.hpp"

using namespace kivel::node_graph;
using namespace kivel::node_graph::testing;

TEST(GraphProperty, RandomEditsRoundTripThroughJson) {
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        Editor editor(seed);
        NodeGraph g;
        if (seed % 2 == 0) g.next_id = seed;
        for (int i = 0; i < 150; ++i) {
            editor.step(g);
            const std::string text = text_of(g);
            const auto back = graph_from_json_text(text);
            ASSERT_TRUE(back) << "seed " << seed << " step " << i << ": " << back.error().message() << "\n" << text;
            ASSERT_EQ(*back, g) << "seed " << seed << " step " << i << "\n" << text;
            ASSERT_EQ(text_of(*back), text);
        }
    }
}
