/*
 * Runs a knob that can be dragged, double clicked to reset, or clicked to open a text field for
 * typing the value. For each frame, editable_knob looks up a flag in the context's temporary
 * memory, keyed by the knob's id, and runs either the dial or the field; the two switch over by
 * setting or clearing that flag. Positions from 0 to 1 are converted to values by the target's own
 * range. Host parameters are edited as a begin, set and end sequence, while node arguments and
 * synth parameters get a single value edit.
 */
#include "kivel/faceplate/editable_knob.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "cell_area.hpp"
#include "kivel/json/unicode.hpp"
#include "kivel/widgets/knob.hpp"

namespace kivel::faceplate {

namespace {

using design::FaceAction;
namespace face = design::face;
using namespace knob_target;

constexpr float kEpsilon = 1.1920929e-7f;  // the 32-bit float epsilon

// Whether a valid decimal number (sign already taken off) is at least 1 in magnitude: decides
// the direction of an out-of-range reading, which is either huge or tiny.
bool magnitude_at_least_one(std::string_view t) {
    std::size_t i = 0;
    long long e10 = 0;
    bool found = false;
    std::size_t int_digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        if (t[i] != '0' || int_digits > 0) ++int_digits;
        ++i;
    }
    if (int_digits > 0) {
        // The caps here, on the zeros and on the exponent keep these sums far from overflow
        // however long the text is.
        e10 = static_cast<long long>(std::min<std::size_t>(int_digits, 1000000)) - 1;
        found = true;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        long long zeros = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            if (!found) {
                if (t[i] == '0') {
                    if (zeros < 1000000) ++zeros;
                } else {
                    e10 = -(zeros + 1);
                    found = true;
                }
            }
            ++i;
        }
    }
    if (!found) return false;  // zero is never out of range
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
        long long exp = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            if (exp < 100000000) exp = exp * 10 + (t[i] - '0');
            ++i;
        }
        e10 += negative ? -exp : exp;
    }
    return e10 >= 0;
}

// Reads the whole text as one number or returns nothing. std::from_chars takes no leading plus, so
// one is removed here, and +-5 is refused. Text such as inf is accepted and left to the clamps in
// knob_commit_text; nan is refused.
template <class F>
std::optional<F> read_number(std::string_view text) {
    std::string_view body = text;
    if (!body.empty() && body.front() == '+') {
        body.remove_prefix(1);
        if (!body.empty() && (body.front() == '+' || body.front() == '-')) return std::nullopt;
    }
    if (body.empty()) return std::nullopt;
    F value{};
    const char* end = body.data() + body.size();
    const auto [ptr, ec] = std::from_chars(body.data(), end, value, std::chars_format::general);
    if (ptr != end) return std::nullopt;
    // from_chars leaves the value untouched when it is out of range, so the side is worked out
    // from the text: as a float, 1e50 becomes infinity, -1e50 minus infinity and 1e-60 zero.
    if (ec == std::errc::result_out_of_range) {
        const bool negative = body.front() == '-';
        const std::string_view digits = negative ? body.substr(1) : body;
        const F magnitude = magnitude_at_least_one(digits) ? std::numeric_limits<F>::infinity() : F(0);
        value = negative ? -magnitude : magnitude;
    } else if (ec != std::errc{}) {
        return std::nullopt;
    }
    if (std::isnan(value)) return std::nullopt;
    return value;
}

// A value range the knob may clamp into: ordered, no NaN bound.
bool valid_range(double min, double max) { return min <= max; }

double value_of(double min, double max, float position) { return min + (max - min) * static_cast<double>(position); }

// The log flag alone is not enough: a range that is too narrow or not positive falls back to the
// linear mapping.
bool log_mapped(const NodeArg& t) { return t.log && log_frequency_range(t.min, t.max); }

// The value at a position for either kind of ranged target.
template <class T>
double target_value(const T& t, float position) {
    if constexpr (std::is_same_v<T, NodeArg>) return node_arg_value(t, position);
    return value_of(t.min, t.max, position);
}

template <class T>
double target_position(const T& t, double v) {
    if constexpr (std::is_same_v<T, NodeArg>) return static_cast<double>(node_arg_position(t, v));
    return t.min < t.max ? (v - t.min) / (t.max - t.min) : 0.0;
}

