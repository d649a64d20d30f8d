// The pages of real sounds, the starter and the exemplars Soul Pad, FM Bell, Supersaw Lead and
// Reese Bass live in the plug-in: the routing map fits its page with its card whole; every page,
// every module the rack can focus and every modulation source is checked item by item (nothing
// cut by its clip or off the window, no two texts over each other, no text under the small size,
// a drop-down's choice whole); the pages a musician meets against committed images.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "kivel/clap/params.hpp"
#include "kivel/clap/test_host.hpp"
#include "kivel/daw_shell/faceplate_host.hpp"
#include "kivel/daw_shell/starter_spec.hpp"
#include "kivel/daw_shell/synth_plugin.hpp"
#include "kivel/daw_shell_state/session.hpp"
#include "kivel/faceplate/editor.hpp"
#include "kivel/faceplate/face/face.hpp"
#include "kivel/faceplate/face/sound.hpp"
#include "kivel/faceplate/style.hpp"
#include "kivel/faceplate_topology/face_topology.hpp"
#include "kivel/frontier_builder/exemplars.hpp"
#include "kivel/gui/harness.hpp"
#include "kivel/gui/offscreen.hpp"
#include "kivel/test_support/golden.hpp"

namespace {

using namespace kivel;

const clap::ClapPluginEntry kEntry{
    clap::kClapVersion, [](const char* path) { return clap::detail::entry_init(path, &daw_shell::synth_plugin_definitions); },
    [] { clap::detail::entry_deinit(); }, [](const char* id) { return clap::detail::entry_get_factory(id); }};

// One activated synth instance in the in-process test host.
struct LiveSynth {
    std::unique_ptr<clap::TestHost> host;
    std::unique_ptr<clap::TestInstance> inst;  // goes before the host
    daw_shell::SynthPlugin* plugin = nullptr;

    LiveSynth() {
        auto opened = clap::TestHost::open_entry(&kEntry, "in-process");
        if (!opened) return;
        host = std::move(*opened);
        auto created = host->create(daw_shell::kPluginId);
        if (!created) return;
        inst = std::move(*created);
        if (!inst->activate(48000.0, 1, 512)) return;
        plugin = &dynamic_cast<daw_shell::SynthPlugin&>(clap::Wrapper::from(inst->clap())->plugin());
    }
    ~LiveSynth() {
        if (inst != nullptr) inst->destroy();
    }
    LiveSynth(const LiveSynth&) = delete;
    LiveSynth& operator=(const LiveSynth&) = delete;

