#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/controls/paint_harness.hpp"
#include "kivel/faceplate/controls/oscillator_picker.hpp"
#include "kivel/wavetable/catalogue.hpp"

namespace kivel::faceplate {
namespace {

using dsp_ir::BuiltinCycle;
using dsp_ir::OscSource;
using dsp_ir::WavetableContent;
using gui::Vec2;
using widgets::RowAction;

OscSource analog(BuiltinCycle shape) { return OscSource{OscSource::Analog{shape}}; }
OscSource content(WavetableContent c) { return OscSource{OscSource::Wavetable{std::move(c)}}; }
OscSource factory(const wavetable::WavetablePreset* p) { return content(WavetableContent{WavetableContent::Table{p}}); }

TEST(OscPicker, ThumbnailFrameFollowsTheClampedRoundedMorph) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::size_t frames;
        double morph;
        std::size_t want;
    };
    for (const Case c : {Case{5, 0.5, 2}, Case{5, -0.3, 0}, Case{5, 1.7, 4}, Case{5, nan, 0}, Case{5, 1.0, 4},
                         Case{4, 0.5, 2},  // 1.5 rounds away from zero
                         Case{1, 0.9, 0}, Case{0, 0.5, 0}, Case{3, std::numeric_limits<double>::infinity(), 2},
                         Case{3, -std::numeric_limits<double>::infinity(), 0}}) {
        EXPECT_EQ(osc_thumbnail_frame(c.frames, c.morph), c.want) << c.frames << " frames, morph " << c.morph;
    }
}

TEST(OscPicker, GroupsAreTheStockShapesThenTheCatalogueByCategoryBuiltOnce) {
    const auto& groups = osc_source_groups();
    EXPECT_EQ(&groups, &osc_source_groups());  // shared, not rebuilt per picker
    ASSERT_EQ(groups.size(), 1 + wavetable::kPresetCategoryCount);
    EXPECT_EQ(groups[0].name, "Basic Shapes");
    ASSERT_EQ(groups[0].entries.size(), kStockShapeCount);
    const char* names[] = {"Sine", "Saw", "Square", "Pulse", "Triangle", "Soft Saw"};
    for (std::size_t i = 0; i < kStockShapeCount; ++i) EXPECT_EQ(groups[0].entries[i].name, names[i]);
    EXPECT_EQ(groups[0].entries[1].description, "bright and buzzy \u2014 all harmonics");
    EXPECT_EQ(groups[0].entries[3].description, "PWM \u2014 set the Width knob");

    const char* labels[] = {"Analog", "Digital", "Spectral", "Vowel", "Bass"};
    std::size_t flat = 0;
    const auto names_flat = osc_catalog_names();
    for (std::size_t g = 1; g < groups.size(); ++g) {
        EXPECT_EQ(groups[g].name, labels[g - 1]);
        for (const auto& entry : groups[g].entries) {
            ASSERT_LT(flat, names_flat.size());
            EXPECT_EQ(entry.name, names_flat[flat]);
            EXPECT_EQ(entry.description, wavetable::preset_by_name(entry.name)->character);
            ++flat;
        }
    }
    EXPECT_EQ(flat, wavetable::presets().size());
    EXPECT_EQ(osc_source_count(), kStockShapeCount + flat);
}

TEST(OscPicker, CurrentIndexOfEachSourceKind) {
    const auto names = osc_catalog_names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(osc_source_index(analog(BuiltinCycle::Sine)), 0u);
    EXPECT_EQ(osc_source_index(analog(BuiltinCycle::SoftSaw)), 5u);
    EXPECT_EQ(osc_source_index(factory(wavetable::preset_by_name(names.back()))), osc_source_count() - 1);
    EXPECT_EQ(osc_source_index(factory(wavetable::preset_by_name(names[2]))), kStockShapeCount + 2);

    // A table the catalogue does not hold, and the contents that name no entry.
    const wavetable::WavetablePreset stray{{}, "no_such_table", "", wavetable::PresetCategory::Bass};
    EXPECT_EQ(osc_source_index(factory(&stray)), std::nullopt);
    EXPECT_EQ(osc_source_index(factory(nullptr)), std::nullopt);
    EXPECT_EQ(osc_source_index(content(WavetableContent{})), std::nullopt);
    EXPECT_EQ(osc_source_index(content(WavetableContent{WavetableContent::Formula{"sin(phase)"}})), std::nullopt);
    EXPECT_EQ(osc_source_index(content(WavetableContent{WavetableContent::RecipeContent{}})), std::nullopt);
    EXPECT_EQ(osc_source_index(content(WavetableContent{WavetableContent::Points{}})), std::nullopt);
    EXPECT_EQ(osc_source_index(OscSource{OscSource::Loaded{}}), std::nullopt);
}

