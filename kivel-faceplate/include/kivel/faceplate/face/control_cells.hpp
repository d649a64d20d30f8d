#pragma once
// What a control's cell shows, worked out before anything is placed: the caption texts, the knob
// of a host slot or a node argument, the picker indices, the key input's level. All of it is a
// pure function of the frame's snapshot; every lookup takes the first match in list order.
// GUI thread; nothing survives the frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/control_surface/surface.hpp"
#include "kivel/design/faceplate_host.hpp"
#include "kivel/faceplate/editable_knob.hpp"

namespace kivel::faceplate::face {

// A value with its unit key ("s", "hz", "db", "ms", "cents" ..., compared exactly): seconds below 1
// in whole milliseconds, frequencies from 1000 Hz in kHz, decibels signed, milliseconds as a time;
// the catalogue's other units in their own texts ("7.5 ct", "90°", "50%"); no unit two decimals.
[[nodiscard]] std::string format_caption_value(double value, std::optional<std::string_view> unit);
// "+5" for a positive step; zero and negatives as plain decimals.
[[nodiscard]] std::string format_signed_step(std::int64_t value);
// The short name ("1/8T") of the note division nearest to `beats`.
[[nodiscard]] std::string_view division_caption(double beats);

// The name a host control's target writes to: its argument name, else its slot wire text.
[[nodiscard]] std::string target_wire_name(const spec::ParamTarget& target);

// The knob of a host slot: its position and reset position, the modulation depth of the argument
// it drives (in knob positions) and that argument's live value.
[[nodiscard]] KnobControl knob_state_for_host_control(const design::BoundControlView& control,
                                                      const std::vector<control_surface::SurfaceControl>& controls,
                                                      const std::vector<dsp_exec::ModValueReading>& live);
// The same knob without depth or live value (a free rate wired to a slot).
[[nodiscard]] KnobControl plain_host_knob(const design::BoundControlView& control);

// The knob of a numeric node argument: position in its range (0 when the range is empty), its
// modulation depth, its live value.
[[nodiscard]] KnobControl number_knob(const control_surface::SurfaceControl& control,
                                      const control_surface::ControlKind::Knob& knob,
                                      const std::vector<dsp_exec::ModValueReading>& live);
// The knob of a free rate without a slot.
[[nodiscard]] KnobControl free_rate_knob(const control_surface::SurfaceControl& control, std::string_view arg,
                                         const control_surface::ControlKind::Free& rate);

// (value − min) / (max − min) when max > min, else 0.
[[nodiscard]] float range_position(double value, double min, double max);

// The live value of argument `arg` of the module, as stored; none without one.
[[nodiscard]] std::optional<float> live_arg_value(const std::vector<dsp_exec::ModValueReading>& live,
                                                  std::string_view node_id, std::uint32_t dsp_node,
                                                  std::string_view arg);
// The live value of the module itself (a modulator's own phase).
[[nodiscard]] std::optional<float> live_node_value(const std::vector<dsp_exec::ModValueReading>& live,
                                                   std::string_view node_id, std::uint32_t dsp_node);

// The first host control of `slot`.
[[nodiscard]] const design::BoundControlView* host_control_of(const std::vector<design::BoundControlView>& controls,
                                                              std::string_view slot);

// Index of `current` in `options`, 0 when it is not there.
[[nodiscard]] std::uint64_t option_index(const std::vector<std::string>& options, std::string_view current);

// A moving oscillator's morph position: the live "position" argument held to 0..1 when the
// control has frames and one exists, else the control's own.
[[nodiscard]] double oscillator_position(const control_surface::SurfaceControl& control,
                                         const control_surface::ControlKind::Oscillator& osc,
                                         const std::vector<dsp_exec::ModValueReading>& live);

// The external key input's peak level, 0 for a bus beyond the list.
[[nodiscard]] float key_input_level(const std::vector<float>& levels, std::uint64_t bus);
// "bus {} · live" above 0.0001, else "bus {} · no signal".
[[nodiscard]] std::string key_input_caption(std::uint64_t bus, float level);
// √|level|, at most 1.
[[nodiscard]] float key_lamp_brightness(float level);

// A toggle slot is on from the middle of its travel.
[[nodiscard]] constexpr bool toggle_on(float position) { return position >= 0.5f; }

}  // namespace kivel::faceplate::face