    // The starter sound for "starter", else the exemplar of that name, made the live spec.
    [[nodiscard]] bool load(std::string_view name) const {
        std::optional<spec::KivelSpec> spec;
        if (name == "starter") {
            auto starter = daw_shell::starter_synth_spec();
            if (!starter) return false;
            spec = std::move(*starter);
        } else {
            const auto exemplar = frontier_builder::find_exemplar(name);
            if (!exemplar) return false;
            auto decoded = frontier_builder::decode_exemplar_spec(**exemplar);
            if (!decoded) return false;
            spec = std::move(*decoded);
        }
        return daw_shell_state::apply_spec_thunk(std::move(*spec), plugin->handles()).has_value();
    }
    [[nodiscard]] std::shared_ptr<design::FaceplateHost> face_host() const {
        return daw_shell::make_faceplate_host(plugin->faceplate_handles(), nullptr);
    }
};

// The editor's frames at scale 1 for a view state made by `setup`, in a fresh harness.
struct PageFrames {
    gui::Harness h;
    faceplate::FaceplateViewState state;
};

std::optional<PageFrames> draw_page(const LiveSynth& synth, const std::function<void(faceplate::FaceplateViewState&)>& setup,
                                    int frames = 2) {
    auto h = gui::Harness::create(1.0f, {faceplate::kEditorWidth, faceplate::kEditorHeight});
    if (!h) return std::nullopt;
    faceplate::apply_faceplate_style(h->context(), widgets::WidgetPalette::defaults());
    PageFrames page{std::move(*h), faceplate::FaceplateViewState(synth.face_host())};
    setup(page.state);
    const faceplate::ViewServices services{faceplate::face::show_face, [] { return 0.0; }, {}};
    for (int i = 0; i < frames; ++i) {
        if (!page.h.frame([&] { faceplate::faceplate_frame(page.h.context(), page.state, services); })) return std::nullopt;
    }
    return page;
}

// The page alone: the header and the status row carry the instance's id and telemetry.
std::optional<test_support::RgbaImage> page_pixels(gui::GuiContext& context) {
    auto renderer = gui::OffscreenRenderer::create(context);
    EXPECT_TRUE(renderer) << (renderer ? "" : renderer.error());
    if (!renderer) return std::nullopt;
    auto image = (*renderer)->render(1200, 576);
    if (!image) return std::nullopt;
    return test_support::crop(test_support::as_rgba_image(*image), 0, 50, 1200, 490);
}

TEST(ExemplarGolden, RoutingPagesFitThePage) {
    const LiveSynth synth;
    ASSERT_NE(synth.plugin, nullptr);
    for (const auto& [name, golden] : {std::pair{"FM Bell", "routing_fm_bell"}, {"Supersaw Lead", "routing_supersaw_lead"}}) {
        ASSERT_TRUE(synth.load(name)) << name;
        auto page = draw_page(synth, [](auto& state) { state.mode = design::FaceMode::routing; });
        ASSERT_TRUE(page) << name;
        // Every box of the map lies inside the window, short of the panel's right margin.
        int boxes = 0;
        for (const gui::ItemRecord& item : page->h.context().items()) {
            if (item.role != gui::Role::button) continue;
            if (item.rect.min.y < 60.0f || item.rect.max.y > 420.0f || item.rect.min.x < 20.0f) continue;
            ++boxes;
            EXPECT_LE(item.rect.max.x, faceplate::kEditorWidth - faceplate::kPanelMargin) << name << " " << item.label;
        }
        EXPECT_GE(boxes, 3) << name;
        const auto pixels = page_pixels(page->h.context());
        ASSERT_TRUE(pixels) << name;
        EXPECT_TRUE(test_support::matches_golden(*pixels, golden)) << name;
    }
}

// The starter's envelope box on the sound page draws the envelope that plays: after the host
// automates its bound attack, sustain and release, the box is redrawn with them.
TEST(ExemplarGolden, TheEnvelopeShapeFollowsTheHostsAutomation) {
    const LiveSynth synth;
    ASSERT_NE(synth.plugin, nullptr);
    ASSERT_TRUE(synth.load("starter"));
    ASSERT_TRUE(synth.inst->start_processing());
    const auto shape_box = [&]() -> std::optional<test_support::RgbaImage> {
        auto page = draw_page(synth, [](auto&) {});
        if (!page) return std::nullopt;
        const gui::ItemRecord* box = nullptr;
        for (const gui::ItemRecord& item : page->h.context().items())
            if (item.label.ends_with(" envelope")) box = &item;
        EXPECT_NE(box, nullptr);
        if (box == nullptr) return std::nullopt;
        auto renderer = gui::OffscreenRenderer::create(page->h.context());
        if (!renderer) return std::nullopt;
        auto image = (*renderer)->render(faceplate::kEditorWidth, faceplate::kEditorHeight);
        if (!image) return std::nullopt;
        const auto x = static_cast<std::uint32_t>(std::floor(box->rect.min.x));
        const auto y = static_cast<std::uint32_t>(std::floor(box->rect.min.y));
        return test_support::crop(test_support::as_rgba_image(*image), x, y,
                                  static_cast<std::uint32_t>(std::ceil(box->rect.max.x)) - x,
                                  static_cast<std::uint32_t>(std::ceil(box->rect.max.y)) - y);
    };
    const auto before = shape_box();
    ASSERT_TRUE(before);
    EXPECT_TRUE(test_support::matches_golden(*before, "envelope_shape_before"));

    const design::FaceSnapshot snapshot = synth.face_host()->snapshot();
    clap::EventList automation;
    int automated = 0;
    for (const auto& [arg, value] : {std::pair{"attack_s", 2.0}, {"sustain", 0.84}, {"release_s", 2.1}}) {
        for (const design::BoundControlView& view : snapshot.bound_controls) {
            if (view.target.arg != arg) continue;
            automation.param_value(0, clap::clap_param_id(view.slot), view.target.position_of(value));
            ++automated;
            break;
        }
    }
    ASSERT_EQ(automated, 3);
    synth.inst->process(256, automation);
    for (const auto& c : synth.face_host()->snapshot().surface.controls) {
        if (const auto* adsr = c.kind.get<control_surface::ControlKind::Adsr>()) {
            EXPECT_NEAR(adsr->attack_s, 2.0, 1e-5);
            EXPECT_NEAR(adsr->sustain, 0.84, 1e-5);
            EXPECT_NEAR(adsr->release_s, 2.1, 1e-5);
        }
    }
    const auto after = shape_box();
    ASSERT_TRUE(after);
    ASSERT_EQ(after->width, before->width);
    ASSERT_EQ(after->height, before->height);
    std::size_t moved = 0;
    for (std::size_t i = 0; i + 3 < after->rgba.size(); i += 4) {
        for (std::size_t k = 0; k < 3; ++k) {
            if (std::abs(int(after->rgba[i + k]) - int(before->rgba[i + k])) > 16) {
                ++moved;
                break;
            }
        }
    }
    EXPECT_GT(moved, 100U);
    EXPECT_TRUE(test_support::matches_golden(*after, "envelope_shape_after"));
}

// The rectangle a recorded shape covers (a text's laid-out block).
gui::Rect shape_bounds(const gui::GuiContext& context, const gui::Shape& shape) {
    return std::visit(
        [&](const auto& s) -> gui::Rect {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, gui::shape::Text>) {
                return gui::Rect::from_size(s.pos, context.text_size(s.text, s.font, s.size, s.wrap_width));
            } else if constexpr (std::is_same_v<S, gui::shape::RectShape>) {
                return s.rect;
            } else if constexpr (std::is_same_v<S, gui::shape::Circle>) {
                return {{s.center.x - s.radius, s.center.y - s.radius}, {s.center.x + s.radius, s.center.y + s.radius}};
            } else if constexpr (std::is_same_v<S, gui::shape::Line>) {
                return {{std::min(s.from.x, s.to.x), std::min(s.from.y, s.to.y)},
                        {std::max(s.from.x, s.to.x), std::max(s.from.y, s.to.y)}};
            } else if constexpr (requires { s.points; }) {
                if (s.points.empty()) return {};
                gui::Rect r{s.points.front(), s.points.front()};
                for (const gui::Vec2 p : s.points) {
                    r.min = {std::min(r.min.x, p.x), std::min(r.min.y, p.y)};
                    r.max = {std::max(r.max.x, p.x), std::max(r.max.y, p.y)};
                }
                return r;
            } else {
                return {};
            }
        },
        shape);
}

