/*
 * Checks the transport readout as text and as painted shapes. The strings from transport_text are
 * compared with literals and with what Python's formatter prints for the same numbers. The
 * painting test goes through paint(), which draws one readout in a fresh harness and hands back
 * the recorded shapes.
 */
#include "kivel/faceplate/transport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "kivel/gui/harness.hpp"
#include "kivel/test_support/run_command.hpp"

namespace kivel::faceplate {
namespace {

namespace shape = gui::shape;

TEST(TransportText, Cases) {
    // Beats are right-aligned in seven columns, so 12.5 becomes two spaces and 12.50, while
    // 12345.68 is eight wide and lengthens the line instead of being cut. An absent value drops
    // its whole part.
    const struct {
        TransportReadout readout;
        std::string_view text;
    } cases[] = {
        {{12.5, 120.0, true}, "beat   12.50   120.0 BPM"},
        {{3.25, {}, false}, "beat    3.25"},
        {{{}, 98.04, false}, "98.0 BPM"},
        {{12345.678, {}, false}, "beat 12345.68"},
        {{{}, {}, false}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(transport_text(c.readout), c.text);
}

TEST(TransportText, MatchesPythonFormat) {
    // 7.125 and 174.25 are exact binary ties at the printed precision, where two formatters could
    // round differently.
    const double beats[] = {0.0, -1.005, 7.125, 99999.994, 1e9};
    const double tempos[] = {120.0, 0.05, 174.25, 33.349999};
    std::string want;
    std::string program = "import sys\n";
    for (const double b : beats) {
        for (const double t : tempos) {
            want += transport_text({b, t, true}) + "\n";
            // Seventeen significant digits carry a double to Python without loss; the doubled
            // braces come out single for Python's own format call.
            program += fmt::format("print('beat {{:>7.2f}}   {{:.1f}} BPM'.format({:.17g}, {:.17g}))\n", b, t);
        }
    }
    EXPECT_EQ(test_support::run_command("/usr/bin/python3 -c \"" + program + "\""), want);
}

struct Painted {
    std::vector<gui::RecordedShape> shapes;
};

Painted paint(const TransportReadout& r, gui::Rect cell) {
    auto h = gui::Harness::create(1.0f, {400, 200});
    EXPECT_TRUE(h.has_value());
    Painted out;
    EXPECT_TRUE(h->frame(gui::in_panel([&] {
        gui::Painter p = h->context().painter();
        transport_readout(r, p, widgets::Theme{}, cell, 1.0f);
    })).has_value());
    // Taken out into the result, since the harness ends with this function.
    out.shapes = h->context().shapes();
    return out;
}

TEST(TransportReadout, SymbolAndTextPlaces) {
    const widgets::Theme theme;
    const gui::Rect cell{{100, 20}, {300, 40}};
    const Painted playing = paint({12.5, 120.0, true}, cell);
    ASSERT_EQ(playing.shapes.size(), 2u);
    const auto& tri = std::get<shape::ConvexFill>(playing.shapes[0].shape);
    EXPECT_EQ(tri.points, (std::vector<gui::Vec2>{{102.2f, 26}, {102.2f, 34}, {109, 30}}));
    EXPECT_EQ(tri.fill, theme.entry(7));
    const auto& text = std::get<shape::Text>(playing.shapes[1].shape);
    EXPECT_EQ(text.text, "beat   12.50   120.0 BPM");
    EXPECT_EQ(text.pos.x, 117);
    EXPECT_EQ(text.font, gui::FontKind::monospace);
    EXPECT_EQ(text.size, 10.0f);
    EXPECT_EQ(text.color, theme.entry(6));

    // Stopped with nothing reported: the square alone; a narrow cell cuts nothing.
    const Painted stopped = paint({}, {{0, 0}, {3, 10}});
    ASSERT_EQ(stopped.shapes.size(), 1u);
    const auto& square = std::get<shape::RectShape>(stopped.shapes[0].shape);
    // The square is centred in the 10-point height: 5 less and plus 3.4.
    EXPECT_FLOAT_EQ(square.rect.min.x, 1.6f);
    EXPECT_FLOAT_EQ(square.rect.min.y, 1.6f);
    EXPECT_FLOAT_EQ(square.rect.max.x, 8.4f);
    EXPECT_FLOAT_EQ(square.rect.max.y, 8.4f);
    EXPECT_EQ(square.rounding, 1.0f);
    EXPECT_EQ(square.fill, theme.entry(6));
    const Painted narrow = paint({12345.678, 60, false}, {{0, 0}, {20, 10}});
    EXPECT_EQ(std::get<shape::Text>(narrow.shapes[1].shape).text, "beat 12345.68   60.0 BPM");
}

}  // namespace
}  // namespace kivel::faceplate
