/*
 * Paints a sample slot: the waveform with an optional loop editor and mode switch, or a load
 * button when there is no sample, with a footer line below. SampleSlot::paint builds a SlotFrame
 * for each frame, and run() senses input and draws from top to bottom. A drag has to last over
 * several frames, so its handle and region live in the context's temporary memory under the slot's
 * id. The slot's state is only read; loop changes and requests for the file dialog leave through
 * the action queue.
 */
#include "kivel/faceplate/controls/sample_slot.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "kivel/faceplate/fit_label.hpp"
#include "kivel/widgets/display.hpp"
#include "region_helpers.hpp"

namespace kivel::faceplate {

// Where the pointer lies across the waveform, held to 0 to 1. With left 100 and width 200, a
// pointer at 150 gives 0.25 and one at 90 gives 0. A width that is not positive, or an input that
// is not finite, gives nothing, so callers leave the loop as it is.
std::optional<float> loop_pointer_fraction(float pointer_x, float left, float width) {
    if (!(width > 0.0f) || !std::isfinite(width) || !std::isfinite(left) || !std::isfinite(pointer_x)) {
        return std::nullopt;
    }
    const float u = (pointer_x - left) / width;
    if (!(u > 0.0f)) return 0.0f;
    return u < 1.0f ? u : 1.0f;
}

LoopHandle grab_loop_handle(float u, LoopRegion region) {
    return std::fabs(u - region.start) > std::fabs(u - region.end) ? LoopHandle::end : LoopHandle::start;
}

// Only the held handle moves, and it stops kMinLoopSpan short of the other instead of crossing it.
// With the start at 0.5, dragging the end to 0.3 leaves it at 0.5 + kMinLoopSpan.
LoopRegion drag_loop_handle(LoopHandle handle, float u, LoopRegion region) {
    if (handle == LoopHandle::end) {
        region.end = std::fmax(u, region.start + kMinLoopSpan);
    } else {
        region.start = std::fmin(u, region.end - kMinLoopSpan);
    }
    return region;
}

// A region from 0.25 to 0.5 reads "S 25%  E 50%".
std::string loop_drag_label(LoopRegion region) {
    return fmt::format("S {:.0f}%  E {:.0f}%", region.start * 100.0f, region.end * 100.0f);
}

// The area takes no part in the id, so the same node and path share one id, and with it one drag
// state, wherever the slot is painted.
gui::WidgetId sample_slot_id(std::string_view node, std::span<const std::uint32_t> dsp_path) {
    // A fixed root and the path's length keep (node, path) pairs apart from each other and from
    // every area's ids.
    gui::WidgetId id = gui::WidgetId::named("sample-slot").with(node).with(dsp_path.size());
    for (const std::uint32_t step : dsp_path) id = id.with(step);
    return id;
}

namespace {

using gui::Rect;
using gui::Vec2;
namespace face = design::face;

constexpr float kWaveHeight = 56.0f;

// The negated test sends NaN to 0 as well.
float clamp01(float v) {
    if (!(v > 0.0f)) return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

// Empty while ImGui has no valid mouse position; a drag then keeps the region it last stored.
std::optional<float> pointer_x() {
    if (!ImGui::IsMousePosValid()) return std::nullopt;
    return ImGui::GetIO().MousePos.x;
}

// One frame of the slot; the granted rectangle from (x0, y0) to (x1, y1).
class SlotFrame {
public:
    // Keeps references to its arguments, so the object must not outlive the paint call that makes
    // it. The rectangle is in pixels, and k_ turns the layout's points into pixels.
    SlotFrame(const SampleSlotState& state, const design::GuiArea& area, const design::Theme& theme, Rect rect,
              design::ActionQueue& actions)
        : s_(state),
          context_(area.context),
          theme_(theme),
          actions_(actions),
          k_(area.context.scale()),
          x0_(rect.min.x),
          y0_(rect.min.y),
          x1_(rect.max.x),
          w_(rect.width()),
          base_(sample_slot_id(state.node, state.dsp_path)),
          palette_(widgets::WidgetPalette::from_theme(theme)) {}

    // In points from the top, the waveform takes 0 to 56. An editable loop adds the mode row at 60
    // to 78 and moves the footer from 60 down to 82.
    void run() {
        const Rect wave{{x0_, y0_}, {x1_, y0_ + kWaveHeight * k_}};
        float footer = y0_ + 60.0f * k_;
        const bool loaded = !s_.preview.empty();
        if (loaded) {
            // The loop editor senses first: ImGui gives hover to the first item over a point, and
            // the display under it only shows.
            const std::optional<LoopRegion> region = s_.loop_editable ? loop_editor(wave) : std::nullopt;
            const gui::WidgetId wave_id = base_.with("wave");
            detail::in_rect(wave_id, wave, [&] {
                (void)widgets::wave_trace_display(context_, wave_id, s_.preview, 1.0f, w_ / k_, kWaveHeight, palette_);
            });
            // Painted after the display so the tint and the handles lie over the trace.
            if (region) paint_region(wave, *region);
            if (s_.loop_editable) {
                mode_row();
                footer = y0_ + 82.0f * k_;
            }
        } else {
            load_area(wave);
        }
        footer_row(footer, loaded);
    }

private:
    // Each action carries the mode and both ends together, so callers must pass a full region even
    // when only the mode changes.
    void send_loop(bool looping, LoopRegion region) {
        actions_.emplace_back(
            design::FaceAction{face::SetSampleLoop{s_.node, s_.dsp_path, looping, region.start, region.end}});
    }
    void open_dialog() { actions_.emplace_back(design::view::OpenSampleDialog{s_.node, s_.dsp_path}); }

    // No sample: an empty display that opens the file dialog.
    void load_area(Rect wave) {
        gui::Painter painter = context_.painter();
        // The empty display is drawn before the sensing test, so it appears even when the area
        // cannot take a click.
        widgets::paint_wave_trace(painter, wave, {}, 1.0f, palette_, k_);
        bool hovered = false;
        if (detail::senses(wave)) {
            const gui::WidgetId id = base_.with("load");
            const gui::Response r = context_.interact(wave, id, gui::Sense::click);
            hovered = r.hovered;
            if (r.visible) {
                context_.record_item(gui::ItemRecord{id, "Load sample", gui::Role::button, wave, {.hovered = hovered}, {}});
            }
            if (r.clicked) open_dialog();
        }
        painter.text(wave.center(), gui::Align::center, gui::Align::center, "Load sample\u2026",
                     gui::FontKind::proportional, 11.0f, theme_.entry(hovered ? 7 : 6));
    }

    // The loop editor's gestures; the region to draw while looping.
    std::optional<LoopRegion> loop_editor(Rect wave) {
        if (!detail::senses(wave)) return std::nullopt;
        const gui::WidgetId id = base_.with("loop");
        const gui::Response r = context_.interact(wave, id, gui::Sense::click_and_drag);
        TempMemoryRef memory{context_.memory(), id};
        // A double click switches looping on or off and resets the region to the default. The
        // stored drag goes first, so it cannot override the new region on a later frame, and
        // nothing is outlined on this one.
        if (r.double_clicked) {
            memory.clear();
            send_loop(!s_.looping, kDefaultLoopRegion);
            return std::nullopt;
        }
        if (!s_.looping) {
            // Drops whatever a drag left behind if looping was switched off in the meantime.
            memory.clear();
            return std::nullopt;
        }
        // During a drag the stored region wins over the state, which does not follow the pointer
        // because the action is only sent on release.
        LoopRegion region = memory.region().value_or(LoopRegion{s_.loop_start, s_.loop_end});
        // A drag begins once the pointer has left ImGui's drag threshold, so a click (or the first
        // click of a double click) moves no handle; the handle is the one nearest the press.
        if (r.dragged && !memory.handle() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
            if (const auto u = loop_pointer_fraction(ImGui::GetIO().MouseClickedPos[0].x, x0_, w_)) {
                // Set once per drag, so the same handle stays held even when the pointer passes
                // the other one.
                memory.set_handle(grab_loop_handle(*u, region));
            }
        }
        if (r.dragged) {
            const std::optional<LoopHandle> handle = memory.handle();
            const std::optional<float> x = pointer_x();
            if (handle && x) {
                if (const auto u = loop_pointer_fraction(*x, x0_, w_)) {
                    region = drag_loop_handle(*handle, *u, region);
                    memory.set_region(region);
                    std::string label = loop_drag_label(region);
                    const gui::WidgetId label_id = base_.with("drag_label");
                    // The footer reads this label by the same id; it is stored again only when the
                    // rounded text changes.
                    if (context_.memory().get<std::string>(label_id) != label) {
                        context_.memory().insert<std::string>(label_id, std::move(label));
                    }
                }
            }
        }
        if (r.drag_stopped) {
            // Read before the memory is cleared. A release that never took hold of a handle sends
            // nothing, so a plain click leaves the loop unchanged.
            const bool grabbed = memory.handle().has_value();
            memory.clear();
            if (grabbed) send_loop(true, region);
        }
        return region;
    }

    void paint_region(Rect wave, LoopRegion region) {
        gui::Painter painter = context_.painter();
        const Color accent = theme_.entry(7);
        // The ends are clamped for drawing only, so the markers stay within the waveform while the
        // region keeps its values.
        const float xs = x0_ + w_ * clamp01(region.start);
        const float xe = x0_ + w_ * clamp01(region.end);
        painter.rect_filled(Rect{{xs, wave.min.y}, {xe, wave.max.y}}, 0.0f, widgets::at_alpha(accent, 40));
        for (const auto& [x, letter] : {std::pair{xs, "S"}, std::pair{xe, "E"}}) {
            painter.line({x, wave.min.y}, {x, wave.max.y}, {1.5f * k_, accent});
            painter.text({x + 3.0f * k_, wave.min.y + 2.0f * k_}, gui::Align::min, gui::Align::min, letter,
                         gui::FontKind::proportional, gui::kSmallTextSize, accent);
        }
    }

    void mode_row() {
        const Rect row{{x0_, y0_ + 60.0f * k_}, {x1_, y0_ + 78.0f * k_}};
        if (!detail::senses(row)) return;
        gui::Painter painter = context_.painter();
        painter.rect_filled(row, 3.0f * k_, theme_.entry(0));
        // Doubles as the index of the active half: 0 for one-shot, 1 for loop.
        const int current = s_.looping ? 1 : 0;
        const char* labels[2] = {"One-shot", "Loop"};
        for (int j = 0; j < 2; ++j) {
            const Rect half{{x0_ + w_ / 2.0f * static_cast<float>(j), row.min.y},
                            {x0_ + w_ / 2.0f * static_cast<float>(j + 1), row.max.y}};
            const gui::WidgetId id = base_.with("mode").with(j);
            // A half that cannot sense gets an empty response, so it is still drawn but neither
            // recorded nor clicked.
            const gui::Response r = detail::senses(half) ? context_.interact(half, id, gui::Sense::click) : gui::Response{};
            if (j == current) {
                painter.rect_filled(Rect{half.min + Vec2{k_, k_}, half.max - Vec2{k_, k_}}, 2.0f * k_, theme_.entry(7));
            }
            painter.text(half.center(), gui::Align::center, gui::Align::center, labels[j], gui::FontKind::proportional,
                         gui::kSmallTextSize, theme_.entry(j == current ? 2 : 6));
            if (r.visible) {
                context_.record_item(
                    gui::ItemRecord{id, labels[j], gui::Role::button, half, {.hovered = r.hovered, .selected = j == current}, {}});
            }
            // Clicking the active mode does nothing, which keeps the user's region; changing the
            // mode sends the default region.
            if (r.clicked && j != current) send_loop(j == 1, kDefaultLoopRegion);
        }
        // Drawn last so the highlighted half does not cover the outline.
        painter.rect_stroke(row, 3.0f * k_, {k_, theme_.entry(3)});
    }

    void footer_row(float f, bool loaded) {
        const Rect row{{x0_, f}, {x1_, f + 16.0f * k_}};
        // Skips the text fitting and the memory lookup when the footer is scrolled out of view.
        if (!detail::senses(row) || !ImGui::IsRectVisible(gui::im(row.min), gui::im(row.max))) return;
        const std::optional<std::string> label = context_.memory().get<std::string>(base_.with("drag_label"));
        gui::Painter painter = context_.painter();
        // The summary keeps clear of the "Load…" link at the row's end.
        const float room = (loaded ? x1_ - 48.0f * k_ : x1_) - x0_;
        // A stored drag label takes the place of the summary, and either one is shortened to the
        // room left.
        painter.text({x0_, row.center().y}, gui::Align::min, gui::Align::center,
                     fit_label(label ? *label : s_.summary, room, gui::kSmallTextSize), gui::FontKind::proportional,
                     gui::kSmallTextSize, theme_.entry(6));
        if (!loaded) return;
        // The link takes the last 44 points and the text stops at 48, which leaves a 4 point gap.
        // In a slot 200 points wide the text gets 152 and the link starts at 156.
        const Rect link{{x1_ - 44.0f * k_, f}, row.max};
        const gui::WidgetId id = base_.with("replace");
        const gui::Response r = detail::senses(link) ? context_.interact(link, id, gui::Sense::click) : gui::Response{};
        painter.text({x1_, row.center().y}, gui::Align::max, gui::Align::center, "Load\u2026", gui::FontKind::proportional,
                     gui::kSmallTextSize, theme_.entry(r.hovered ? 7 : 6));
        if (r.visible) {
            context_.record_item(gui::ItemRecord{id, "Load\u2026", gui::Role::button, link, {.hovered = r.hovered}, {}});
        }
        if (r.clicked) open_dialog();
    }

    // The drag's entries under the slot's "loop" id: the grabbed handle and the region shown.
    struct TempMemoryRef {
        gui::TempMemory& memory;
        gui::WidgetId id;
        // The handle and the region share one id and are told apart by their type, so clear() has
        // to remove each of them.
        [[nodiscard]] std::optional<LoopHandle> handle() const { return memory.get<LoopHandle>(id); }
        [[nodiscard]] std::optional<LoopRegion> region() const { return memory.get<LoopRegion>(id); }
        void set_handle(LoopHandle h) { memory.insert<LoopHandle>(id, h); }
        void set_region(LoopRegion r) { memory.insert<LoopRegion>(id, r); }
        void clear() {
            memory.remove<LoopHandle>(id);
            memory.remove<LoopRegion>(id);
        }
    };
    using Color = gui::Color;

    const SampleSlotState& s_;
    gui::GuiContext& context_;
    const design::Theme& theme_;
    design::ActionQueue& actions_;
    float k_;
    float x0_;
    float y0_;
    float x1_;
    float w_;
    // Root of the slot's widget ids; each part adds its own name, so the parts keep separate input
    // and memory entries.
    gui::WidgetId base_;
    widgets::WidgetPalette palette_;
};

}  // namespace

// Sides that are negative, infinite or NaN are measured as 0.
gui::Vec2 SampleSlot::measure(const design::GuiArea& area, const design::Theme&) const {
    const auto side = [](float v) { return std::isfinite(v) && v > 0.0f ? v : 0.0f; };
    return {area.points(side(state_.width)), area.points(side(state_.height))};
}

void SampleSlot::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
                       design::ActionQueue& actions) {
    if (!detail::senses(rect)) return;
    // The frame object lives for this one call; what must last until the next frame is kept in the
    // context's memory.
    SlotFrame(state_, area, theme, rect, actions).run();
}

}  // namespace kivel::faceplate
