/*
 * Builds the items of the control face: a surface control or a host-bound control goes in, and a
 * framed cell with a knob, fader, switch or picker comes out. module_panel turns one snapshot into
 * CellInputs, lets module_control_cells build a group's cells and puts them on a shelf with a
 * title and power switch. build_control_cell picks the widget by the control's kind, and it shares
 * rate_cell with host_control_cell. Cell sizes are kept unscaled and multiplied by the scale when
 * the cell is built. A null item means there is nothing to show, and module_control_cells leaves
 * it out.
 */
#include "kivel/faceplate/face/cell_items.hpp"

#include <memory>
#include <utility>

#include "kivel/faceplate/controls/oscillator_picker.hpp"
#include "kivel/faceplate/controls/sample_slot.hpp"
#include "kivel/faceplate/controls/strip_options.hpp"
#include "kivel/faceplate/controls/voicing.hpp"
#include "kivel/faceplate/face/modules.hpp"
#include "kivel/faceplate/face/panels.hpp"
#include "kivel/faceplate/control_cells.hpp"
#include "kivel/faceplate/face_cell.hpp"
#include "kivel/faceplate/labels.hpp"
#include "kivel/faceplate/wrappers.hpp"
#include "kivel/json/unicode.hpp"

namespace kivel::faceplate::face {

namespace {

using control_surface::ControlKind;
using control_surface::SurfaceControl;

// Cell widths and heights before scaling. The rate cell is 22 taller than the plain 72 because a
// sync switch sits under its knob.
constexpr float kKnobCell = 70.0f;
constexpr float kWideCell = 176.0f;
constexpr float kStepperCell = 118.0f;
constexpr float kCellHeight = 72.0f;
constexpr float kRateCellHeight = 94.0f;
constexpr float kPickerCellHeight = 106.0f;
constexpr float kSampleCellHeight = 128.0f;

// Multiplies the cell size by the scale, so callers must pass it unscaled: 70 by 72 at a scale of
// 1.5 gives a frame of 105 by 108.
PrimitivePtr framed(const SurfaceControl& control, PrimitivePtr body, std::string_view caption, float width,
                    float height, float scale) {
    return face_panel_frame(control.label, std::move(body), caption, width * scale, height * scale);
}

// A module's power switch, captioned "POWER".
PrimitivePtr power_switch_item(const PowerSwitchState& state, float scale) {
    auto item = std::make_unique<PowerCellState>();
    item->node = state.node_id;
    item->dsp_node = state.dsp_node;
    item->caption = state.label;
    item->size = state.size * scale;
    item->enabled = state.enabled;
    return item;
}

PrimitivePtr fader_item(const FaderCellState& state, float scale) {
    auto item = std::make_unique<HostFaderState>();
    item->slot = state.slot;
    item->size = {state.width * scale, state.height * scale};
    item->value = state.position;
    return item;
}

PrimitivePtr toggle_item(const ToggleCellState& state, float scale) {
    auto item = std::make_unique<HostToggleState>();
    item->slot = state.slot;
    item->size = {state.width * scale, state.height * scale};
    item->on = state.on;
    return item;
}

PrimitivePtr stepper_item(StepperState state) { return std::make_unique<IntegerStepper>(std::move(state)); }

// The braces fill StepperState by position, so the order must follow its fields. The value goes in
// twice, as signed text and as a number. The closing 104 is 14 less than kStepperCell.
StepperState integer_stepper(const SurfaceControl& control, const ControlKind::IntKnob& integer) {
    return {format_signed_step(integer.value), control.spec_node, integer.arg, integer.value, integer.min,
            integer.max, control.dsp_node, 104.0f};
}

PrimitivePtr oscillator_cell(const SurfaceControl& control, const ControlKind::Oscillator& osc,
                             const CellInputs& inputs) {
    auto picker = std::make_unique<OscWaveformPickerState>();
    picker->source = osc.source;
    picker->fallback_label = osc.source_name;
    picker->preview = osc.preview;
    picker->frames = osc.frames;
    picker->node = control.spec_node;
    picker->morph = oscillator_position(control, osc, inputs.live);
    // As wide as kWideCell and 14 less high than kPickerCellHeight, so these numbers have to
    // change together with the cell's.
    picker->width = 176.0f;
    picker->height = 92.0f;
    picker->dsp_node = control.dsp_node;
    return framed(control, std::move(picker), "", kWideCell, kPickerCellHeight, inputs.scale);
}

PrimitivePtr sample_cell(const SurfaceControl& control, const ControlKind::Sample& sample, const CellInputs& inputs) {
    auto slot = std::make_unique<SampleSlot>(SampleSlotState::from_control(control.spec_node, {control.dsp_node}, sample));
    return framed(control, std::move(slot), "", kWideCell, kSampleCellHeight, inputs.scale);
}

// Where a knob leaves the dial's position while a drag holds it, for its caption to read.
using HeldPosition = std::shared_ptr<std::optional<float>>;

// The editable knob inside the face's area, its diameter square.
class KnobItem final : public Primitive {
public:
    // Without held the knob keeps its position to itself; with it, a caption sharing the pointer
    // can read the dial.
    explicit KnobItem(KnobControl knob, HeldPosition held = nullptr) : knob_(std::move(knob)), held_(std::move(held)) {}
    [[nodiscard]] gui::Vec2 measure(const GuiArea& area, const Theme&) const override {
        return {area.points(knob_.size), area.points(knob_.size)};
    }
    void paint(const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) override {
        // The result is stored on each paint, so an empty position after the drag clears what the
        // caption reads and brings its resting text back.
        const auto position = editable_knob(knob_, area, theme, rect, actions);
        if (held_) *held_ = position;
    }

private:
    KnobControl knob_;
    HeldPosition held_;
};

// The caption under a knob whose value changes only when a drag ends (an argument on no host
// slot): while the drag holds the dial, it reads the value the dial points at. Painted after the
// knob, in the same frame.
class FollowingCaption final : public Primitive {
public:
    // held must not be null here, because paint reads through it without a test.
    FollowingCaption(std::string caption, HeldPosition held, knob_target::NodeArg target,
                     std::optional<std::string> unit)
        : text_(std::move(caption), TextRole::mono), resting_(text_.text), held_(std::move(held)),
          target_(std::move(target)), unit_(std::move(unit)) {}
    [[nodiscard]] gui::Vec2 measure(const GuiArea& area, const Theme& theme) const override {
        return text_.measure(area, theme);
    }
    void paint(const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) override {
        // The first star reaches the shared optional, the second the position inside it. The text
        // is set anew on each paint, so no dragged value lingers once the optional is empty.
        text_.text = *held_ ? format_caption_value(node_arg_value(target_, **held_), unit_) : resting_;
        text_.paint(area, theme, rect, actions);
    }

private:
    // Has to stay declared above resting_: members are initialised in declaration order, and
    // resting_ copies the caption out of text_ after it was moved in.
    TextItem text_;
    std::string resting_;
    HeldPosition held_;
    knob_target::NodeArg target_;
    std::optional<std::string> unit_;
};

// A knob on an argument and the caption that follows its drag, framed.
PrimitivePtr following_knob(const SurfaceControl& control, KnobControl knob, std::string caption,
                            const std::optional<std::string>& unit, float width, float height, float scale) {
    auto held = std::make_shared<std::optional<float>>();
    // Copied out before the knob is moved into its item. std::get throws when the target is not a
    // NodeArg, so this function suits knobs on an argument and not those on a host slot.
    const auto target = std::get<knob_target::NodeArg>(knob.target);
    auto item = std::make_unique<KnobItem>(std::move(knob), held);
    return face_panel_frame(control.label, std::move(item),
                            std::make_unique<FollowingCaption>(std::move(caption), held, target, unit), width * scale,
                            height * scale);
}

}  // namespace

PrimitivePtr knob_item(KnobControl knob) { return std::make_unique<KnobItem>(std::move(knob)); }

FaderCellState fader_state(const design::BoundControlView& host) { return {host.slot, host.value}; }
ToggleCellState toggle_state(const design::BoundControlView& host) { return {host.slot, toggle_on(host.value)}; }

// Three forms come out: a division knob for a synced rate, the host's knob for a free rate on a
// slot, and a knob with a following caption for a free rate on no slot. The sync switch sits below
// the knob in all three. The result is null when a free rate names a slot that inputs.hosts does
// not hold.
PrimitivePtr rate_cell(const SurfaceControl& control, const ControlKind::SyncableArg& rate, const CellInputs& inputs) {
    PrimitivePtr display;
    std::string caption;
    PrimitivePtr following;
    // Starts out as the free case, unlocked and at 1.0 beats; the synced branch overwrites both.
    SyncSwitchState sync{control.spec_node, rate.arg, 1.0, control.dsp_node, false};
    if (const auto* synced = std::get_if<ControlKind::Synced>(&rate.rate)) {
        display = std::make_unique<DivisionKnob>(
            DivisionKnobState{control.spec_node, rate.arg, synced->beats, control.dsp_node});
        caption = division_caption(synced->beats);
        sync.beats = synced->beats;
        sync.locked = true;
    } else {
        const auto& free = std::get<ControlKind::Free>(rate.rate);
        if (rate.slot) {
            const auto* host = host_control_of(inputs.hosts, *rate.slot);
            // The knob and caption both come from the host, so without it there is no cell. The
            // callers differ on this: module_control_cells drops the control, while
            // host_control_cell goes on to a plain cell.
            if (host == nullptr) return nullptr;
            display = knob_item(plain_host_knob(*host));
            caption = host->display;
        } else {
            KnobControl knob = free_rate_knob(control, rate.arg, free);
            auto held = std::make_shared<std::optional<float>>();
            // Built before the knob is moved into its item, because it needs the knob's target. It
            // gets a copy of held, so both point at the same position.
            following = std::make_unique<FollowingCaption>(format_caption_value(free.value, free.unit), held,
                                                           std::get<knob_target::NodeArg>(knob.target), free.unit);
            display = std::make_unique<KnobItem>(std::move(knob), std::move(held));
        }
    }
    auto body = StackItem::column(StackAlign::centre, 2);
    body->push(std::move(display)).push(std::make_unique<SyncSwitch>(std::move(sync)));
    // following is set just for the free rate on no slot, and the plain caption string stays empty
    // in that case.
    if (following) {
        return face_panel_frame(control.label, std::move(body), std::move(following), kKnobCell * inputs.scale,
                                kRateCellHeight * inputs.scale);
    }
    return framed(control, std::move(body), caption, kKnobCell, kRateCellHeight, inputs.scale);
}

// std::visit supplies the kind held at run time, and the constexpr chain compiles one branch for
// each kind. Null is an ordinary answer here, so callers must test the result.
PrimitivePtr build_control_cell(const SurfaceControl& control, const CellInputs& inputs) {
    const float s = inputs.scale;
    return std::visit(
        [&](const auto& kind) -> PrimitivePtr {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, ControlKind::MacroSlot>) {
                const auto* host = host_control_of(inputs.hosts, kind.slot);
                if (host == nullptr) return nullptr;
                return framed(control, knob_item(knob_state_for_host_control(*host, inputs.controls, inputs.live)),
                              host->display, kKnobCell, kCellHeight, s);
            } else if constexpr (std::is_same_v<K, ControlKind::SyncableArg>) {
                return rate_cell(control, kind, inputs);
            } else if constexpr (std::is_same_v<K, ControlKind::DirectionSelect>) {
                auto body = std::make_unique<DirectionSwitch>(
                    DirectionSwitchState{control.spec_node, control.dsp_node, kind.direction});
                return framed(control, std::move(body), "", kKnobCell, kCellHeight, s);
            } else if constexpr (std::is_same_v<K, ControlKind::EnumChoice>) {
                // option_index searches the same list that the labels are made from, so the
                // selected index fits both the identifiers and the labels.
                EnumPickerState state{kind.name, kind.choices, identifier_labels(kind.choices), control.spec_node,
                                      option_index(kind.choices, kind.current), control.dsp_node, kWideCell};
                auto body = std::make_unique<EnumArgPicker>(std::move(state));
                return framed(control, std::move(body), "", kWideCell, kCellHeight, s);
            } else if constexpr (std::is_same_v<K, ControlKind::Knob>) {
                // The caption rests on the stored value and follows the dial during a drag.
                // number_knob has to give a NodeArg target, which following_knob takes out.
                return following_knob(control, number_knob(control, kind, inputs.live),
                                      format_caption_value(kind.value, kind.unit), kind.unit, kKnobCell, kCellHeight, s);
            } else if constexpr (std::is_same_v<K, ControlKind::IntKnob>) {
                return framed(control, stepper_item(integer_stepper(control, kind)), "", kStepperCell, kCellHeight, s);
            } else if constexpr (std::is_same_v<K, ControlKind::OpType>) {
                OpPickerState state{kind.candidates, kind.preview, control.spec_node,
                                    option_index(kind.candidates, kind.op), control.dsp_node, kWideCell};
                return framed(control, op_variant_picker(std::move(state)), "", kWideCell, kCellHeight, s);
            } else if constexpr (std::is_same_v<K, ControlKind::Wavetable>) {
                WavetablePickerState state{kind.preview, control.spec_node, kind.table, control.dsp_node, 176.0f};
                auto body = std::make_unique<WavetablePicker>(std::move(state));
                return framed(control, std::move(body), "", kWideCell, kPickerCellHeight, s);
            } else if constexpr (std::is_same_v<K, ControlKind::BusKey>) {
                // Read once, so the lamp and its caption report the same level.
                const float level = key_input_level(inputs.key_levels, kind.bus);
                auto body = std::make_unique<LampCell>(LampCellState{key_lamp_brightness(level), 18.0f});
                return framed(control, std::move(body), key_input_caption(kind.bus, level), kKnobCell, kCellHeight, s);
            } else if constexpr (std::is_same_v<K, ControlKind::Oscillator>) {
                return oscillator_cell(control, kind, inputs);
            } else if constexpr (std::is_same_v<K, ControlKind::Sample>) {
                return sample_cell(control, kind, inputs);
            } else {
                // Power switches, envelopes and modulation shapes are shown by the module's panel
                // and the modulation band.
                return nullptr;
            }
        },
        control.kind.value);
}

