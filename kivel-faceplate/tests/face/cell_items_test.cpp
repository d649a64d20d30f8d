/*
 * Checks the face's control cells, module panels and modulation band by painting them in headless
 * frames and reading back sizes, item records, text shapes and actions. Small builders make the
 * controls and host values, and Inputs gathers them for the cell functions. Frame paints a ready
 * item once for layout checks. Gesture tests instead rebuild the item in every frame, so whatever
 * lasts through a click or drag has to live outside the item. Items are painted from the origin,
 * so a rectangle found in one Frame is a valid click position in another with the same inputs.
 */
#include "kivel/faceplate/face/cell_items.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivel/faceplate/face/control_cells.hpp"
#include "kivel/gui/harness.hpp"
#include "kivel/gui/items.hpp"
#include "../face_test_support.hpp"

namespace kivel::faceplate::face {
namespace {

using control_surface::ControlKind;
using control_surface::SurfaceControl;

// Headless frames that measure and paint one item from the origin, keeping the item record.
struct Frame {
    // Built in a lambda because create can fail and its result has to be unwrapped before the
    // member is initialised. EXPECT is used since ASSERT can't return from a function with a
    // result.
    gui::Harness h = [] {
        auto made = gui::Harness::create(1.0f, {1400, 900});
        EXPECT_TRUE(made.has_value());
        return std::move(*made);
    }();
    design::Theme theme;
    design::ActionQueue actions;

