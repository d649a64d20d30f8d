#pragma once
// A small face of the items, rebuilt every frame: a title and a card on a wrap, the routing
// detail (a cell around the topology map's scroll region), an op picker and the output meter.
// Shared by the scripted-run test and the golden image.

#include <array>
#include <functional>

#include "kivel/design/schematic.hpp"
#include "kivel/design/wrap.hpp"
#include "kivel/faceplate/face_cell.hpp"
#include "kivel/faceplate/text_card.hpp"
#include "kivel/faceplate/wrappers.hpp"
#include "kivel/gui/harness.hpp"

namespace kivel::faceplate::test {

// Osc and Filter joined by audio, an LFO modulating the filter (dashed outline, corner dot), the
// filter at level 0.8; the nodes at `rects`, in that order.
inline void three_node_schematic(design::SchematicState& s, const std::array<gui::Rect, 3>& rects) {
    const auto node = [](std::string label, std::string sub, std::string key, std::uint32_t dsp, gui::Rect r) {
        design::SchematicNode n;
        n.label = std::move(label);
        n.sublabel = std::move(sub);
        n.key = std::move(key);
        n.dsp_node = dsp;
        n.rect = r;
        return n;
    };
    s.nodes.push_back(node("Osc", "saw", "osc", 1, rects[0]));
    s.nodes.push_back(node("Filter", "lowpass", "filt", 2, rects[1]));
    s.nodes.push_back(node("LFO", "", "lfo", 3, rects[2]));
    s.nodes[1].level = 0.8f;
    s.nodes[2].dashed_outline = true;
    s.nodes[2].corner_dot = true;
    s.edges = {{0, 1}};
    s.mod_edges = {{2, 1}};
}

struct ItemsFace {
    gui::Harness h = [] {
        auto made = gui::Harness::create(1.0f, {640, 400});
        EXPECT_TRUE(made.has_value());
        return std::move(*made);
    }();
    Theme theme;
    std::optional<design::SchematicSelection> selected;
    bool wide_map = false;
    design::ActionQueue actions;

    design::PrimitivePtr schematic() const {
        auto s = std::make_unique<design::SchematicState>();
        three_node_schematic(*s, {gui::Rect{{12, 30}, {112, 74}}, gui::Rect{{160, 30}, {260, 74}},
                                  gui::Rect{{12, 110}, {112, 146}}});
        s->selected = selected;
        s->width = wide_map ? 900 : 300;
        s->height = wide_map ? 700 : 170;
        return s;
    }

    design::PrimitivePtr face() const {
        std::vector<design::PrimitivePtr> items;
        auto title = std::make_unique<TextItem>("Kivel items", TextRole::title);
        items.push_back(std::move(title));
        auto caption = std::make_unique<TextItem>("A card around a caption", TextRole::caption);
        auto card = std::make_unique<CardItem>(std::move(caption), 3, 2);
        card->toned = true;
        card->tone = 2;
        items.push_back(std::move(card));
        auto map = ScrollRegion::new_both("topology-map", 180, schematic());
        items.push_back(FaceCell::make(kRoutingDetailLabel, kRoutingDetailRole,
                                       std::make_unique<SizedItem>(320.0f, 180.0f, std::move(map))));
        items.push_back(op_variant_picker({{"sine", "saw", "square"}, {0.0f, 0.7f, 1.0f, 0.7f, 0.0f, -0.7f, -1.0f, -0.7f},
                                           "osc", 1, 1, 240}));
        items.push_back(output_meter({{0.2f, 0.5f, 0.9f, 0.4f}, 0.6f}));
        return std::make_unique<design::Wrap>(std::move(items), 600, 3, 3);
    }

    std::function<void()> build = gui::in_panel([this] {
        auto root = face();
        const design::GuiArea area{h.context(), gui::WidgetId::named("face")};
        const gui::Vec2 size = root->measure(area, theme);
        root->paint(area, theme, gui::Rect::from_size({12, 12}, size), actions);
    });

    bool frames(int n) {
        for (int i = 0; i < n; ++i) {
            if (!h.frame(build)) return false;
        }
        return true;
    }
    // Hover first, as a pointer does, then press and release.
    void click(gui::Vec2 p) {
        h.move_to(p);
        (void)frames(2);
        h.click(p, build);
    }
    void select(std::string key, std::uint32_t dsp) { selected = design::SchematicSelection{std::move(key), dsp}; }
};

}  // namespace kivel::faceplate::test