// A slot that drives a syncable rate gets the rate's cell, with its sync switch, in place of a
// bare control. Otherwise host.kind decides: 1 gives a fader, 2 a toggle and any other value a
// knob.
PrimitivePtr host_control_cell(const design::BoundControlView& host, const CellInputs& inputs) {
    for (const auto& control : inputs.controls) {
        const auto* rate = control.kind.get<ControlKind::SyncableArg>();
        if (rate != nullptr && rate->slot && *rate->slot == host.slot) {
            // The first rate on this slot settles the search: if its cell is null, the loop ends
            // and the plain cell below is built.
            if (auto cell = rate_cell(control, *rate, inputs)) return cell;
            break;
        }
    }
    PrimitivePtr body;
    switch (host.kind) {
        case 1: body = fader_item(fader_state(host), inputs.scale); break;
        case 2: body = toggle_item(toggle_state(host), inputs.scale); break;
        default: body = knob_item(knob_state_for_host_control(host, inputs.controls, inputs.live)); break;
    }
    return face_panel_frame(host.label, std::move(body), host.display, kKnobCell * inputs.scale,
                            kCellHeight * inputs.scale);
}

// A stepper that brings its own heading, since two of them share one cell without a frame of their
// own. The heading is drawn in capitals, while the name given to the FaceCell is not upper-cased.
// Null for a control that is not an IntKnob.
PrimitivePtr integer_column(const SurfaceControl& control) {
    const auto* integer = control.kind.get<ControlKind::IntKnob>();
    if (integer == nullptr) return nullptr;
    auto column = StackItem::column(StackAlign::centre, 1);
    column->push(std::make_unique<TextItem>(json::to_upper_full(display_text(control.label)), TextRole::caption))
        .push(stepper_item(integer_stepper(control, *integer)));
    return FaceCell::make(display_text(control.label), kRoleControlFrame, std::move(column));
}