// `v` sent to a node argument, or to a synth parameter in its own scale (nothing when that
// overflows).
template <class T>
void push_value_edit(const T& t, double v, std::vector<design::ViewAction>& queue) {
    if constexpr (std::is_same_v<T, NodeArg>) {
        queue.emplace_back(FaceAction{face::SetControlValue{t.node, t.arg, v, t.dsp_node}});
    } else {
        const double sent = v * t.scale;
        if (std::isfinite(sent)) queue.emplace_back(FaceAction{face::SetSynthParam{t.field, sent}});
    }
}

// Keys for the state a knob keeps between frames in temporary memory. They all derive from the
// knob's id, so knobs with different ids do not share a pending click or an open field.
struct Ids {
    gui::WidgetId knob;
    gui::WidgetId editing;
    gui::WidgetId text;
    gui::WidgetId focus;
    gui::WidgetId open_at;  // press time of a click waiting to open the field
    gui::WidgetId reset;    // a reset press is held: its drag sends nothing
    gui::WidgetId moved;    // the dial moved during this drag
};

Ids ids_of(gui::WidgetId knob) {
    return {knob,
            knob.with("editing"),
            knob.with("text"),
            knob.with("focus"),
            knob.with("open_at"),
            knob.with("reset"),
            knob.with("moved")};
}

// Clears the entries set when the field opens, so the next frame draws the dial and a later edit
// starts with fresh text.
void end_editing(gui::TempMemory& memory, const Ids& ids) {
    memory.remove<bool>(ids.editing);
    memory.remove<std::string>(ids.text);
    memory.remove<bool>(ids.focus);
}

void append(std::vector<design::ViewAction>& queue, std::vector<FaceAction> actions) {
    for (FaceAction& a : actions) queue.emplace_back(std::move(a));
}

// Step 5: back to the default, unless the knob already sits there.
void reset(const KnobControl& knob, float p, std::vector<design::ViewAction>& queue) {
    std::visit(
        [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, HostParam>) {
                if (std::isnan(t.default_position)) return;
                const float d = std::clamp(t.default_position, 0.0f, 1.0f);
                if (std::abs(p - d) > kEpsilon) append(queue, host_param_edit_actions(t.slot, d));
            } else {
                if (!valid_range(t.min, t.max) || std::isnan(t.default_value)) return;
                const double v = std::clamp(t.default_value, t.min, t.max);
                const double q = target_position(t, v);
                // Written as a negation so that a NaN position returns as well.
                if (!(std::abs(static_cast<double>(p) - q) > kEpsilon)) return;
                push_value_edit(t, v, queue);
            }
        },
        knob.target);
}

