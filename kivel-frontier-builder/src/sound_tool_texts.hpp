#pragma once
// The texts of the discovery, exemplar, probe, check, reference and inspection tools (sound_tool_texts.cpp).

#include <array>
#include <string_view>

#include "kivel/schema/texts.hpp"

namespace kivel::frontier_builder::sound_texts {

using Text = schema::DocText;

extern const std::array<Text, 73> kTexts;

// The text under `key`; empty when there is none.
inline std::string_view text(std::string_view key) { return schema::find_doc_text(kTexts, key); }

// The note of audio that goes past full scale: its float peak, then that peak in dBFS.
inline constexpr std::string_view kClippedNote =
    "clipped: the float peak is {:.3f} ({:+.2f} dBFS), past full scale, so the attached audio holds it cut at ±1 — "
    "lower the level (a gain stage or a limiter last) for a clean render";

// The note of a stereo channel that goes past full scale: the channel, its float peak, that peak in dBFS.
inline constexpr std::string_view kChannelClippedNote =
    "clipped: the {} channel's float peak is {:.3f} ({:+.2f} dBFS), past full scale, so a fixed-point file or the "
    "audio device cuts that channel at ±1 — lower the level (a gain stage or a limiter last) for a clean render";

// Which mono a render's summary is, against the mid (left + right) / 2 that read_audio_output
// captures live. A synth render sums its voices before the stereo pan: the measured difference.
inline constexpr std::string_view kSynthLevelsNote =
    "levels: the summary and the attached audio are the mono render, where each voice adds in full before the "
    "stereo pan; it reads {:+.2f} dB over the mid (left + right) / 2 of the stereo output, the mono read_audio_output "
    "captures live (+3.01 dB for a centred mono voice, which reaches each channel at -3.01 dB) — take that off this "
    "render's levels to compare them with a live capture";
// The same where the render has no level to measure the difference by.
inline constexpr std::string_view kSynthLevelsSilentNote =
    "levels: the summary and the attached audio are the mono render, where each voice adds in full before the "
    "stereo pan: a centred mono voice reads +3.01 dB over each channel and over the mid (left + right) / 2 that "
    "read_audio_output captures live — take that off this render's levels to compare them with a live capture";
inline constexpr std::string_view kEffectLevelsNote =
    "levels: the summary and the attached audio are the mid (left + right) / 2 of the stereo render, the same mono "
    "read_audio_output captures live, so the two compare as they stand; `stereo` gives each channel";

}  // namespace kivel::frontier_builder::sound_texts
