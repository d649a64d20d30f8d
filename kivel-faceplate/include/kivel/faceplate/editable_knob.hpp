#pragma once
// The editable knob: a dial for one numeric setting that can be dragged or typed. It draws the
// knob dial and turns its gestures into face actions, or, after a single click, a one-line text
// field that commits with Enter or by leaving it and cancels with Escape. A double click resets
// the setting to its default. The knob changes nothing itself and keeps no state in its own
// objects: whether the field is open, and its text, live in the context's memory under ids made
// from the target, so they survive the face being rebuilt every frame. GUI thread only.
//
// Host parameters move with paired begin and end gestures; node arguments and synth fields send
// one action when a drag is released.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivel/design/primitive.hpp"
#include "kivel/design/view_action.hpp"
#include "kivel/gui/context.hpp"
#include "kivel/spec/spec.hpp"
#include "kivel/widgets/colors.hpp"

namespace kivel::faceplate {

namespace knob_target {

// A host slot by wire name ("macro_01"). With a mapping, typed text is the target's value and
// the mapping's range bounds it; without one, typed text is the position (or a percentage).
struct HostParam {
    std::string slot;
    std::optional<spec::ParamTarget> mapping;
    float default_position = 0.0f;  // the reset position, 0..1
};
// Argument `arg` of DSP node `dsp_node` in spec node `node`; a position p is the value
// min + (max - min) p, in the argument's own units, or min (max / min)^p when `log` is set.
struct NodeArg {
    std::string node;
    std::uint32_t dsp_node = 0;
    std::string arg;
    double default_value = 0.0;
    double min = 0.0;
    double max = 1.0;
    bool log = false;
};
// A synth-configuration field ("glide_s"); default and range in display units, the value sent is
// the display value times `scale`.
struct SynthParam {
    std::string field;
    double default_value = 0.0;
    double min = 0.0;
    double max = 1.0;
    double scale = 1.0;
};

}  // namespace knob_target

// A frequency range the pointer maps logarithmically: above zero and two decades or wider, so
// that the low end is not squeezed into the first few percent of the travel.
[[nodiscard]] bool log_frequency_range(double min, double max);
// A node argument's value at position p (0..1), and the position of a value (clamped to 0..1).
[[nodiscard]] double node_arg_value(const knob_target::NodeArg& arg, float position);
[[nodiscard]] float node_arg_position(const knob_target::NodeArg& arg, double value);

using KnobTarget = std::variant<knob_target::HostParam, knob_target::NodeArg, knob_target::SynthParam>;

// One knob for one frame, built by the caller.
struct KnobControl {
    KnobTarget target;
    std::optional<float> modulation;  // the dial's modulation depth
    std::optional<float> live;        // the dial's live value
    float position = 0.0f;            // the setting's dial position now, 0..1
    float size = 40.0f;               // the dial's diameter, points
};

// The key the knob's id is made from: "k:<slot>", "k:<node>#<dsp_node>.<arg>", "k:voice.<field>".
[[nodiscard]] std::string knob_key(const KnobTarget& target);
// The knob's id within the area `area`.
[[nodiscard]] gui::WidgetId knob_id(gui::WidgetId area, const KnobTarget& target);

// Draws the knob for this frame inside `rect` of the current window (the area with id `area`)
// and appends zero to three face actions to `queue`. Returns the dial's position while a drag
// holds it, which the knob's value follows only at the release for a target not on a host slot.
std::optional<float> editable_knob(const KnobControl& knob, gui::GuiContext& context, gui::WidgetId area,
                                   const widgets::Theme& theme, gui::Rect rect, std::vector<design::ViewAction>& queue);
// The same inside a face primitive's area.
std::optional<float> editable_knob(const KnobControl& knob, const design::GuiArea& area, const widgets::Theme& theme,
                                   gui::Rect rect, design::ActionQueue& queue);

// The text the field starts with for position `position`: the position with three decimals for
// an unmapped host slot, else the value with two decimals (a value that would read -0.00 reads
// 0.00).
[[nodiscard]] std::string knob_edit_text(const KnobControl& knob, float position);
// The actions a typed text stands for; none when it is not a number (nan is not). Values are
// clamped to the target's range; a range with min > max or a NaN bound gives no action.
[[nodiscard]] std::optional<std::vector<design::FaceAction>> knob_commit_text(const KnobControl& knob,
                                                                             std::string_view text);
// Begin, set `position`, end: a typed or reset value reaches the host as one whole gesture.
[[nodiscard]] std::vector<design::FaceAction> host_param_edit_actions(std::string_view slot, float position);

// A plain decimal number, locale-free: an optional sign ("+" too), digits with an optional point,
// an optional exponent, or inf / infinity in any case. Beyond the type's range it is +-inf, below
// it +-0. NaN and anything else: none.
[[nodiscard]] std::optional<float> read_float(std::string_view text);
[[nodiscard]] std::optional<double> read_double(std::string_view text);

}  // namespace kivel::faceplate
