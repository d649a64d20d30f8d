/*
 * Drives a headless Harness through whole frames and checks what its GuiContext gives back:
 * responses, recorded shapes, item records and platform output. Build callbacks write what they
 * see into locals of the test, and the assertions read those once the frame has returned. Input
 * tests first run a plain frame to learn where a widget lies, then aim the pointer at that
 * rectangle. Popups, clipboard text and pressed buttons live on in the harness between frames, so
 * the order of frames within a test matters. The id and memory tests need no harness.
 */
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <stdexcept>

#include "kivel/gui/harness.hpp"
#include "kivel/gui/scopes.hpp"

namespace kivel::gui {
namespace {

std::function<void()> panel(std::function<void()> body) { return in_panel(std::move(body)); }

Harness make_harness(float scale = 1.0f) {
    auto h = Harness::create(scale, {400, 300});
    EXPECT_TRUE(h.has_value()) << h.error();
    return std::move(*h);
}

TEST(WidgetId, SaltsAreStableDistinctAndTyped) {
    const WidgetId area = WidgetId::named("area");
    EXPECT_EQ(area.with("knob"), WidgetId::named("area").with("knob"));
    EXPECT_NE(area.with("knob"), area.with("knob2"));
    EXPECT_NE(area.with("knob"), WidgetId::named("other").with("knob"));
    EXPECT_NE(area.with(1), area.with(2));
    EXPECT_NE(area.with("1"), area.with(1));  // a text and a number never meet
    // The order of salts counts, so the same two names nested the other way round give another
    // widget.
    EXPECT_NE(area.with("a").with("b"), area.with("b").with("a"));
    EXPECT_NE(WidgetId(0).folded(), 0u);
    // Both 32-bit halves are 1 here, so a plain XOR of them would fold to 0, which ImGui takes to
    // mean no item.
    EXPECT_NE(WidgetId(0x0000000100000001ull).folded(), 0u);
}

TEST(TempMemory, OneValuePerIdAndType) {
    TempMemory m;
    const WidgetId id = WidgetId::named("dial");
    EXPECT_EQ(m.get<float>(id), std::nullopt);
    // Values are keyed by id and type together: the second float replaces 0.5 with 0.25, while the
    // string under the same id sits beside it. Removing the float later leaves the 9.0 stored
    // under the salted id.
    m.insert(id, 0.5f);
    m.insert(id, 0.25f);  // replaces
    m.insert(id, std::string("text"));
    m.insert(id.with("x"), 9.0f);
    EXPECT_EQ(m.get<float>(id), 0.25f);
    EXPECT_EQ(m.get<std::string>(id), "text");
    EXPECT_EQ(m.get<double>(id), std::nullopt);
    m.remove<float>(id);
    EXPECT_EQ(m.get<float>(id), std::nullopt);
    EXPECT_EQ(m.get<float>(id.with("x")), 9.0f);
}

TEST(GuiContext, FontsHoldTheNamedRangesAndSizeByEm) {
    auto h = make_harness();
    GuiContext& ctx = h.context();
    for (const FontKind kind : {FontKind::proportional, FontKind::monospace}) {
        for (const ImWchar c : {0x00E9, 0x2026, 0x2039, 0x203A, 0x2014, 0x25C0, 0x25B6, 0x266A, 0x03A9}) {
            // FindGlyph would answer a missing character with the fallback glyph and hide the gap;
            // the NoFallback form returns null instead.
            EXPECT_NE(ctx.font(kind)->FindGlyphNoFallback(c), nullptr) << std::hex << c;
        }
    }
    // DejaVu's ascent − descent is 2384 of 2048 units per em.
    EXPECT_NEAR(ctx.font_pixels(FontKind::proportional, 10.0f), 10.0f * 2384.0f / 2048.0f, 0.01f);
    // Font pixels follow the harness scale: size 10 gives about 11.64 at scale 1 and 17.46 at 1.5.
    // The measured text width has a looser bound, growth by more than 1.3.
    auto big = make_harness(1.5f);
    EXPECT_NEAR(big.context().font_pixels(FontKind::proportional, 10.0f), 1.5f * 10.0f * 2384.0f / 2048.0f, 0.01f);
    EXPECT_GT(big.context().text_size("Kivel", FontKind::proportional, 13).x,
              ctx.text_size("Kivel", FontKind::proportional, 13).x * 1.3f);
}

TEST(GuiContext, AFailingFrameEndsBalancedAndTheNextRuns) {
    auto h = make_harness();
    // Five scopes are open when the body throws. Unwinding destroys them in reverse order, colour
    // first and padding last, which is the nesting ImGui's Begin/End and Push/Pop pairs demand.
    auto r = h.frame(panel([] {
        StyleVarScope pad(ImGuiStyleVar_FramePadding, Vec2{1, 1});
        IdScope id(WidgetId::named("x"));
        GroupScope group;
        ChildScope child(WidgetId::named("c"), {50, 50});
        StyleColorScope colour(ImGuiCol_Text, Color::opaque(1, 2, 3));
        throw std::runtime_error("face failed");
    }));
    ASSERT_FALSE(r.has_value());
    // The exception does not leave frame(); its what() text becomes the error of the result.
    EXPECT_EQ(r.error(), "face failed");
    bool ran = false;
    // The second assignment overrides Button's own result, so ran tells that the body got past the
    // button, not that it was clicked.
    EXPECT_TRUE(h.frame(panel([&] { ran = ImGui::Button("ok"); ran = true; })).has_value());
    EXPECT_TRUE(ran);
    // Frames are over by now, so the harness's context has to be made current before ImGui's
    // internal stacks can be read.
    CurrentContext c(h.context());
    EXPECT_EQ(ImGui::GetCurrentContext()->StyleVarStack.Size, 0);
    EXPECT_EQ(ImGui::GetCurrentContext()->ColorStack.Size, 0);
}

TEST(GuiContext, ClickAndDragResponses) {
    auto h = make_harness();
    const WidgetId id = WidgetId::named("pad");
    std::vector<Response> seen;
    const auto build = panel([&] { seen.push_back(h.context().allocate({100, 100}, id, Sense::click_and_drag)); });
    ASSERT_TRUE(h.frame(build).has_value());
    const Rect rect = seen.back().rect;
    // Drops the layout frame's response, so that index 0 below is the press frame. The rectangle
    // was copied out before this.
    seen.clear();
    h.click(rect.center(), build);
    // A click takes two frames, press and release, and is reported on the release.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].clicked);
    EXPECT_TRUE(seen[1].clicked);
    EXPECT_FALSE(seen[1].secondary_clicked);

    seen.clear();
    h.drag(rect.center(), rect.center() + Vec2{0, -40}, 10, build);
    int started = 0, stopped = 0;
    float dy = 0.0f;
    // Each frame reports just its own movement, so the deltas must add up to the whole 40 upwards,
    // negative because y grows downwards. Start and stop must each show up in a single frame.
    for (const auto& r : seen) {
        started += r.drag_started;
        stopped += r.drag_stopped;
        dy += r.drag_delta.y;
    }
    EXPECT_EQ(started, 1);
    EXPECT_EQ(stopped, 1);
    EXPECT_NEAR(dy, -40.0f, 0.01f);
    EXPECT_TRUE(seen.front().drag_started);
    EXPECT_TRUE(seen.back().drag_stopped);
}

// A release over the item is a click only when the pointer stayed near the press.
TEST(GuiContext, AReleaseAfterADragInsideTheItemIsNoClick) {
    struct Case {
        float distance;
        int button;
        bool click;
    };
    // The limit between click and drag lies somewhere from 2 to 12, and the secondary button
    // follows the same rule as the primary.
    for (const Case c : {Case{0.0f, 0, true}, Case{2.0f, 0, true}, Case{12.0f, 0, false}, Case{30.0f, 0, false},
                         Case{2.0f, 1, true}, Case{12.0f, 1, false}}) {
        // A fresh harness per case keeps button and drag state from leaking into the next one.
        auto h = make_harness();
        const WidgetId id = WidgetId::named("pad");
        std::vector<Response> seen;
        const auto build = panel([&] { seen.push_back(h.context().allocate({100, 100}, id, Sense::click_and_drag)); });
        ASSERT_TRUE(h.frame(build).has_value());
        const Rect rect = seen.back().rect;
        seen.clear();
        const Vec2 from = rect.center();
        h.move_to(from);
        h.set_button(c.button, true);
        ASSERT_TRUE(h.frame(build).has_value());
        // Out and back: the release lands close to the press after a real drag.
        h.move_to(from + Vec2{c.distance, 0});
        ASSERT_TRUE(h.frame(build).has_value());
        // For distance 12 the release is 3 from the press, so the verdict must rest on how far the
        // pointer strayed while held, not on where it let go.
        h.move_to(from + Vec2{c.distance / 4, 0});
        ASSERT_TRUE(h.frame(build).has_value());
        h.set_button(c.button, false);
        ASSERT_TRUE(h.frame(build).has_value());
        int clicks = 0;
        for (const auto& r : seen) clicks += c.button == 0 ? r.clicked : r.secondary_clicked;
        EXPECT_EQ(clicks, c.click ? 1 : 0) << "distance " << c.distance << " button " << c.button;
    }
}

TEST(Painter, RecordsInOrderReplacesNarrowsAndFades) {
    auto h = make_harness();
    const Color red = Color::opaque(255, 0, 0);
    ASSERT_TRUE(h.frame(panel([&] {
                     Painter p = h.context().painter();
                     // Takes slot 0 before the circle is drawn. The rectangle put there later by
                     // replace() therefore lies beneath the circle, though its shape is decided
                     // last.
                     const std::size_t frame = p.reserve();
                     p.circle_filled({50, 50}, 10, red);
                     Painter inner = p.narrowed(Rect{{0, 0}, {20, 20}});
                     // The line keeps its end at {30, 30}; the cut to 20 by 20 is carried by the
                     // record's clip.
                     inner.line({0, 0}, {30, 30}, Stroke{1, red});
                     p.replace(frame, shape::RectShape{Rect{{0, 0}, {100, 100}}, 4, Color::opaque(1, 2, 3), {}});
                     Painter ghost = p.narrowed(Rect{{0, 0}, {400, 300}});
                     ghost.set_opacity(0.0f);
                     ghost.circle_filled({5, 5}, 3, red);
                 }))
                    .has_value());
    const auto& shapes = h.context().shapes();
    // Slot, circle, line and faded circle: replace() adds no record, and a shape at opacity 0 is
    // still recorded, with a transparent fill.
    ASSERT_EQ(shapes.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<shape::RectShape>(shapes[0].shape));
    EXPECT_TRUE(std::holds_alternative<shape::Circle>(shapes[1].shape));
    EXPECT_EQ(shapes[2].clip.max, (Vec2{20, 20}));
    EXPECT_TRUE(std::get<shape::Circle>(shapes[3].shape).fill.is_transparent());
}

TEST(GuiContext, ItemRecordClipboardUrlsAndCursor) {
    auto h = make_harness();
    ASSERT_TRUE(h.frame(panel([&] {
                     if (ImGui::Button("Copy id")) {
                     }
                     // Must follow the button directly, because GetItemRectMin and GetItemRectMax
                     // describe the last item submitted.
                     h.context().record_item(ItemRecord{WidgetId::named("b"), "Copy id", Role::button,
                                                        Rect{vec(ImGui::GetItemRectMin()), vec(ImGui::GetItemRectMax())},
                                                        {}, {}});
                     ImGui::SetClipboardText("abc-123");
                     h.context().open_url("https://example.org/");
                     ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
                 }))
                    .has_value());
    const ItemRecord* item = find_item(h.context().items(), "Copy id", Role::button);
    ASSERT_NE(item, nullptr);
    EXPECT_GT(item->rect.width(), 0.0f);
    EXPECT_EQ(find_item(h.context().items(), "Copy id", Role::label), nullptr);
    const PlatformOutput out = h.context().take_output();
    EXPECT_EQ(out.copied_text, "abc-123");
    EXPECT_EQ(out.open_urls, std::vector<std::string>{"https://example.org/"});
    EXPECT_EQ(out.cursor, CursorShape::hand);
    EXPECT_EQ(h.context().clipboard(), "abc-123");
    // Taking the output empties it, so a copy is handed to the platform once, while clipboard()
    // goes on holding the text.
    EXPECT_FALSE(h.context().take_output().copied_text.has_value());
}

TEST(Scopes, ComboOpensAcrossFramesAndClosesOnAPick) {
    auto h = make_harness();
    int choice = 0;
    Rect button;
    Rect second;
    const auto build = panel([&] {
        ComboScope combo("##pick", choice == 0 ? "one" : "two");
        button = Rect{vec(ImGui::GetItemRectMin()), vec(ImGui::GetItemRectMax())};
        if (combo.open()) {
            if (ImGui::Selectable("one", choice == 0)) choice = 0;
            if (ImGui::Selectable("two", choice == 1)) choice = 1;
            // Read after the second Selectable, so it is the rectangle of "two"; it is written
            // only while the list is open.
            second = Rect{vec(ImGui::GetItemRectMin()), vec(ImGui::GetItemRectMax())};
        }
    });
    ASSERT_TRUE(h.frame(build).has_value());
    // The centre comes from the closed combo's frame, before the click runs build again and writes
    // button anew.
    h.click(button.center(), build);
    // ImGui fits a new popup to the contents of its earlier frame, so the list needs further
    // frames before the position of "two" can be aimed at.
    ASSERT_TRUE(h.frame(build).has_value());
    const auto open_popups = [&] {
        CurrentContext c(h.context());
        return ImGui::GetCurrentContext()->OpenPopupStack.Size;
    };
    EXPECT_EQ(open_popups(), 1);
    ASSERT_TRUE(h.frame(build).has_value());  // still open a frame later
    EXPECT_EQ(open_popups(), 1);
    const ItemRecord* none = find_item(h.context().items(), "two");
    EXPECT_EQ(none, nullptr);  // ImGui's own widgets record nothing by themselves
    // A picked Selectable closes its popup by default, which brings the open count back to 0.
    h.click(second.center(), build);
    EXPECT_EQ(choice, 1);
    EXPECT_EQ(open_popups(), 0);
}

}  // namespace
}  // namespace kivel::gui
