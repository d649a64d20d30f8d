#pragma once
// The sample slot: the sample's waveform with its loop region, two handles that drag it, the
// one-shot / loop switch, the footer with the summary (or the last drag label) and the link that
// opens the file dialog; without a sample an empty display with "Load sample…". Edits become
// SetSampleLoop, sent when a drag ends; a load request is the view's OpenSampleDialog.
//
// The slot's ids come from its node and DSP path alone, so a drag and its label follow the sample
// node wherever the face puts the slot in a frame. While a handle is dragged the toolkit's memory
// holds it, and beside it the region the drag shows, which the frame ending the drag commits.
//
// GUI thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kivel/design/primitive.hpp"
#include "kivel/faceplate/sample_slot_state.hpp"
#include "kivel/gui/id.hpp"

namespace kivel::faceplate {

// The handle a drag moves; kept in the toolkit's memory under the slot's "loop" id while the drag lasts.
enum class LoopHandle : std::uint8_t { start, end };

// A loop region in fractions 0..1 of the sample's length; kept beside the handle during a drag so
// the frame that ends the drag commits what the drag last showed.
struct LoopRegion {
    float start = 0.0f;
    float end = 1.0f;
    bool operator==(const LoopRegion&) const = default;
};

// The region a double click or the mode row sets.
inline constexpr LoopRegion kDefaultLoopRegion{0.4f, 0.9f};
// The least distance the handles keep while dragged.
inline constexpr float kMinLoopSpan = 0.01f;

// The pointer's place over the waveform as a fraction 0..1; nothing over an empty or non-finite width.
[[nodiscard]] std::optional<float> loop_pointer_fraction(float pointer_x, float left, float width);
// The handle nearer to `u`; a tie grabs the start.
[[nodiscard]] LoopHandle grab_loop_handle(float u, LoopRegion region);
// The region with the grabbed handle at `u`, kept 0.01 from the other handle.
[[nodiscard]] LoopRegion drag_loop_handle(LoopHandle handle, float u, LoopRegion region);
// "S 25%  E 80%": the region in whole percent.
[[nodiscard]] std::string loop_drag_label(LoopRegion region);

// The slot's base id, from its node and DSP path only.
[[nodiscard]] gui::WidgetId sample_slot_id(std::string_view node, std::span<const std::uint32_t> dsp_path);

// The slot as a face primitive over its captured state.
class SampleSlot final : public design::Primitive {
public:
    explicit SampleSlot(SampleSlotState state) : state_(std::move(state)) {}

    [[nodiscard]] const SampleSlotState& state() const { return state_; }
    // (`width`, `height`) points.
    [[nodiscard]] gui::Vec2 measure(const design::GuiArea& area, const design::Theme& theme) const override;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;

private:
    SampleSlotState state_;
};

}  // namespace kivel::faceplate