    // Measures and paints in the same frame, giving the item exactly the size it asked for, and
    // returns that size. Actions are added to the member queue and stay there for the test to
    // read.
    gui::Vec2 paint(design::Primitive& item) {
        gui::Vec2 size;
        const auto done = h.frame(gui::in_panel([&] {
            const design::GuiArea area{h.context(), gui::WidgetId::named("face")};
            size = item.measure(area, theme);
            item.paint(area, theme, gui::Rect::from_size({0, 0}, size), actions);
        }));
        EXPECT_TRUE(done.has_value());
        return size;
    }
    gui::Vec2 size_of(const design::Primitive& item) {
        gui::Vec2 size;
        (void)h.frame(gui::in_panel([&] {
            size = item.measure({h.context(), gui::WidgetId::named("face")}, theme);
        }));
        return size;
    }
    // Finds an item by its label among the harness's records, or gives null when no such item was
    // drawn.
    [[nodiscard]] const gui::ItemRecord* item(std::string_view label) {
        return gui::find_item(h.context().items(), label);
    }
};

// The default node and dsp_node show up in action texts: a power click on such a control reads
// "enabled osc#1 false". Tests of the modulation band pass their own node and category.
SurfaceControl control(ControlKind::Value kind, std::string label = "Cutoff", std::string node = "osc",
                       std::uint32_t dsp_node = 1, std::uint8_t category = 2) {
    SurfaceControl c;
    c.kind.value = std::move(kind);
    c.spec_node = std::move(node);
    c.module = "Filter";
    c.label = std::move(label);
    c.dsp_node = dsp_node;
    c.category = category;
    return c;
}

// The kind picks the widget: the tests below find a fader for 1 and a toggle for 2. The slot is
// what a control's binding is matched against.
design::BoundControlView host(std::string slot, std::uint8_t kind, float value) {
    design::BoundControlView h;
    h.slot = std::move(slot);
    h.label = "Drive";
    h.display = "42 %";
    h.value = value;
    h.kind = kind;
    return h;
}

// Holds the lists a cell is built from. A test fills in only those it needs and the others stay
// empty.
struct Inputs {
    std::vector<SurfaceControl> controls;
    std::vector<design::BoundControlView> hosts;
    std::vector<float> levels;
    std::vector<dsp_exec::ModValueReading> live;
    [[nodiscard]] CellInputs get() const { return {controls, hosts, levels, live, 1.0f}; }
};

TEST(FaceCellItems, CellSizesByKind) {
    Inputs in;
    // The MacroSlot case needs a host control with its slot name; without one there would be no
    // cell to measure.
    in.hosts = {host("macro_01", 0, 0.5f)};
    ControlKind::Sample sample;
    // The synced and the free form of a rate have the same size, so switching between them doesn't
    // move the neighbouring cells.
    const std::vector<std::pair<SurfaceControl, gui::Vec2>> cases{
        {control(ControlKind::MacroSlot{"macro_01"}), {70, 72}},
        {control(ControlKind::SyncableArg{"rate", std::nullopt, ControlKind::Synced{1.0}}), {70, 94}},
        {control(ControlKind::SyncableArg{"rate", std::nullopt, ControlKind::Free{"hz", 2, 0, 10}}), {70, 94}},
        {control(ControlKind::DirectionSelect{1}), {70, 72}},
        {control(ControlKind::EnumChoice{"mode", "b", {"a", "b"}}), {176, 72}},
        {control(ControlKind::Knob{std::nullopt, "cutoff", "hz", 500, 500, 20, 2000}), {70, 72}},
        {control(ControlKind::IntKnob{"steps", {}, 3, 0, 8}), {118, 72}},
        {control(ControlKind::OpType{"svf", {"svf", "ladder"}, {}, 2}), {176, 72}},
        {control(ControlKind::Oscillator{}), {176, 106}},
        {control(sample), {176, 128}},
        {control(ControlKind::Wavetable{}), {176, 106}},
        {control(ControlKind::BusKey{0}), {70, 72}},
    };
    Frame f;
    for (const auto& [c, size] : cases) {
        auto cell = build_control_cell(c, in.get());
        // The variant's index tells which kind failed, as every case has the same label.
        ASSERT_NE(cell, nullptr) << c.kind.value.index();
        EXPECT_EQ(f.paint(*cell), size) << c.kind.value.index();
        // Named for screen readers by the label as written.
        ASSERT_NE(f.item("Cutoff"), nullptr);
    }
}

TEST(FaceCellItems, KindsWithoutACell) {
    Inputs in;
    in.hosts = {host("macro_01", 0, 0.5f)};
    // Power, envelope and shape controls get no cell here; the panel and band tests below cover
    // how they are drawn. The last case is bound to macro_09, which no host control provides,
    // whereas a rate with no binding at all does get a cell.
    for (const auto& c : {control(ControlKind::Power{}), control(ControlKind::Adsr{}), control(ControlKind::Shape{}),
                          // A depth slot has no host control of its own.
                          control(ControlKind::MacroSlot{"macro_01_depth"}),
                          control(ControlKind::SyncableArg{"rate", "macro_09", ControlKind::Free{}})}) {
        EXPECT_EQ(build_control_cell(c, in.get()), nullptr) << c.kind.value.index();
    }
}

TEST(FaceCellItems, HostControlCells) {
    Inputs in;
    // Bound to macro_02, so this control changes how that slot's host cell is drawn, although the
    // host control itself is an ordinary one.
    in.controls = {control(ControlKind::SyncableArg{"rate", "macro_02", ControlKind::Synced{0.5}}, "Rate")};
    in.hosts = {host("macro_01", 2, 0.49f), host("macro_02", 0, 0.5f), host("macro_03", 1, 0.5f)};
    Frame f;
    for (const auto& h : in.hosts) {
        auto cell = host_control_cell(h, in.get());
        const gui::Vec2 size = f.paint(*cell);
        // A slot a synced rate is bound to shows that rate's division cell.
        EXPECT_EQ(size, (h.slot == "macro_02" ? gui::Vec2{70, 94} : gui::Vec2{70, 72})) << h.slot;
    }
    // The toggle switches at one half, with 0.5 itself counting as on: 0.49 is off.
    EXPECT_FALSE(toggle_state(in.hosts[0]).on);
    EXPECT_TRUE(toggle_state(host("macro_01", 2, 0.5f)).on);
    EXPECT_EQ(fader_state(in.hosts[2]).position, 0.5f);
}

// Integer controls are paired even when another kind stands between them. From A, K, B, C come the
// pair A and B at A's place, then K, then C alone.
TEST(FaceCellItems, IntegerPairsThenKnobThenSingle) {
    Inputs in;
    in.controls = {control(ControlKind::IntKnob{"a", {}, 1, 0, 4}, "A"), control(ControlKind::Knob{}, "K"),
                   control(ControlKind::IntKnob{"b", {}, 1, 0, 4}, "B"),
                   control(ControlKind::IntKnob{"c", {}, 1, 0, 4}, "C")};
    // The numbers are indices into the controls list, in the order the module shows them.
    auto cells = module_control_cells({0, 1, 2, 3}, in.get());
    ASSERT_EQ(cells.size(), 3u);
    Frame f;
    // A pair is as wide as a single integer cell but 22 points taller: 94 against 72.
    EXPECT_EQ(f.paint(*cells[0]), (gui::Vec2{118, 94}));
    EXPECT_NE(f.item("A"), nullptr);
    EXPECT_NE(f.item("B"), nullptr);
    EXPECT_EQ(f.paint(*cells[1]), (gui::Vec2{70, 72}));
    EXPECT_EQ(f.paint(*cells[2]), (gui::Vec2{118, 72}));
    EXPECT_EQ(integer_column(in.controls[1]), nullptr);
}

TEST(FaceCellItems, ModulePanelHoldsItsCellsAndSwitch) {
    design::FaceSnapshot s;
    s.surface.controls = {control(ControlKind::Power{true}, "Power"), control(ControlKind::Knob{}, "Cutoff"),
                          control(ControlKind::Adsr{}, "Env", "env", 4, 3)};
    Frame f;
    // The group names controls 0 and 1 only, so the envelope at index 2 must not appear, although
    // it is in the same snapshot.
    auto panel = module_panel(s, {}, {0, 1}, 600.0f, 1.0f);
    f.paint(*panel);
    EXPECT_NE(f.item("shelf:Filter"), nullptr);
    EXPECT_NE(f.item("Cutoff"), nullptr);
    EXPECT_EQ(f.item("Env"), nullptr);
}

// Every frame builds the item anew from the same inputs, as the face does, and paints it at the
// origin; a click goes where the item's widget sits.
std::vector<std::string> click_item(const std::function<design::PrimitivePtr()>& make, gui::Vec2 at) {
    // Starts from a fresh harness and queue, so the result holds only what this one interaction
    // sent.
    Frame f;
    const auto build = gui::in_panel([&] {
        auto item = make();
        const design::GuiArea area{f.h.context(), gui::WidgetId::named("face")};
        const gui::Vec2 size = item->measure(area, f.theme);
        item->paint(area, f.theme, gui::Rect::from_size({0, 0}, size), f.actions);
    });
    // The pointer rests on the spot for two frames before the press, so the item has been laid out
    // and hovered by the time it is clicked.
    f.h.move_to(at);
    (void)f.h.frame(build);
    (void)f.h.frame(build);
    f.h.click(at, build);
    (void)f.h.frame(build);
    return test::describe(f.actions);
}

TEST(FaceCellItems, ToggleAndPowerClicks) {
    Inputs in;
    // 0.2 is below one half, so the toggle starts off and the click must send 1. The click's x of
    // 35 is the middle of a cell 70 wide.
    in.hosts = {host("macro_04", 2, 0.2f)};
    // The toggle sits centred under the title: a click turns the slot on in one gesture.
    EXPECT_EQ(click_item([&] { return host_control_cell(in.hosts[0], in.get()); }, {35, 30}),
              (std::vector<std::string>{"begin macro_04", "set macro_04 1", "end macro_04"}));

    design::FaceSnapshot s;
    s.surface.controls = {control(ControlKind::Power{true}, "Power")};
    // A first painting only finds out where the switch lies. The click then goes to the same place
    // in a separate harness with the same layout.
    Frame probe;
    auto panel = module_panel(s, {}, {0}, 300.0f, 1.0f);
    probe.paint(*panel);
    const auto* power = probe.item("power");
    ASSERT_NE(power, nullptr);
    const auto seen = click_item([&] { return module_panel(s, {}, {0}, 300.0f, 1.0f); }, power->rect.center());
    // The control is built switched on, so a click asks for off.
    EXPECT_EQ(seen, (std::vector<std::string>{"enabled osc#1 false"}));
}

TEST(FaceCellItems, FaderDragIsOneGesture) {
    Inputs in;
    in.hosts = {host("macro_05", 1, 0.25f)};
    Frame f;
    const auto build = gui::in_panel([&] {
        auto item = host_control_cell(in.hosts[0], in.get());
        const design::GuiArea area{f.h.context(), gui::WidgetId::named("face")};
        item->paint(area, f.theme, gui::Rect::from_size({0, 0}, item->measure(area, f.theme)), f.actions);
    });
    (void)f.h.frame(build);
    const auto* fader = f.item("fader");
    ASSERT_NE(fader, nullptr);
    EXPECT_EQ(fader->rect.width(), 30.0f);
    EXPECT_EQ(fader->rect.height(), 56.0f);
    // Takes the position by value before the drag draws new frames.
    const gui::Vec2 from = fader->rect.center();
    f.h.drag(from, {from.x, from.y - 14.0f}, 4, build);
    const auto seen = test::describe(f.actions);
    // At least a begin, one set and an end. The number of sets in between is left open, so only
    // the first, the last and the final set are checked.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), "begin macro_05");
    EXPECT_EQ(seen.back(), "end macro_05");
    EXPECT_EQ(seen[seen.size() - 2], "set macro_05 0.5");
}

// A knob on an argument with no host slot edits the spec only when its drag ends; meanwhile its
// caption reads the value the dial points at, and the release sends that value.
TEST(FaceCellItems, AnUnboundKnobsCaptionFollowsItsDrag) {
    Inputs in;
    // With no host slot the first field is empty, and the value and the default are both 500 in a
    // range of 20 to 2000.
    in.controls = {control(ControlKind::Knob{std::nullopt, "cutoff_hz", "hz", 500, 500, 20, 2000})};
    Frame f;
    const auto build = gui::in_panel([&] {
        auto item = build_control_cell(in.controls[0], in.get());
        const design::GuiArea area{f.h.context(), gui::WidgetId::named("face")};
        item->paint(area, f.theme, gui::Rect::from_size({0, 0}, item->measure(area, f.theme)), f.actions);
    });
    // Picks out the drawn texts that end in "Hz", which leaves the title out. The comparisons
    // below also prove that just one such text is drawn.
    const auto captions = [&] {
        std::vector<std::string> out;
        for (const auto& s : f.h.context().shapes()) {
            if (const auto* t = std::get_if<gui::shape::Text>(&s.shape); t && t->text.ends_with("Hz")) out.push_back(t->text);
        }
        return out;
    };
    (void)f.h.frame(build);
    EXPECT_EQ(captions(), std::vector<std::string>{"500 Hz"});
    const auto* dial = f.item("dial");
    ASSERT_NE(dial, nullptr);
    const gui::Vec2 from = dial->rect.center();
    f.h.move_to(from);
    f.h.set_button(0, true);
    (void)f.h.frame(build);
    // Moves up 24 points over four frames with the button held.
    for (int i = 1; i <= 4; ++i) {
        f.h.move_to({from.x, from.y - 6.0f * static_cast<float>(i)});
        (void)f.h.frame(build);
    }
    const std::vector<std::string> held = captions();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_NE(held.front(), "500 Hz");
    // Nothing may be sent before the release, even though the caption has already moved.
    EXPECT_TRUE(f.actions.empty());
    f.h.set_button(0, false);
    (void)f.h.frame(build);
    const auto seen = test::describe(f.actions);
    ASSERT_EQ(seen.size(), 1u);
    // The number is the last word of the described action.
    const double sent = std::stod(seen.front().substr(seen.front().rfind(' ') + 1));
    EXPECT_GT(sent, 500.0);
    // Both sides go through the same formatter, so this compares the value seen during the drag
    // with the value sent, whatever rounding the caption uses.
    EXPECT_EQ(held.front(), format_caption_value(sent, "hz"));
    // Released, the caption shows the knob's value again until the edited spec comes back.
    EXPECT_EQ(captions(), std::vector<std::string>{"500 Hz"});
}

// Each source has a single Shape control with its own node and module name, "lfo0" and "LFO 0" for
// the first. Control i thus belongs to source i, which groups_of relies on.
design::FaceSnapshot with_sources(std::size_t count) {
    design::FaceSnapshot s;
    for (std::size_t i = 0; i < count; ++i) {
        auto c = control(ControlKind::Shape{{0.0f, 1.0f}, 0.0}, "Shape", "lfo" + std::to_string(i), 1, 4);
        c.module = "LFO " + std::to_string(i);
        s.surface.controls.push_back(std::move(c));
    }
    return s;
}

// One group for each source, holding just that source's control index. It fits with_sources only
// as long as no further controls are added.
std::vector<ControlGroup> groups_of(std::size_t count) {
    std::vector<ControlGroup> groups;
    for (std::size_t i = 0; i < count; ++i) groups.push_back({i});
    return groups;
}

// With neither groups nor a focused source the modulation region is left out altogether, and the
// output region is 300 wide and 180 high.
TEST(FaceModBand, OutputRegionAloneWithoutSources) {
    const design::FaceSnapshot s;
    Frame f;
    auto band = build_modulation_strip(s, std::nullopt, {}, {}, 1000.0f, 1.0f);
    f.paint(*band);
    const auto* out = f.item("region:output");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->rect.width(), 300.0f);
    EXPECT_EQ(out->rect.height(), 180.0f);
    EXPECT_EQ(f.item("region:modulation"), nullptr);
}

TEST(FaceModBand, TabsFitOrScrollAtAThousand) {
    // Four tabs fit in the width of 1000; five are the first count here that has to scroll.
    for (const std::size_t n : {4u, 5u}) {
        const auto s = with_sources(n);
        Frame f;
        auto band = build_modulation_strip(s, ModuleKeyRef{"lfo0", 1}, groups_of(n), {}, 1000.0f, 1.0f);
        const gui::Vec2 size = f.paint(*band);
        EXPECT_EQ(size.y, 180.0f);
        ASSERT_NE(f.item("region:modulation"), nullptr);
        // The focused source's shape is shown with its module's unit.
        EXPECT_NE(f.item("unit:LFO 0"), nullptr);
        EXPECT_NE(f.item("LFO 0 modulation shape"), nullptr);
        const auto* out = f.item("region:output");
        ASSERT_NE(out, nullptr);
        // The modulation region takes what the output region leaves.
        EXPECT_EQ(out->rect.min.x, n == 4 ? 552.0f + 40 + 8 + 32 + 12 : 608.0f + 40 + 8 + 32 + 12) << n;
    }
}

TEST(FaceModBand, SourceTabsCarryPowerAndSelect) {
    auto s = with_sources(2);
    // The second source has a power switch, switched off; the first has none and shows no toggle.
    s.surface.controls.push_back(control(ControlKind::Power{false}, "Power", "lfo1", 1, 4));
    // The power switch was appended after both shapes, so it has index 2 and joins the second
    // source's group.
    const std::vector<ControlGroup> groups{{0}, {1, 2}};
    Frame f;
    auto band = build_modulation_strip(s, ModuleKeyRef{"lfo0", 1}, groups, {}, 1200.0f, 1.0f);
    f.paint(*band);
    // Gathers every switch in the band instead of looking up one, so that an extra toggle on the
    // first tab would be noticed.
    std::vector<const gui::ItemRecord*> toggles;
    for (const auto& item : f.h.context().items()) {
        if (item.label == "power") toggles.push_back(&item);
    }
    ASSERT_EQ(toggles.size(), 1u);
    EXPECT_FALSE(toggles[0]->state.checked);
    const auto* first = f.item("LFO 0");
    const auto* second = f.item("LFO 1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(first->state.selected);
    EXPECT_FALSE(second->state.selected);
    // Together these two lines place the switch in the second tab: it starts to the right of the
    // first tab and before the second one ends.
    EXPECT_LT(toggles[0]->rect.min.x, second->rect.max.x);
    EXPECT_GT(toggles[0]->rect.min.x, first->rect.max.x);

    // A click on a tab selects its source in the view.
    const gui::Vec2 at{second->rect.min.x + 20.0f, second->rect.center().y};
    // A second Frame, since its queue must hold the click's action and nothing else.
    Frame g;
    const auto build = gui::in_panel([&] {
        auto item = build_modulation_strip(s, ModuleKeyRef{"lfo0", 1}, groups, {}, 1200.0f, 1.0f);
        const design::GuiArea area{g.h.context(), gui::WidgetId::named("face")};
        item->paint(area, g.theme, gui::Rect::from_size({0, 0}, item->measure(area, g.theme)), g.actions);
    });
    g.h.move_to(at);
    (void)g.h.frame(build);
    g.h.click(at, build);
    ASSERT_EQ(g.actions.size(), 1u);
    const auto* select = std::get_if<design::view::SelectModuleTab>(&g.actions[0]);
    ASSERT_NE(select, nullptr);
    // Both sources have dsp_node 1, so the node name is what tells them apart.
    EXPECT_EQ(select->node, "lfo1");
    EXPECT_EQ(select->dsp_node, 1u);
}

TEST(FaceModBand, CurveModulatorWhenNoShape) {
    design::FaceSnapshot s;
    design::ModRatePreview curve;
    // The curve is matched to the focused source by node and path: "lfo" and 2 here, the same as
    // in the ModuleKeyRef below.
    curve.node_id = "lfo";
    curve.path = {2};
    curve.points = {{0.0, 0.0}, {1.0, 1.0}};
    s.mod_rates = {curve};
    // The source has only a power switch, with neither a shape nor an envelope, so the display has
    // to come from the curve.
    auto tab = control(ControlKind::Power{true}, "Power", "lfo", 2, 4);
    s.surface.controls = {tab};
    Frame f;
    auto band = build_modulation_strip(s, ModuleKeyRef{"lfo", 2}, {{0}}, {}, 1200.0f, 1.0f);
    f.paint(*band);
    EXPECT_NE(f.item("LFO curve"), nullptr);
}

// Every text of the band, the focused source's display caption among them, lies inside the
// region it is drawn in, whatever the source shows: an envelope, an LFO's shape with its rate
// cell (the tallest), a drawn curve, and a source of plain knobs without a display.
TEST(FaceModBand, CaptionsStayInsideTheBand) {
    // Gives all controls the same node and module, so each case forms one source whose display is
    // labelled from "Source".
    const auto source = [](ControlKind::Value kind, std::string label) {
        auto c = control(std::move(kind), std::move(label), "src", 3, 4);
        c.module = "Source";
        return c;
    };
    ControlKind::Knob knob;
    knob.arg = "depth";
    knob.max = 1.0;
    struct Case {
        const char* name;
        std::vector<SurfaceControl> controls;
        std::vector<design::ModRatePreview> curves;
        const char* display;  // the display's label, none for plain knobs
    };
    design::ModRatePreview curve;
    curve.node_id = "src";
    curve.path = {3};
    curve.points = {{0.0, 0.0}, {1.0, 1.0}};
    // The cases differ in what fills the band: each of the first three brings another kind of
    // display, and the last has only knob cells.
    const Case cases[] = {
        {"envelope",
         {source(ControlKind::Adsr{0.005, 0.1, 0.7, 0.3, 10.0, 10.0, 10.0}, "Envelope"), source(knob, "Attack curve")},
         {},
         "Source envelope"},
        {"lfo",
         {source(ControlKind::Shape{{0.0f, 1.0f, 0.0f}, 0.0}, "Shape"),
          source(ControlKind::SyncableArg{"rate_hz", std::nullopt, ControlKind::Free{"hz", 0.25, 0.01, 40.0}}, "Rate"),
          source(ControlKind::DirectionSelect{0}, "Direction"), source(knob, "Phase")},
         {},
         "Source modulation shape"},
        {"curve", {source(ControlKind::Power{true}, "Power")}, {curve}, "LFO curve"},
        {"knobs", {source(knob, "Depth"), source(knob, "Smooth")}, {}, nullptr},
    };
    for (const Case& c : cases) {
        design::FaceSnapshot s;
        s.surface.controls = c.controls;
        s.mod_rates = c.curves;
        ControlGroup group;
        // Puts all of the case's controls in one group, since they belong to a single source.
        for (std::size_t i = 0; i < c.controls.size(); ++i) group.push_back(i);
        Frame f;
        auto band = build_modulation_strip(s, ModuleKeyRef{"src", 3}, {group}, {}, 1176.0f, 1.0f);
        f.paint(*band);
        const auto* region = f.item("region:modulation");
        const auto* out = f.item("region:output");
        ASSERT_TRUE(region != nullptr && out != nullptr) << c.name;
        if (c.display != nullptr) {
            EXPECT_NE(f.item(c.display), nullptr) << c.name;
        }
        // Touching the edge counts as inside.
        const auto within = [](gui::Rect r, gui::Rect box) {
            return r.min.x >= box.min.x && r.min.y >= box.min.y && r.max.x <= box.max.x && r.max.y <= box.max.y;
        };
        int texts = 0;
        for (const auto& shape : f.h.context().shapes()) {
            const auto* t = std::get_if<gui::shape::Text>(&shape.shape);
            if (t == nullptr) continue;
            ++texts;
            // The shape stores only a position, so the box is measured again with the text's own
            // font, size and wrap width. Without the wrap width a wrapped caption would come out
            // too wide and too low.
            const gui::Rect r = gui::Rect::from_size(t->pos, f.h.context().text_size(t->text, t->font, t->size, t->wrap_width));
            // The shapes of both regions are in one list, so a text may lie in either, but it has
            // to fit entirely in one.
            EXPECT_TRUE(within(r, region->rect) || within(r, out->rect))
                << c.name << ": '" << t->text << "' at " << r.min.y << ".." << r.max.y << " in a band to " << region->rect.max.y;
        }
        // Without a lower bound the loop would also pass on a band that drew no text. A source
        // with a display must give at least three texts, one of plain knobs at least four.
        EXPECT_GE(texts, c.display != nullptr ? 3 : 4) << c.name;
    }
}

}  // namespace
}  // namespace kivel::faceplate::face
