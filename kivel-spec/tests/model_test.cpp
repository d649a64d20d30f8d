// Operations of the model itself: node types, ids, the theme default, voice
// and glide limits, node lookup.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kivel/spec/spec.hpp"

using namespace kivel::spec;

// Names must match exactly, without trimming or case folding. The error quotes the text in escaped
// form, so a newline in the input shows as \n and the message stays on one line.
TEST(NodeType, ParsesExactNamesOnly) {
    for (const NodeType t : {NodeType::graph_input, NodeType::graph_output, NodeType::dsp_graph}) {
        EXPECT_EQ(NodeType::try_from(t.into_string()), t);
        EXPECT_EQ(fmt::format("{}", t), t.into_string());
    }
    struct Case {
        std::string_view text, message;
    };
    const Case cases[] = {
        {"Dsp_Graph", R"(unknown node type "Dsp_Graph" (expected graph_input, graph_output, or dsp_graph))"},
        {"dsp", R"(unknown node type "dsp" (expected graph_input, graph_output, or dsp_graph))"},
        {"dsp_graph ", R"(unknown node type "dsp_graph " (expected graph_input, graph_output, or dsp_graph))"},
        {"", R"(unknown node type "" (expected graph_input, graph_output, or dsp_graph))"},
        {"a\"b\\c\n\td", R"(unknown node type "a\"b\\c\n\td" (expected graph_input, graph_output, or dsp_graph))"},
    };
    for (const Case& c : cases) {
        const auto r = NodeType::try_from(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(SpecNodeId, DisplayAndDebugForms) {
    const SpecNodeId id("fx \"1\"");
    EXPECT_EQ(fmt::format("[{}]", id), "[fx \"1\"]");
    // The width is ignored: the id has 6 characters and is not padded to 12.
    EXPECT_EQ(fmt::format("[{:>12}]", id), "[fx \"1\"]");
    EXPECT_EQ(id.debug(), R"(SpecNodeId("fx \"1\""))");
    EXPECT_EQ(SpecNodeId("").debug(), R"(SpecNodeId(""))");
}

TEST(ThemeSpec, DefaultColours) {
    const ThemeSpec t = ThemeSpec::default_theme();
    EXPECT_EQ(t.accent_hex, "#2e8c7b");
    EXPECT_EQ(t.panel_hex, "#f2efe9");
    EXPECT_EQ(t.background_hex, "#e9e6e0");
    // A fresh VisualSpec carries the default theme while a bare ThemeSpec has empty colours. The
    // reader tests depend on this difference between an absent theme and an empty one.
    EXPECT_EQ(VisualSpec{}.theme, t);
    EXPECT_EQ(ThemeSpec{}.accent_hex, "");
}

TEST(SafetyMeta, RecordDefault) {
    EXPECT_EQ(SafetyMeta{}, (SafetyMeta{32, 48, 1.0f, 0}));
}

TEST(SynthConfig, VoiceAndGlideLimits) {
    struct Voices {
        SynthMode mode;
        std::uint32_t count, effective;
    };
    // Mono gives one voice whatever the count, and poly limits the count to 1..32. The count is
    // assigned to the field directly, past the setter, so 0 and 64 do reach effective_voices.
    const Voices voices[] = {{SynthMode::mono, 16, 1}, {SynthMode::poly, 0, 1}, {SynthMode::poly, 8, 8},
                             {SynthMode::poly, 64, 32}, {SynthMode::poly, 32, 32}};
    for (const Voices& v : voices) {
        SynthConfig c;
        c.mode = v.mode;
        c.voice_count = v.count;
        EXPECT_EQ(c.effective_voices(), v.effective) << v.count;
    }
    const std::pair<std::uint32_t, std::uint32_t> counts[] = {{0, 1}, {1, 1}, {31, 31}, {100, 32}};
    // The setter limits the number as it stores it, so the field itself is compared here.
    for (const auto& [n, stored] : counts) {
        SynthConfig c;
        c.set_voice_count(n);
        EXPECT_EQ(c.voice_count, stored) << n;
    }
    const double inf = std::numeric_limits<double>::infinity();
    // Glide is held to 0..5 seconds, infinities included. NaN must become 0, which std::clamp
    // alone would not do, since it returns NaN unchanged.
    const std::pair<double, double> glides[] = {{-1.0, 0.0}, {7.5, 5.0}, {0.25, 0.25}, {inf, 5.0}, {-inf, 0.0},
                                                {std::nan(""), 0.0}};
    for (const auto& [s, stored] : glides) {
        SynthConfig c;
        c.set_glide_s(s);
        EXPECT_EQ(c.glide_s, stored) << s;
    }
}

TEST(GraphSpec, NodeByIdTakesTheFirstMatch) {
    GraphSpec g;
    g.nodes.push_back(NodeSpec{SpecNodeId("a"), NodeType::graph_input, SynthRole::voice, {}, std::nullopt});
    g.nodes.push_back(NodeSpec{SpecNodeId("b"), NodeType::dsp_graph, SynthRole::voice, {}, std::nullopt});
    g.nodes.push_back(NodeSpec{SpecNodeId("b"), NodeType::graph_output, SynthRole::fx, {}, std::nullopt});
    ASSERT_NE(g.node_by_id(SpecNodeId("b")), nullptr);
    // Comparing addresses proves that the first of the two "b" nodes is returned, and that the
    // pointer leads into g.nodes itself. Adding nodes may reallocate the vector and leave such a
    // pointer dangling.
    EXPECT_EQ(g.node_by_id(SpecNodeId("b")), &g.nodes[1]);
    EXPECT_EQ(g.node_by_id(SpecNodeId("B")), nullptr);
    EXPECT_EQ(g.node_by_id(SpecNodeId("b ")), nullptr);
}

TEST(TargetCurve, EqualityLooksAtTheKindsOwnFields) {
    // A log curve has no use for tau, so a leftover value there must not make two log curves
    // differ.
    TargetCurve stray = TargetCurve::log();
    stray.tau = 3.0;
    EXPECT_EQ(stray, TargetCurve::log());
    EXPECT_NE(TargetCurve::exp(1.0), TargetCurve::exp(2.0));
    EXPECT_NE(TargetCurve::linear(), TargetCurve::log());
    EXPECT_NE(TargetCurve::stages({}), TargetCurve::stages({{0.0, 1.0, 0.0}}));
}
