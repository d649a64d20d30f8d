// The face's primitives, headless: a large schematic seen through a scroll region against a
// schematic of only the nodes that region shows; a wrap of 400 cells against measuring and
// painting those cells once at the wrap's positions; fitting a 1 MiB label against a 64-character
// one, by character estimate and by font metrics.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "kivel/design/schematic.hpp"
#include "kivel/design/wrap.hpp"
#include "kivel/faceplate/fit_label.hpp"
#include "kivel/faceplate/text_card.hpp"
#include "kivel/faceplate/wrappers.hpp"
#include "kivel/gui/harness.hpp"

#include <optional>

namespace {

using namespace kivel;
using design::ActionQueue;
using design::GuiArea;
using gui::Rect;
using gui::Vec2;

// Frames record no shapes here: the benches measure drawing, not the tests' recording. Without a
// GUI context the bench is skipped.
std::optional<gui::Harness> make_harness(benchmark::State& bench) {
    auto h = gui::Harness::create(1.0f, {1400, 700});
    if (!h) {
        bench.SkipWithError("no GUI context");
        return std::nullopt;
    }
    // Set before the harness is handed out, so even a bench's untimed set-up frames run without
    // recording.
    h->context().set_recording(false);
    return std::move(*h);
}

// One panel frame per iteration, painting through `paint` with a fresh action queue.
template <class Paint>
void panel_frames(benchmark::State& bench, gui::Harness& h, Paint paint) {
    for (auto _ : bench) {
        ActionQueue actions;
        (void)h.frame(gui::in_panel([&] { paint(GuiArea{h.context(), gui::WidgetId::named("face")}, actions); }));
    }
}

// The index i also serves as the DSP node id and the key suffix, which is what lets a selection of
// "n1" and 1 match node 1.
design::SchematicNode node_at(std::uint32_t i, float x, float y) {
    design::SchematicNode n;
    n.label = fmt::format("Node {}", i);
    n.sublabel = "lowpass";
    n.key = fmt::format("n{}", i);
    n.dsp_node = i;
    n.level = 0.4f;
    n.rect = {{x, y}, {x + 110, y + 44}};
    return n;
}

// 500 nodes in 25 columns of 20 over 10,000 × 4,000, each linked to the next.
design::SchematicState big_schematic() {
    design::SchematicState s;
    for (std::uint32_t i = 0; i < 500; ++i) {
        // Node 27 is in column 2 of row 1, at x = 40 + 800 = 840 and y = 30 + 200 = 230. The last
        // node ends at 9,750 by 3,874, inside the canvas.
        s.nodes.push_back(node_at(i, 40.0f + 400.0f * static_cast<float>(i % 25), 30.0f + 200.0f * static_cast<float>(i / 25)));
        // The chain also joins the end of a row to the start of the next: 24 to 25 runs back
        // across nearly the whole width.
        if (i > 0) s.edges.emplace_back(i - 1, i);
        // Modulation edges join multiples of 3, from 0 to 3 up to 495 to 498, which makes 166.
        if (i > 2 && i % 3 == 0) s.mod_edges.emplace_back(i - 3, i);
    }
    s.width = 10000;
    s.height = 4000;
    // Node 1 lies in the top-left view, so both schematics contain the selected node.
    s.selected = design::SchematicSelection{"n1", 1};
    return s;
}

// The nodes a 1,200 × 400 view at the top-left shows, on a canvas of that size.
design::SchematicState visible_schematic() {
    const design::SchematicState big = big_schematic();
    design::SchematicState s;
    // Maps a node's index in the big schematic to its index in the small one; SIZE_MAX marks a
    // node left out.
    std::vector<std::size_t> index(big.nodes.size(), SIZE_MAX);
    for (std::size_t i = 0; i < big.nodes.size(); ++i) {
        const Rect r = big.nodes[i].rect;
        // Testing the top-left corner is enough because the view starts at the origin and no node
        // has negative coordinates. Columns at 40, 440 and 840 and rows at 30 and 230 pass, which
        // keeps nodes 0, 1, 2, 25, 26 and 27.
        if (r.min.x < 1200 && r.min.y < 400) {
            index[i] = s.nodes.size();
            s.nodes.push_back(big.nodes[i]);
        }
    }
    for (const auto& [a, b] : big.edges) {
        // Edges hold indices, so they must be renumbered: 25 to 26 becomes 3 to 4. An edge with an
        // end outside the view is dropped, such as 2 to 3, which leaves four.
        if (index[a] != SIZE_MAX && index[b] != SIZE_MAX) s.edges.emplace_back(index[a], index[b]);
    }
    for (const auto& [a, b] : big.mod_edges) {
        if (index[a] != SIZE_MAX && index[b] != SIZE_MAX) s.mod_edges.emplace_back(index[a], index[b]);
    }
    s.width = 1200;
    s.height = 400;
    s.selected = big.selected;
    return s;
}

// Paints a primitive it does not own, so a bench can keep one state across its iterations.
class Borrowed final : public design::Primitive {
public:
    // Holds a plain reference, so the primitive must outlive this wrapper.
    explicit Borrowed(design::Primitive& p) : p_(p) {}
    Vec2 measure(const GuiArea& area, const widgets::Theme& theme) const override { return p_.measure(area, theme); }
    void paint(const GuiArea& area, const widgets::Theme& theme, Rect rect, ActionQueue& actions) override {
        p_.paint(area, theme, rect, actions);
    }

private:
    design::Primitive& p_;
};

void BM_SchematicThroughScrollRegion(benchmark::State& bench) {
    auto made = make_harness(bench);
    if (!made) return;
    gui::Harness& h = *made;
    design::SchematicState state = big_schematic();
    const widgets::Theme theme;
    panel_frames(bench, h, [&](const GuiArea& area, ActionQueue& actions) {
        // The region is rebuilt in each frame and owns what it is given. The wrapper is what dies
        // with it, while the schematic lives on in the bench.
        auto region = faceplate::ScrollRegion::new_both("topology-map", 400, std::make_unique<Borrowed>(state));
        region->paint(area, theme, {{0, 0}, {1200, 400}}, actions);
    });
}

void BM_SchematicVisibleOnly(benchmark::State& bench) {
    auto made = make_harness(bench);
    if (!made) return;
    gui::Harness& h = *made;
    design::SchematicState state = visible_schematic();
    const widgets::Theme theme;
    panel_frames(bench, h, [&](const GuiArea& area, ActionQueue& actions) {
        state.paint(area, theme, {{0, 0}, {1200, 400}}, actions);
    });
    // Reports how many nodes passed the view test, 6 with the present layout, so a change in
    // spacing shows up in the results.
    bench.counters["nodes"] = static_cast<double>(state.nodes.size());
}

std::unique_ptr<faceplate::CardItem> cell(int i) {
    auto text = std::make_unique<faceplate::TextItem>(fmt::format("Cell {}", i), faceplate::TextRole::caption);
    return std::make_unique<faceplate::CardItem>(std::move(text), 2, 1);
}

void BM_Wrap400(benchmark::State& bench) {
    auto made = make_harness(bench);
    if (!made) return;
    gui::Harness& h = *made;
    const widgets::Theme theme;
    std::vector<design::PrimitivePtr> cells;
    for (int i = 0; i < 400; ++i) cells.push_back(cell(i));
    design::Wrap wrap(std::move(cells), 1200, 3, 3);
    panel_frames(bench, h, [&](const GuiArea& area, ActionQueue& actions) {
        // The size is measured again in each frame and sets the rectangle to paint in, so an
        // iteration covers the wrap's measure and its paint.
        const Vec2 size = wrap.measure(area, theme);
        wrap.paint(area, theme, Rect::from_size({0, 0}, size), actions);
    });
}

void BM_Wrap400CellsOnceAtPlace(benchmark::State& bench) {
    auto made = make_harness(bench);
    if (!made) return;
    gui::Harness& h = *made;
    const widgets::Theme theme;
    // The places, laid out once beforehand.
    std::vector<Rect> places;
    (void)h.frame(gui::in_panel([&] {
        // Measuring needs an area with a live context, so the layout is done inside one untimed
        // frame, under the same id that panel_frames uses.
        const GuiArea area{h.context(), gui::WidgetId::named("face")};
        std::vector<Vec2> sizes;
        for (int i = 0; i < 400; ++i) sizes.push_back(cell(i)->measure(area, theme));
        float y = 0;
        // Rows give a start and a count into sizes, and places are appended in that order, so
        // places[i] belongs to cell i. The paint loop below relies on there being one place per
        // cell.
        for (const auto& row : design::wrap_rows(1200, 3, sizes)) {
            float x = 0;
            for (std::size_t k = row.start; k < row.start + row.count; ++k) {
                places.push_back(Rect::from_size({x, y}, sizes[k]));
                x += sizes[k].x + 8;
            }
            y += row.height + 8;
        }
    }));
    std::vector<std::unique_ptr<faceplate::CardItem>> cells;
    for (int i = 0; i < 400; ++i) cells.push_back(cell(i));
    panel_frames(bench, h, [&](const GuiArea& area, ActionQueue& actions) {
        for (int i = 0; i < 400; ++i) {
            auto& c = cells[static_cast<std::size_t>(i)];
            // The size is not used, since the places are fixed. The call stays so that a cell
            // costs one measure and one paint.
            benchmark::DoNotOptimize(c->measure(area, theme));
            c->paint(area, theme, places[static_cast<std::size_t>(i)], actions);
        }
    });
}

std::string label_of(std::int64_t bytes) {
    std::string s;
    s.reserve(static_cast<std::size_t>(bytes));
    // In UTF-8 the accented letter takes two bytes, so the word is 8 bytes long, and both 64 and 1
    // << 20 are whole multiples of it.
    const std::string word = "Filt\u00e9r ";
    while (s.size() + word.size() <= static_cast<std::size_t>(bytes)) s += word;
    // Only whole words are appended above, so no character is cut in half; the rest is filled with
    // x. A length of 20 would give two words and four x.
    s.resize(static_cast<std::size_t>(bytes), 'x');
    return s;
}

void BM_FitLabel(benchmark::State& bench) {
    const std::string label = label_of(bench.range(0));
    // No harness is needed, as this fit takes only the text and two numbers.
    for (auto _ : bench) benchmark::DoNotOptimize(faceplate::fit_label(label, 120, 10));
}

void BM_PaintFittedLabel(benchmark::State& bench) {
    auto made = make_harness(bench);
    if (!made) return;
    gui::Harness& h = *made;
    const std::string label = label_of(bench.range(0));
    gui::Painter painter(h.context(), nullptr, {{0, 0}, {1400, 700}});
    for (auto _ : bench) {
        benchmark::DoNotOptimize(
            design::paint_fitted_label(painter, {100, 100}, label, 12, gui::Color::opaque(0, 0, 0), 120));
        // Flushed inside the timed loop, so its cost counts in each iteration.
        painter.flush();
    }
}

BENCHMARK(BM_SchematicThroughScrollRegion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SchematicVisibleOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Wrap400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Wrap400CellsOnceAtPlace)->Unit(benchmark::kMicrosecond);
// The two lengths differ by a factor of 16,384, so a fit that walks the whole label shows up
// clearly against one that stops at the width.
BENCHMARK(BM_FitLabel)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_PaintFittedLabel)->Arg(64)->Arg(1 << 20);

}  // namespace