// Within `outer`, allowing a pixel of antialiasing.
bool lies_in(gui::Rect inner, gui::Rect outer) {
    constexpr float kSlack = 1.0f;
    return inner.min.x >= outer.min.x - kSlack && inner.min.y >= outer.min.y - kSlack &&
           inner.max.x <= outer.max.x + kSlack && inner.max.y <= outer.max.y + kSlack;
}

std::string rect_text(gui::Rect r) { return fmt::format("[{:.1f},{:.1f} {:.1f},{:.1f}]", r.min.x, r.min.y, r.max.x, r.max.y); }

// The faults of the last frame's drawing, one line each. Content of a scroll area that can
// scroll may lie past its view (it is scrolled to); everything else lies within its clip and the
// window. No text lies over another or over a marker dot. Drop-downs draw their choice left of
// the arrow inside the frame's padding.
std::vector<std::string> layout_faults(const gui::GuiContext& context) {
    const gui::CurrentContext current(context);
    std::vector<gui::Rect> scrolling;
    for (ImGuiWindow* w : context.imgui()->Windows) {
        if ((w->Flags & ImGuiWindowFlags_ChildWindow) == 0 || !w->Active) continue;
        if (w->ScrollMax.x <= 0.0f && w->ScrollMax.y <= 0.0f) continue;
        scrolling.push_back({{w->InnerClipRect.Min.x, w->InnerClipRect.Min.y}, {w->InnerClipRect.Max.x, w->InnerClipRect.Max.y}});
    }
    const gui::Rect window{{0.0f, 0.0f}, {faceplate::kEditorWidth, faceplate::kEditorHeight}};
    std::vector<std::string> faults;
    std::vector<std::pair<gui::Rect, std::string>> texts;
    for (const gui::RecordedShape& recorded : context.shapes()) {
        const gui::Rect b = shape_bounds(context, recorded.shape);
        const bool scrolled = std::ranges::any_of(scrolling, [&](gui::Rect s) { return lies_in(recorded.clip, s); });
        const auto* text = std::get_if<gui::shape::Text>(&recorded.shape);
        if (text == nullptr) {
            if (!scrolled && !lies_in(b, window)) faults.push_back(fmt::format("shape off the window at {}", rect_text(b)));
            continue;
        }
        if (text->size < gui::kSmallTextSize) faults.push_back(fmt::format("'{}' at {} points", text->text, text->size));
        if (!scrolled && !lies_in(b, recorded.clip.intersect(window)))
            faults.push_back(fmt::format("'{}' at {} cut by {}", text->text, rect_text(b), rect_text(recorded.clip)));
        const gui::Rect shown = b.intersect(recorded.clip);
        if (shown.width() > 0.0f && shown.height() > 0.0f) texts.emplace_back(shown, text->text);
    }
    // Marker dots (a modulated module's, a lamp's core), not the map's grid of 1-point dots.
    for (const gui::RecordedShape& recorded : context.shapes()) {
        const auto* dot = std::get_if<gui::shape::Circle>(&recorded.shape);
        if (dot == nullptr || dot->radius < 2.0f || dot->radius > 6.0f || dot->fill.a == 0) continue;
        const gui::Rect shown = shape_bounds(context, recorded.shape).intersect(recorded.clip);
        for (const auto& [rect, text] : texts) {
            const gui::Rect o = rect.intersect(shown);
            if (o.width() > 0.0f && o.height() > 0.0f) faults.push_back(fmt::format("'{}' over a dot at {}", text, rect_text(shown)));
        }
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            const gui::Rect o = texts[i].first.intersect(texts[j].first);
            if (o.width() > 1.0f && o.height() > 1.0f)
                faults.push_back(fmt::format("'{}' over '{}' at {}", texts[i].second, texts[j].second, rect_text(o)));
        }
    }
    const float padding = ImGui::GetStyle().FramePadding.x;
    for (const gui::ItemRecord& item : context.items()) {
        if (!lies_in(item.rect, window)) faults.push_back(fmt::format("'{}' off the window at {}", item.label, rect_text(item.rect)));
        if (item.role != gui::Role::combo) continue;
        const float room = item.rect.width() - item.rect.height() - 2.0f * padding;
        const float need = context.text_size(item.value, gui::FontKind::proportional, gui::kBodyTextSize).x;
        if (need > room) faults.push_back(fmt::format("drop-down '{}' needs {:.0f} px, has {:.0f}", item.value, need, room));
    }
    return faults;
}