// Steps 4 to 7: the dial and its gestures; the dial's position while a drag holds it.
std::optional<float> dial_frame(const KnobControl& knob, gui::GuiContext& context, const widgets::Theme& theme,
                                const Ids& ids, std::vector<design::ViewAction>& queue) {
    gui::TempMemory& memory = context.memory();
    float p = knob.position;
    const widgets::KnobDial dial{std::ref(p), std::nullopt, knob.modulation, knob.live,
                                 widgets::WidgetPalette::from_theme(theme), knob.size};
    const gui::Response r = widgets::paint_knob(dial, context, ids.knob);
    const std::optional<float> held = r.dragged && !r.drag_stopped ? std::optional<float>(p) : std::nullopt;

    // Any new press ends the wait of an earlier click for its double click.
    if (r.drag_started) memory.remove<double>(ids.open_at);
    if (r.double_clicked) {
        reset(knob, p, queue);
        // The press may still be held after the second click. The flag makes the frames of that
        // drag, including its release, send nothing, so the reset is not overwritten. Returning
        // here also skips the host's begin action for this press.
        memory.insert<bool>(ids.reset, true);
        return std::nullopt;
    }
    if (memory.get<bool>(ids.reset).value_or(false)) {
        if (r.dragged) return std::nullopt;
        memory.remove<bool>(ids.reset);
        if (r.drag_stopped) return std::nullopt;
    }

    if (r.drag_started) memory.remove<bool>(ids.moved);
    if (r.changed) memory.insert<bool>(ids.moved, true);
    // The dial may have moved in an earlier frame than the release, so movement is remembered in
    // memory. It is read here before the next line removes it.
    const bool moved = r.drag_stopped && memory.get<bool>(ids.moved).value_or(false);
    if (r.drag_stopped) memory.remove<bool>(ids.moved);
    std::visit(
        [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, HostParam>) {
                // If a press, a change and a release fall in one frame, this order keeps the set
                // between the begin and the end.
                if (r.drag_started) queue.emplace_back(FaceAction{face::BeginParamGesture{t.slot}});
                if (r.changed) queue.emplace_back(FaceAction{face::SetParamNormalized{t.slot, p}});
                if (r.drag_stopped) queue.emplace_back(FaceAction{face::EndParamGesture{t.slot}});
            } else {
                // A press that did not move the dial edits nothing.
                if (!moved || !valid_range(t.min, t.max)) return;
                // One edit per drag, at the release; host parameters by contrast get each change
                // as it happens.
                const double v = target_value(t, p);
                push_value_edit(t, v, queue);
            }
        },
        knob.target);

    // Starts the field with the text of the current position. The flag takes effect on the next
    // call of editable_knob, which then runs editing_frame instead of this function.
    const auto open = [&] {
        memory.remove<double>(ids.open_at);
        memory.insert<bool>(ids.editing, true);
        memory.insert<std::string>(ids.text, knob_edit_text(knob, p));
        memory.insert<bool>(ids.focus, true);
    };
    const ImGuiIO& io = ImGui::GetIO();
    if (r.clicked) {
        if (ImGui::IsMouseReleased(0)) {
            // A mouse click waits out the double-click time: a second press within it resets
            // instead, and the field would otherwise cover the dial before that press.
            const double pressed_at = io.MouseClickedTime[0];
            // The wait counts from the press, not the release: a press at 10.0 s with a
            // double-click time of 0.3 s opens the field on the first frame after 10.3 s.
            memory.insert<double>(ids.open_at, std::isfinite(pressed_at) ? pressed_at : ImGui::GetTime());
            context.request_repaint();  // a frame after the wait opens the field
        } else {
            open();  // activated from the keyboard: no double click to wait for
        }
        return held;
    }
    // A press still held does not open the field. Until the time is up another frame is requested,
    // since the wait is checked only when a frame runs.
    if (const auto at = memory.get<double>(ids.open_at); at && !r.dragged &&
                                                          ImGui::GetTime() - *at > static_cast<double>(io.MouseDoubleClickTime)) {
        open();
    } else if (at) {
        context.request_repaint();
    }
    return held;
}

// ImGui calls this when the text needs a different length. Resizing a string can move its storage,
// so Buf must be pointed at the new data before returning.
int resize_text(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(std::max(0, data->BufTextLen)));
        data->Buf = text->data();
    }
    return 0;
}