TEST(OscPicker, NextIndexWrapsAndSkipsTheCurrentEntry) {
    const std::uint64_t last = osc_source_count() - 1;
    EXPECT_EQ(osc_next_index(RowAction::step(true), last), 0u);  // last catalogue entry to "Sine"
    EXPECT_EQ(osc_next_index(RowAction::step(false), 0u), last);
    EXPECT_EQ(osc_next_index(RowAction::step(true), 2u), 3u);
    EXPECT_EQ(osc_next_index(RowAction::choose(4), 4u), std::nullopt);  // already current
    EXPECT_EQ(osc_next_index(RowAction::choose(last + 1), 0u), std::nullopt);
    // Without a current entry the row chooses; a choice of entry 0 is a change then.
    EXPECT_EQ(osc_next_index(RowAction::choose(0), std::nullopt), 0u);
    EXPECT_EQ(osc_next_index(RowAction::choose(last), std::nullopt), last);
}

TEST(OscPicker, SourceAtAnIndex) {
    EXPECT_EQ(osc_source_at(0), analog(BuiltinCycle::Sine));
    EXPECT_EQ(osc_source_at(4), analog(BuiltinCycle::Triangle));
    const auto names = osc_catalog_names();
    EXPECT_EQ(osc_source_at(kStockShapeCount), factory(wavetable::preset_by_name(names.front())));
    EXPECT_EQ(osc_source_at(osc_source_count() - 1), factory(wavetable::preset_by_name(names.back())));
    EXPECT_EQ(osc_source_at(osc_source_count()), std::nullopt);
    EXPECT_EQ(osc_source_at(std::numeric_limits<std::uint64_t>::max()), std::nullopt);
    // Every entry round-trips through its source.
    for (std::uint64_t i = 0; i < osc_source_count(); ++i) {
        const auto source = osc_source_at(i);
        ASSERT_TRUE(source.has_value()) << i;
        EXPECT_EQ(osc_source_index(*source), i);
    }
}

// A picker of 200 x 100 at (20, 40): the thumbnail 70 high, the row from y 114 to 140.
struct PickerFixture : ::testing::Test {
    test::PaintHarness p;
    OscWaveformPickerState picker;
    gui::Rect rect = gui::Rect::from_size({20, 40}, {200, 100});

    PickerFixture() {
        picker.node = "osc";
        picker.dsp_node = 2;
        picker.width = 200;
        picker.height = 100;
        picker.fallback_label = "Custom";
        picker.preview = {0.0f, 1.0f, 0.0f, -1.0f};
        p.paint = [this](const design::GuiArea& area, design::ActionQueue& out) {
            OscWaveformPickerState copy = picker;
            copy.paint(area, p.theme, rect, out);
        };
    }
    const design::face::SetOscSource* sent() {
        EXPECT_EQ(p.actions.size(), 1u);
        return p.face_action<design::face::SetOscSource>(0);
    }
    void press(std::string_view arrow) {
        p.frame();
        const gui::ItemRecord* button = p.item(arrow);
        ASSERT_NE(button, nullptr) << arrow;
        p.click(button->rect.center());
    }
};