std::string slug(std::string_view text) {
    std::string out;
    for (const char c : text) out += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    return out;
}

struct PageView {
    std::string name;
    std::function<void(faceplate::FaceplateViewState&)> setup;
    std::optional<std::string> golden;
};

// Every page the sound shows: the sound page for each module of the rack and each modulation
// source, the routing map alone and with each module's detail open, the matrix and the global
// page. The goldens: the sound page as it opens, the matrix with the last modulation source
// focused (an LFO where the sound has one), the global page and the routing map (FM Bell's and
// Supersaw Lead's are above).
std::vector<PageView> page_views(const LiveSynth& synth, std::string_view sound) {
    const std::string base = slug(sound);
    const design::FaceSnapshot snapshot = synth.face_host()->snapshot();
    const auto topology = faceplate_topology::layout_face_nodes(snapshot.surface);
    std::vector<PageView> views{{"sound", [](auto&) {}, "page_" + base + "_sound"}};
    if (auto sections = faceplate::face::control_sections(snapshot.surface.controls, topology.nodes)) {
        for (const auto& section : *sections) {
            const auto& c = snapshot.surface.controls[section.front()];
            views.push_back({fmt::format("sound focused on {}", c.module),
                             [node = faceplate::NodeRef{c.spec_node, c.dsp_node}](auto& state) { state.rail_selection = node; },
                             std::nullopt});
        }
    } else {
        ADD_FAILURE() << sound << ": no sections";
    }
    const faceplate::FaceplateViewState none(nullptr);
    const auto frame = faceplate::face::face_frame(snapshot, none, faceplate::kEditorWidth, 1.0f);
    std::optional<faceplate::NodeRef> last_source;
    for (const auto& group : frame.modulation_groups) {
        const auto& c = snapshot.surface.controls[group.front()];
        last_source = faceplate::NodeRef{c.spec_node, c.dsp_node};
        views.push_back({fmt::format("source {}", c.module), [node = *last_source](auto& state) { state.module_tab_selection = node; },
                         std::nullopt});
    }
    views.push_back({"matrix",
                     [last_source](auto& state) {
                         state.mode = design::FaceMode::matrix;
                         state.module_tab_selection = last_source;
                     },
                     "page_" + base + "_matrix"});
    views.push_back({"global", [](auto& state) { state.mode = design::FaceMode::global; }, "page_" + base + "_global"});
    for (const auto& node : topology.nodes) {
        views.push_back({fmt::format("routing with {} open", node.module),
                         [open = faceplate::NodeRef{node.node_id, node.dsp_node}](auto& state) {
                             state.mode = design::FaceMode::routing;
                             state.routing_detail = open;
                         },
                         std::nullopt});
    }
    const bool map_elsewhere = sound == "FM Bell" || sound == "Supersaw Lead";
    views.push_back({"routing", [](auto& state) { state.mode = design::FaceMode::routing; },
                     map_elsewhere ? std::nullopt : std::optional<std::string>("page_" + base + "_routing")});
    return views;
}

TEST(ExemplarGolden, EveryPageFitsAndReads) {
    const LiveSynth synth;
    ASSERT_NE(synth.plugin, nullptr);
    for (const char* sound : {"starter", "Soul Pad", "FM Bell", "Supersaw Lead", "Reese Bass"}) {
        ASSERT_TRUE(synth.load(sound)) << sound;
        for (const PageView& view : page_views(synth, sound)) {
            // A third frame: the rail's reveal scrolls on the frame after a selection.
            auto page = draw_page(synth, view.setup, 3);
            ASSERT_TRUE(page) << sound << " " << view.name;
            for (const std::string& fault : layout_faults(page->h.context())) ADD_FAILURE() << sound << ", " << view.name << ": " << fault;
            if (!view.golden) continue;
            const auto pixels = page_pixels(page->h.context());
            ASSERT_TRUE(pixels) << sound << " " << view.name;
            EXPECT_TRUE(test_support::matches_golden(*pixels, *view.golden)) << sound << " " << view.name;
        }
    }
}

}  // namespace