// The false turns off key repeat, so holding Enter or Escape counts once.
bool key_pressed(ImGuiKey_ key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

// Step 8: the text field in place of the dial.
void editing_frame(const KnobControl& knob, gui::GuiContext& context, gui::Rect rect, const Ids& ids,
                   std::vector<design::ViewAction>& queue) {
    gui::TempMemory& memory = context.memory();
    std::string text = memory.get<std::string>(ids.text).value_or(knob_edit_text(knob, knob.position));
    const float width = std::isfinite(rect.width()) ? std::max(1.0f, rect.width()) : 1.0f;
    const float height = std::isfinite(rect.height()) ? rect.height() : 0.0f;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float pad_y = std::max(0.0f, (height - ImGui::GetFontSize()) * 0.5f);
    bool active = false;
    bool deactivated = false;
    {
        gui::StyleVarScope padding(ImGuiStyleVar_FramePadding, gui::Vec2{style.FramePadding.x, pad_y});
        ImGui::SetNextItemWidth(width);
        // The request is used up at once; repeating it on later frames would pull the keyboard
        // back each time the user clicks elsewhere.
        if (memory.get<bool>(ids.focus).value_or(false)) {
            ImGui::SetKeyboardFocusHere();
            memory.insert<bool>(ids.focus, false);
        }
        // The field edits the string's own buffer, and the size counts the terminator. If more
        // room is needed, resize_text grows the string.
        ImGui::InputText("##knob-field", text.data(), text.capacity() + 1,
                         ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_CallbackResize, resize_text, &text);
        text.resize(std::strlen(text.c_str()));
        // Both queries refer to the last item submitted, so they must come before any other item.
        active = ImGui::IsItemActive();
        deactivated = ImGui::IsItemDeactivated();
        context.record_item(gui::ItemRecord{ids.knob.with("field"), knob_key(knob.target), gui::Role::text_input,
                                            gui::Rect{gui::vec(ImGui::GetItemRectMin()), gui::vec(ImGui::GetItemRectMax())},
                                            {.focused = active},
                                            text});
    }
    // Enter and Escape can deactivate the field in the same frame, so a field that has just lost
    // focus still counts.
    const bool had_focus = active || deactivated;
    // Tested before the deactivation case below, which would commit the text that Escape is meant
    // to drop.
    if (had_focus && key_pressed(ImGuiKey_Escape)) {
        end_editing(memory, ids);
        return;
    }
    if (had_focus && (key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter))) {
        if (auto actions = knob_commit_text(knob, text)) {
            append(queue, std::move(*actions));
            end_editing(memory, ids);
        } else {
            // The field gave up its focus on Enter: stay open as typed and take it back.
            memory.insert<std::string>(ids.text, std::move(text));
            memory.insert<bool>(ids.focus, true);
        }
        return;
    }
    if (deactivated) {
        // Losing focus commits readable text and drops the rest; the field closes either way.
        if (auto actions = knob_commit_text(knob, text)) append(queue, std::move(*actions));
        end_editing(memory, ids);
        return;
    }
    memory.insert<std::string>(ids.text, std::move(text));
}

}  // namespace

std::optional<float> read_float(std::string_view text) { return read_number<float>(text); }
std::optional<double> read_double(std::string_view text) { return read_number<double>(text); }

// The top must be at least 100 times the bottom: 20 to 20000 qualifies, 100 to 5000 does not. A
// NaN bound fails too.
bool log_frequency_range(double min, double max) { return min > 0.0 && std::isfinite(max) && max >= 100.0 * min; }

double node_arg_value(const NodeArg& arg, float position) {
    if (!log_mapped(arg)) return value_of(arg.min, arg.max, position);
    const double p = std::clamp(static_cast<double>(position), 0.0, 1.0);
    return arg.min * std::pow(arg.max / arg.min, p);
}

// The inverse of node_arg_value: 200 in 20 to 20000 is ln 10 over ln 1000, a third of the way. On
// a log range, values of 0 or below have no logarithm and map to 0, as do a NaN result and a
// linear range without width.
float node_arg_position(const NodeArg& arg, double value) {
    double p = 0.0;
    if (log_mapped(arg)) {
        p = value > 0.0 ? std::log(value / arg.min) / std::log(arg.max / arg.min) : 0.0;
    } else if (arg.max > arg.min) {
        p = (value - arg.min) / (arg.max - arg.min);
    }
    if (std::isnan(p)) return 0.0f;
    return static_cast<float>(std::clamp(p, 0.0, 1.0));
}

// The key names the target and becomes part of the widget id, so it must stay the same from frame
// to frame; a changed key would lose an open field. The glide parameter gives k:voice.glide_s.
std::string knob_key(const KnobTarget& target) {
    return std::visit(
        [](const auto& t) -> std::string {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, HostParam>) {
                return "k:" + t.slot;
            } else if constexpr (std::is_same_v<T, NodeArg>) {
                return fmt::format("k:{}#{}.{}", t.node, t.dsp_node, t.arg);
            } else {
                return "k:voice." + t.field;
            }
        },
        target);
}

gui::WidgetId knob_id(gui::WidgetId area, const KnobTarget& target) {
    return area.with("knob").with(knob_key(target));
}

std::vector<FaceAction> host_param_edit_actions(std::string_view slot, float position) {
    std::vector<FaceAction> out;
    out.reserve(3);
    out.emplace_back(face::BeginParamGesture{std::string(slot)});
    out.emplace_back(face::SetParamNormalized{std::string(slot), position});
    out.emplace_back(face::EndParamGesture{std::string(slot)});
    return out;
}

