#pragma once
// The state of one sample slot on the face: the sample node it edits, the waveform overview, the
// loop region and the one-line footer summary, built from the surface's sample control once per
// control and frame. GUI thread.

#include <cstdint>
#include <string>
#include <vector>

#include "kivel/control_surface/surface.hpp"

namespace kivel::faceplate {

struct SampleSlotState {
    std::string node;                     // the spec node
    std::vector<std::uint32_t> dsp_path;  // DSP node ids to the sample node; the first is its id
    std::vector<float> preview;           // waveform overview, -1..1; empty without a sample
    std::string summary;                  // the footer text
    float width = 0.0f;
    float height = 0.0f;
    bool looping = false;
    float loop_start = 0.0f;  // fractions 0..1 of the sample's length
    float loop_end = 0.0f;
    bool loop_editable = false;  // the op plays loops: loop editor and mode row shown

    // The slot of one sample control; takes the node, the path and the control's overview.
    [[nodiscard]] static SampleSlotState from_control(std::string node, std::vector<std::uint32_t> dsp_path,
                                                      control_surface::control_kinds::Sample sample);
};

// The footer summary: "No sample loaded", or length, rate and pitch joined by " · ", or "Loaded".
[[nodiscard]] std::string sample_summary(const control_surface::control_kinds::Sample& sample);

}  // namespace kivel::faceplate
