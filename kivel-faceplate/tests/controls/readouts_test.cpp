// The read-outs: the status strip's texts and marks, and the MCP chip's size, look and copy.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <limits>

#include "kivel/faceplate/controls/readouts.hpp"
#include "kivel/gui/test_support.hpp"
#include "kivel/platform/spawn.hpp"
#include "kivel/test_support/skip.hpp"
#include "toolbar_fixture.hpp"
#include "control_golden.hpp"
#include "x11_editor.hpp"  // last: Xlib's macros

namespace kivel::faceplate {
namespace {

using gui::test::shapes_of;

// Values that telemetry fields of type float can hold and that the text and the rectangles have to
// cope with.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Rounding works on the exact binary value, with ties to even: 2.5 gives 2 and 0.5 gives 0, while
// 1.005f lies just below 1.005 and gives 1.00. A small negative keeps its sign as -0.000. "voice"
// and "xrun" are singular only for 1. State 1 reads live, 0 idle, and 2 drops the numbers
// altogether, whatever they hold.
TEST(StatusStripText, AsPythonFormatsIt) {
    // text_oracle.py prints the rows with python3's format().
    const std::pair<StatusReadout, std::string_view> rows[] = {
      {{1uLL, 12.4f, 99.6f, 1u, 0.5f, 0.0004f, 1}, "live  CPU 12%  pk 100%  1 voice  1 xrun  peak 0.50  DC 0.000"},
      {{0uLL, 0.0f, 0.0f, 0u, 0.0f, 0.0f, 0}, "idle  CPU 0%  pk 0%  0 voices  0 xruns  peak 0.00  DC 0.000"},
      {{4uLL, 50.0f, 60.0f, 3u, 0.9f, 0.1f, 2}, "no telemetry"},
      {{7uLL, 2.5f, 0.5f, 2u, 1.005f, -0.0004f, 1}, "live  CPU 2%  pk 0%  2 voices  7 xruns  peak 1.00  DC -0.000"},
      {{18446744073709551615uLL, 100.0f, 250.0f, 4294967295u, 12.345f, 0.0125f, 0}, "idle  CPU 100%  pk 250%  4294967295 voices  18446744073709551615 xruns  peak 12.35  DC 0.013"},
      {{2uLL, kNan, kInf, 0u, -kInf, kNan, 1}, "live  CPU nan%  pk inf%  0 voices  2 xruns  peak -inf  DC nan"},
    };
    for (const auto& [readout, text] : rows) EXPECT_EQ(status_strip_text(readout), text) << text;
}

// Missing telemetry maps to state 2. Telemetry that is present maps to 1 or 0 by its active flag,
// with its numbers kept either way, so an idle strip still shows the last values.
TEST(StatusStripText, TheSnapshotsTelemetryAsTheReadout) {
    EXPECT_EQ(status_readout(std::nullopt).state, 2);
    EXPECT_EQ(status_strip_text(status_readout(std::nullopt)), "no telemetry");
    design::TelemetryReadout t;
    t.cpu_pct = 12.4f;
    t.max_cpu_pct = 99.6f;
    t.voices = 1;
    t.recent_xruns = 3;
    t.peak = 0.25f;
    t.dc = 0.0004f;
    t.active = true;
    // The xrun count comes first in the read-out, so the 3 here is recent_xruns and the 1 after
    // the percentages is voices.
    EXPECT_EQ(status_readout(t), (StatusReadout{3, 12.4f, 99.6f, 1, 0.25f, 0.0004f, 1}));
    EXPECT_EQ(status_strip_text(status_readout(t)), "live  CPU 12%  pk 100%  1 voice  3 xruns  peak 0.25  DC 0.000");
    t.active = false;  // the last update is 5 seconds old or more: the same values, idle
    EXPECT_EQ(status_strip_text(status_readout(t)), "idle  CPU 12%  pk 100%  1 voice  3 xruns  peak 0.25  DC 0.000");
    // A registered instance without samples reads zeros.
    EXPECT_EQ(status_strip_text(status_readout(design::TelemetryReadout{})),
              "idle  CPU 0%  pk 0%  0 voices  0 xruns  peak 0.00  DC 0.000");
}

// Adds a default theme to the shared control fixture, so the tests can name the expected colours
// by theme entry.
struct Readouts : test::ControlFixture {
    widgets::Theme theme;
};

// The rectangle starts at (30, 40) and is 22 high, so its middle is at y 51. The dot sits 6 in
// from the left edge and the text starts 16 in.
TEST_F(Readouts, TheStripsDotAndLine) {
    StatusReadout readout{0, 12.0f, 40.0f, 2, 0.5f, 0.0f, 1};
    const gui::Rect rect = gui::Rect::from_size({30, 40}, status_strip_size());
    // readout is captured by reference, so the change of its state further down shows in the next
    // frame without a new callback.
    draw = [&](std::vector<design::ViewAction>&) { status_strip(readout, ctx(), theme, rect); };
    frame();
    EXPECT_EQ(status_strip_size(), (gui::Vec2{420, 22}));
    auto dot = shapes_of<gui::shape::Circle>(ctx()).at(0);
    EXPECT_EQ(dot.center, (gui::Vec2{36, 51}));
    EXPECT_EQ(dot.radius, 4.0f);
    EXPECT_EQ(dot.fill, theme.entry(7));
    auto line = shapes_of<gui::shape::Text>(ctx()).at(0);
    EXPECT_EQ(line.pos.x, 46.0f);
    EXPECT_EQ(line.text, status_strip_text(readout));
    EXPECT_EQ(line.font, gui::FontKind::monospace);
    EXPECT_EQ(line.size, 11.0f);
    EXPECT_EQ(line.color, theme.entry(6));
    EXPECT_EQ(line.wrap_width, 0.0f);
    // The text's top depends on the font's line height, so the height is measured and the middle
    // of the line is compared instead.
    const float height = ctx().text_size(line.text, gui::FontKind::monospace, 11.0f).y;
    EXPECT_NEAR(line.pos.y + height / 2, 51.0f, 0.01f);

    readout.state = 2;  // diagnostics off: an outlined dot and "no telemetry"
    frame();
    dot = shapes_of<gui::shape::Circle>(ctx()).at(0);
    EXPECT_TRUE(dot.fill.is_transparent());
    EXPECT_EQ(dot.stroke, (gui::Stroke{1.2f, theme.entry(6)}));
    EXPECT_EQ(shapes_of<gui::shape::Text>(ctx()).at(0).text, "no telemetry");
}

TEST_F(Readouts, TheChipsWidthIsItsMonospaceTextPlusTwelve) {
    // DejaVu Sans Mono advances 1233/2048 em per character.
    const float advance = 10.0f * 1233.0f / 2048.0f;
    // "MCP ab" has 6 characters of about 6.02 each, which with the 12 of padding makes about 48.1.
    // The prefix counts in the width although it is not copied.
    const gui::Vec2 short_chip = mcp_chip_size(ctx(), "ab");
    const gui::Vec2 long_chip = mcp_chip_size(ctx(), "abcdefghij");
    EXPECT_EQ(short_chip.y, 18.0f);
    EXPECT_NEAR(short_chip.x, 6 * advance + 12.0f, 0.2f);
    // Taking the difference of two chips cancels the prefix and the padding and leaves the advance
    // of 8 more characters.
    EXPECT_NEAR(long_chip.x - short_chip.x, 8 * advance, 0.2f);
}

// Goes through the chip's states in order: at rest, hovered with its tip, then clicked. Output is
// taken before the hover and again after it, so the copied text at the end can come from nothing
// but the click.
TEST_F(Readouts, AChipClickCopiesTheBareIdAndTheTipNamesIt) {
    const std::string id = "kv-7f3a";
    const gui::Rect rect = gui::Rect::from_size({50, 50}, mcp_chip_size(ctx(), id));
    draw = [&](std::vector<design::ViewAction>&) { mcp_chip(id, ctx(), gui::WidgetId::named("face"), theme, rect); };
    frame();
    const gui::ItemRecord* chip = item("MCP kv-7f3a", gui::Role::button);
    ASSERT_NE(chip, nullptr);
    // The instance id is part of the widget id, so chips of two instances under the same parent do
    // not share one.
    EXPECT_EQ(chip->id, gui::WidgetId::named("face").with("mcp-chip").with(id));
    auto box = shapes_of<gui::shape::RectShape>(ctx()).at(0);
    EXPECT_EQ(box.rect, rect);
    EXPECT_EQ(box.rounding, 4.0f);
    EXPECT_EQ(box.fill, theme.entry(1));
    EXPECT_EQ(box.stroke, (gui::Stroke{1.0f, theme.entry(3)}));
    const auto text = shapes_of<gui::shape::Text>(ctx()).at(0);
    EXPECT_EQ(text.text, "MCP kv-7f3a");
    EXPECT_EQ(text.font, gui::FontKind::monospace);
    EXPECT_EQ(text.size, 10.0f);
    EXPECT_EQ(text.color, theme.entry(6));
    (void)ctx().take_output();

    h.move_to(rect.center());
    frame();
    EXPECT_EQ(shapes_of<gui::shape::RectShape>(ctx()).at(0).fill, theme.entry(2));
    EXPECT_NE(item("MCP kv-7f3a", gui::Role::label), nullptr);  // the tip's first line
    EXPECT_NE(item("Click to copy the MCP instance id", gui::Role::label), nullptr);
    // Hovering alone must not touch the clipboard.
    EXPECT_FALSE(ctx().take_output().copied_text.has_value());
    // Press and release are given a frame each, since ImGui reads the button's state once per
    // frame; both in one step could pass unseen.
    h.set_button(0, true);
    frame();
    h.set_button(0, false);
    frame();
    EXPECT_EQ(ctx().take_output().copied_text, id);
}

TEST_F(Readouts, EmptyRectsDrawAndSenseNothing) {
    draw = [&](std::vector<design::ViewAction>&) {
        // A chip without width and a strip whose right edge is not a number. The click goes to the
        // chip's collapsed edge at x 50, halfway down its height.
        mcp_chip("id", ctx(), gui::WidgetId::named("face"), theme, {{50, 50}, {50, 68}});
        status_strip({}, ctx(), theme, {{0, 0}, {kNan, 22}});
    };
    click_at({50, 59});
    EXPECT_TRUE(ctx().shapes().empty());
    EXPECT_FALSE(ctx().take_output().copied_text.has_value());
}

// A real editor window under the suite's X server: an XTest click on the chip offers the bare id
// as the CLIPBOARD, and xclip reads it. Other tests share the server and a clipboard owner of
// theirs may never answer, so every read is bounded and the click repeats until it took.
TEST(McpChipX11, AClickPutsTheBareIdOnTheClipboard) {
    if (std::getenv("DISPLAY") == nullptr) KIVEL_SKIP() << "no X display";
    test::X11Editor editor;
    ASSERT_TRUE(editor.open());
    // The smallest host the view accepts: it reports an instance id and drops every action, as the
    // chip gives none.
    struct Host final : design::FaceplateHost {
        design::FaceSnapshot snapshot() override {
            design::FaceSnapshot s;
            s.instance_id = "kv-x11-chip";
            return s;
        }
        void dispatch(design::FaceAction) override {}
        void sync_host_params() override {}
    };
    FaceplateViewState state(std::make_shared<Host>());
    // Written by show_face in every frame and read by the clicks, so some frames have to run
    // before the first click has a target.
    gui::Rect chip;
    ViewServices services = default_view_services();
    // Replaces the plug-in's face by the chip alone.
    services.show_face = [&](gui::GuiContext& c, const design::FaceSnapshot& snap, float, const FaceplateViewState&) {
        const gui::Vec2 size = mcp_chip_size(c, *snap.instance_id);
        // The chip's size and offset are in points here, and c.points brings both to the window's
        // own scale.
        chip = gui::Rect::from_size({c.points(40), c.points(40)}, {c.points(size.x), c.points(size.y)});
        mcp_chip(*snap.instance_id, c, gui::WidgetId::named("face"), widgets::Theme{}, chip);
        return std::vector<design::ViewAction>{};
    };
    editor.frames(state, services, 3);

    std::string copied;
    for (int attempt = 0; attempt < 20 && copied != "kv-x11-chip"; ++attempt) {
        // The window is asked first whether it offers the id. If not, the click is repeated and
        // the next attempt looks again, so xclip runs only when there is something to read.
        if (editor.window->offered_clipboard() != "kv-x11-chip") {
            editor.click(chip.center(), state, services);
            continue;
        }
        // The read runs in a child process because the owner of an X selection has to answer the
        // request itself. This window is the owner, so waiting for xclip without handling events
        // would block both.
        auto xclip = platform::ChildProcess::spawn({"xclip", "-o", "-selection", "clipboard"});
        ASSERT_TRUE(xclip.has_value());
        std::optional<platform::ExitStatus> done;
        // At most 3000 polls with 10 ms between them, about 30 seconds in all for one read.
        for (int i = 0; i < 3000 && !done; ++i) {
            editor.window->pump_events();  // the request comes to our window
            auto polled = xclip->poll();
            ASSERT_TRUE(polled.has_value());
            done = *polled;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A reader that got no answer is ended here, and the outer loop starts another one.
        if (!done) xclip->kill();
        if (done && done->success()) copied = xclip->output();
    }
    // Checks the offer apart from the transfer, so a failure tells whether the click or the read
    // went wrong.
    EXPECT_EQ(editor.window->offered_clipboard(), "kv-x11-chip");
    EXPECT_EQ(copied, "kv-x11-chip");
}

TEST_F(Readouts, GoldenImageOfTheChipAndTheStrip) {
    const StatusReadout live{1, 12.4f, 99.6f, 3, 0.5f, 0.0004f, 1};
    test::expect_golden(h, "readouts", {440, 70}, [&](const widgets::Theme& t) {
        // The callback holds the theme by reference, so the frames that use it run before this
        // function returns.
        draw = [&](std::vector<design::ViewAction>&) {
            mcp_chip("kv-7f3a", ctx(), gui::WidgetId::named("face"), t,
                     gui::Rect::from_size({10, 10}, mcp_chip_size(ctx(), "kv-7f3a")));
            status_strip(live, ctx(), t, gui::Rect::from_size({10, 40}, status_strip_size()));
        };
        frames(2);
    });
}

// The primitives measure and paint in pixels: at scale 2 the chip is 36 high and the strip 840 x
// 44. The dot moves to (10 + 12, 100 + 22), twice its offset at scale 1.
TEST_F(Readouts, AsPrimitivesAtScaleTwo) {
    // Measured before the harness is replaced, to have the size at the fixture's own scale for
    // comparison.
    const gui::Vec2 chip_points = mcp_chip_size(ctx(), "kv-7f3a");
    h = std::move(*gui::Harness::create(2.0f, {800, 500}));
    // Built after the new harness is in place, since the area refers to the context it is given.
    const design::GuiArea area{ctx(), gui::WidgetId::named("face")};
    McpChipItem chip("kv-7f3a");
    StatusStripItem strip(StatusReadout{});
    const gui::Vec2 size = chip.measure(area, theme);
    EXPECT_NEAR(size.x, 2 * chip_points.x, 0.5f);  // the text at twice the pixels, plus 24
    EXPECT_EQ(size.y, 36.0f);
    EXPECT_EQ(strip.measure(area, theme), (gui::Vec2{840, 44}));
    const gui::Rect chip_rect = gui::Rect::from_size({10, 10}, size);
    draw = [&](std::vector<design::ViewAction>& q) {
        chip.paint(area, theme, chip_rect, q);
        strip.paint(area, theme, gui::Rect::from_size({10, 100}, strip.measure(area, theme)), q);
    };
    frame();
    EXPECT_EQ(shapes_of<gui::shape::Circle>(ctx()).at(0).center, (gui::Vec2{22, 122}));
    // The copied text leaves through the context's output and not the action queue, so the click
    // returns no actions.
    EXPECT_TRUE(click("MCP kv-7f3a", gui::Role::button).empty());  // nothing for the plug-in
    EXPECT_EQ(ctx().take_output().copied_text, "kv-7f3a");
}

}  // namespace
}  // namespace kivel::faceplate