TEST_F(PickerFixture, ThumbnailShowsTheMorphFrame) {
    // Frame i rises to i / 4: the thumbnail of frames at morph 0.5 is the thumbnail of frame 2.
    for (int i = 0; i < 5; ++i) picker.frames.push_back({0.0f, static_cast<float>(i) / 4.0f, 0.0f, -0.5f});
    picker.morph = 0.5;
    p.frame();
    const auto with_frames = p.shapes<gui::shape::Polyline>();
    ASSERT_FALSE(with_frames.empty());
    const std::vector<float> frame2 = picker.frames[2];
    picker.frames.clear();
    picker.preview = frame2;
    p.frame();
    EXPECT_EQ(p.shapes<gui::shape::Polyline>(), with_frames);
    picker.preview = {0.0f, 0.9f, 0.0f, -0.9f};
    p.frame();
    EXPECT_NE(p.shapes<gui::shape::Polyline>(), with_frames);
}

TEST_F(PickerFixture, RowSitsBelowTheThumbnailAndFallsToTheTopOfAShortRect) {
    p.frame();
    ASSERT_NE(p.item("\u25C0"), nullptr);
    EXPECT_EQ(p.item("\u25C0")->rect.min, (Vec2{20, 114}));
    EXPECT_FALSE(p.shapes<gui::shape::Polyline>().empty());

    rect = gui::Rect::from_size({20, 40}, {200, 30});  // no room for a thumbnail
    p.frame();
    EXPECT_EQ(p.item("\u25C0")->rect.min, (Vec2{20, 44}));
    EXPECT_TRUE(p.shapes<gui::shape::Polyline>().empty());
    EXPECT_TRUE(p.actions.empty());
}

TEST_F(PickerFixture, TheButtonNamesTheCurrentEntryOrTheFallback) {
    picker.source = analog(BuiltinCycle::Pulse);
    p.frame();
    EXPECT_NE(gui::find_item(p.items(), "Pulse", gui::Role::button), nullptr);
    picker.source = content(WavetableContent{WavetableContent::Formula{"sin(phase)"}});
    p.frame();
    EXPECT_NE(gui::find_item(p.items(), "Custom", gui::Role::button), nullptr);
}

TEST_F(PickerFixture, ArrowsWrapBetweenSineAndTheLastCatalogueEntry) {
    const auto names = osc_catalog_names();
    const auto* last = wavetable::preset_by_name(names.back());
    picker.source = factory(last);
    press("\u25B6");
    ASSERT_NE(sent(), nullptr);
    EXPECT_EQ(sent()->source, analog(BuiltinCycle::Sine));
    EXPECT_EQ(sent()->node_id, "osc");
    EXPECT_EQ(sent()->dsp_node, 2u);

    p.actions.clear();
    picker.source = analog(BuiltinCycle::Sine);
    press("\u25C0");
    ASSERT_NE(sent(), nullptr);
    EXPECT_EQ(sent()->source, factory(last));
}

TEST_F(PickerFixture, WithoutACurrentEntryTheArrowsChooseTheEnds) {
    const wavetable::WavetablePreset stray{{}, "no_such_table", "", wavetable::PresetCategory::Bass};
    picker.source = factory(&stray);
    press("\u25B6");
    ASSERT_NE(sent(), nullptr);
    EXPECT_EQ(sent()->source, analog(BuiltinCycle::Sine));
    p.actions.clear();
    picker.source = content(WavetableContent{WavetableContent::Formula{"x"}});
    press("\u25C0");
    ASSERT_NE(sent(), nullptr);
    EXPECT_EQ(sent()->source, factory(wavetable::preset_by_name(osc_catalog_names().back())));
}

TEST_F(PickerFixture, DegenerateRectsAndNonFiniteSizes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const gui::Rect r : {gui::Rect{{20, 40}, {20, 140}}, gui::Rect{{nan, 40}, {200, 140}},
                              gui::Rect{{20, 40}, {220, 40}}}) {
        rect = r;
        p.click({30, 50});
        EXPECT_TRUE(p.items().empty());
        EXPECT_TRUE(p.actions.empty());
    }
    picker.width = nan;
    picker.height = -4;
    p.paint = [this](const design::GuiArea& area, design::ActionQueue&) {
        EXPECT_EQ(picker.measure(area, p.theme), (Vec2{0, 0}));
    };
    p.frame();
}

}  // namespace
}  // namespace kivel::faceplate