// A plan entry holds an index into inputs.controls and perhaps a partner's index. Cells come out
// in plan order, and controls without a cell are skipped, so the result can be shorter than the
// plan.
std::vector<PrimitivePtr> module_control_cells(const ControlGroup& group, const CellInputs& inputs) {
    std::vector<PrimitivePtr> cells;
    for (const auto& plan : module_cell_plan(group, inputs.controls)) {
        const auto& control = inputs.controls[plan.first];
        if (plan.partner) {
            auto pair = StackItem::column(StackAlign::centre, 2);
            // Both columns are pushed untested, so a plan may pair IntKnob controls only.
            pair->push(integer_column(control)).push(integer_column(inputs.controls[*plan.partner]));
            // A pair takes the rate cell's height of 94 to hold two steppers, one above the other;
            // at a scale of 2 the cell is 236 by 188.
            cells.push_back(std::make_unique<SizedItem>(kStepperCell * inputs.scale, kRateCellHeight * inputs.scale,
                                                        std::move(pair)));
        } else if (auto cell = build_control_cell(control, inputs)) {
            cells.push_back(std::move(cell));
        }
    }
    return cells;
}

PrimitivePtr module_panel(const design::FaceSnapshot& snapshot, const std::vector<TopologyNode>& nodes,
                          const ControlGroup& group, float width, float scale) {
    const auto& controls = snapshot.surface.controls;
    const CellInputs inputs = CellInputs::of(snapshot, scale);
    Shelf shelf;
    // The empty test comes first because front() needs an element. An index past the end counts as
    // no first control: index 7 among 5 controls gives null, which leaves the title unset and the
    // panel toned as in the last layer.
    const SurfaceControl* first = !group.empty() && group.front() < controls.size() ? &controls[group.front()] : nullptr;
    const bool last = first == nullptr || in_last_layer(nodes, *first);
    shelf.items = module_control_cells(group, inputs);
    // build_control_cell gives no cell for a Power control, so it is picked up here. The first one
    // in the group becomes the shelf's switch, and the break leaves later ones out.
    for (const std::size_t index : group) {
        if (index >= controls.size()) continue;
        if (const auto* power = controls[index].kind.get<ControlKind::Power>()) {
            PowerSwitchState state;
            state.node_id = controls[index].spec_node;
            state.dsp_node = controls[index].dsp_node;
            state.enabled = power->enabled;
            shelf.extra = power_switch_item(state, scale);
            break;
        }
    }
    if (first != nullptr) shelf.title = first->module;
    shelf.subtitle = module_subtitle(group, controls);
    shelf.row_width = width;
    shelf.toned_border = true;
    shelf.tone = last ? 1 : 0;
    return power_panel(std::move(shelf), scale);
}

}  // namespace kivel::faceplate::face
