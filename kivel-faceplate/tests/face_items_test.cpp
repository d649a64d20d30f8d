// A face built of these items, rebuilt every frame as the face builder does, under a scripted
// run of gestures: the exact action queue, the routing-detail region in the item record and the
// topology map's scroll offset surviving the rebuilds.
#include <gtest/gtest.h>

#include "face_items_fixture.hpp"

namespace kivel::faceplate {
namespace {

using gui::Vec2;
namespace view = design::view;
namespace face = design::face;

TEST(FaceItems, AScriptedRunGivesTheExactQueue) {
    test::ItemsFace f;
    ASSERT_TRUE(f.frames(3));
    const gui::ItemRecord* region = gui::find_item(f.h.context().items(), "region:routing-detail");
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(static_cast<int>(region->role), 14);
    const gui::ItemRecord* osc = gui::find_item(f.h.context().items(), "Osc", gui::Role::button);
    const gui::ItemRecord* filter = gui::find_item(f.h.context().items(), "Filter", gui::Role::button);
    const gui::ItemRecord* forward = gui::find_item(f.h.context().items(), "\u203A", gui::Role::button);
    ASSERT_TRUE(osc && filter && forward);
    const Vec2 osc_at = osc->rect.center(), filter_at = filter->rect.center(), forward_at = forward->rect.center();
    const Vec2 empty{region->rect.min.x + 20, region->rect.max.y - 30};

    f.actions.clear();
    f.click(empty);         // no selection: nothing
    f.click(osc_at);        // select
    f.select("osc", 1);     // the view made it the target
    f.click(empty);         // close
    f.click(filter_at);     // toggle another
    f.click(forward_at);    // the next op variant
    const std::vector<design::ViewAction> expected = {
        view::ToggleRoutingDetail{"osc", 1},
        view::CloseRoutingDetail{},
        view::ToggleRoutingDetail{"filt", 2},
        design::FaceAction{face::SwapOp{"osc", "square", 1}},
    };
    ASSERT_EQ(f.actions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(f.actions[i].index(), expected[i].index()) << i;
    }
    EXPECT_EQ(std::get<view::ToggleRoutingDetail>(f.actions[0]).node, "osc");
    EXPECT_EQ(std::get<view::ToggleRoutingDetail>(f.actions[2]).node, "filt");
    EXPECT_EQ(std::get<view::ToggleRoutingDetail>(f.actions[2]).dsp_node, 2u);
    const auto& swap = std::get<face::SwapOp>(std::get<design::FaceAction>(f.actions[3]));
    EXPECT_EQ(swap.node_id, "osc");
    EXPECT_EQ(swap.op, "square");
    EXPECT_EQ(swap.dsp_node, 1u);
}

TEST(FaceItems, TheMapsScrollOffsetSurvivesRebuilds) {
    test::ItemsFace f;
    f.wide_map = true;
    ASSERT_TRUE(f.frames(3));
    const gui::ItemRecord* region = gui::find_item(f.h.context().items(), "region:routing-detail");
    ASSERT_NE(region, nullptr);
    const auto lfo_top = [&f]() -> std::optional<float> {
        const gui::ItemRecord* lfo = gui::find_item(f.h.context().items(), "LFO", gui::Role::button);
        return lfo ? std::optional<float>(lfo->rect.min.y) : std::nullopt;
    };
    const auto before = lfo_top();
    ASSERT_TRUE(before);
    f.h.move_to(region->rect.center());
    ASSERT_TRUE(f.frames(2));
    f.h.input().wheel = -0.25f;
    ASSERT_TRUE(f.frames(4));
    const auto after = lfo_top();
    ASSERT_TRUE(after);
    EXPECT_LT(*after, *before);
    f.h.leave();
    ASSERT_TRUE(f.frames(5));
    EXPECT_EQ(lfo_top(), after);
}

}  // namespace
}  // namespace kivel::faceplate