std::string knob_edit_text(const KnobControl& knob, float position) {
    double v = 0.0;
    if (const auto* h = std::get_if<HostParam>(&knob.target)) {
        if (!h->mapping) return fmt::format("{:.3f}", position);
        v = h->mapping->value_at(static_cast<double>(position));
    } else if (const auto* n = std::get_if<NodeArg>(&knob.target)) {
        v = node_arg_value(*n, position);
    } else {
        const auto& s = std::get<SynthParam>(knob.target);
        v = value_of(s.min, s.max, position);
    }
    // Tiny negatives would print as -0.00, so they are set to 0 first.
    if (std::abs(v) < 0.005) v = 0.0;
    return fmt::format("{:.2f}", v);
}

// Returning nothing means the text is not a number, and on Enter the field stays open. An empty
// list means it was read but there is no edit to send, and the field closes.
std::optional<std::vector<FaceAction>> knob_commit_text(const KnobControl& knob, std::string_view text) {
    const std::string_view t = json::trim_unicode_space(text);
    if (const auto* h = std::get_if<HostParam>(&knob.target)) {
        if (!h->mapping) {
            std::optional<float> x;
            // 50% and 0.5 both give 0.5, while 50 without the sign is clamped to 1.
            if (!t.empty() && t.back() == '%') {
                x = read_float(json::trim_unicode_space(t.substr(0, t.size() - 1)));
                if (x) *x /= 100.0f;
            } else {
                x = read_float(t);
            }
            if (!x) return std::nullopt;
            return host_param_edit_actions(h->slot, std::clamp(*x, 0.0f, 1.0f));
        }
        const auto v = read_double(t);
        if (!v) return std::nullopt;
        if (std::isnan(h->mapping->min) || std::isnan(h->mapping->max)) return std::vector<FaceAction>{};
        // A mapping may run downwards, so the bounds are sorted before std::clamp, which needs
        // them in order.
        const double lo = std::min(h->mapping->min, h->mapping->max);
        const double hi = std::max(h->mapping->min, h->mapping->max);
        const double position = h->mapping->position_of(std::clamp(*v, lo, hi));
        if (std::isnan(position)) return std::vector<FaceAction>{};
        return host_param_edit_actions(h->slot, static_cast<float>(std::clamp(position, 0.0, 1.0)));
    }
    const auto v = read_double(t);
    if (!v) return std::nullopt;
    if (const auto* n = std::get_if<NodeArg>(&knob.target)) {
        if (!valid_range(n->min, n->max)) return std::vector<FaceAction>{};
        return std::vector<FaceAction>{face::SetControlValue{n->node, n->arg, std::clamp(*v, n->min, n->max), n->dsp_node}};
    }
    const auto& s = std::get<SynthParam>(knob.target);
    if (!valid_range(s.min, s.max)) return std::vector<FaceAction>{};
    // Clamped in the knob's own units, then scaled: for the glide, 9000 becomes 5000 and is sent
    // as 5 seconds.
    const double sent = std::clamp(*v, s.min, s.max) * s.scale;
    if (!std::isfinite(sent)) return std::vector<FaceAction>{};
    return std::vector<FaceAction>{face::SetSynthParam{s.field, sent}};
}

std::optional<float> editable_knob(const KnobControl& knob, gui::GuiContext& context, gui::WidgetId area,
                                   const widgets::Theme& theme, gui::Rect rect, std::vector<design::ViewAction>& queue) {
    const Ids ids = ids_of(knob_id(area, knob.target));
    detail::AreaScope scope(ids.knob, rect);
    // While the field is open no dial is painted, so there is no held position to report.
    if (context.memory().get<bool>(ids.editing).value_or(false)) {
        editing_frame(knob, context, rect, ids, queue);
        return std::nullopt;
    }
    return dial_frame(knob, context, theme, ids, queue);
}

std::optional<float> editable_knob(const KnobControl& knob, const design::GuiArea& area, const widgets::Theme& theme,
                                   gui::Rect rect, design::ActionQueue& queue) {
    return editable_knob(knob, area.context, area.id, theme, rect, queue);
}

}  // namespace kivel::faceplate
