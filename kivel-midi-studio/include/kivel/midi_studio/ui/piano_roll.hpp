#pragma once
// The read-only piano roll of the focused song: keys, ruler with bars and the song's region, the
// notes, the playhead. Dragging the region band asks the frame for the drag-out file.

#include <cstdint>
#include <optional>

#include "kivel/gui/context.hpp"
#include "kivel/midi/song.hpp"

namespace kivel::midi_studio::ui {

// Draws into the rest of the current window; true when a drag of the region band started.
bool piano_roll_ui(gui::GuiContext& context, const midi::Song& song, std::optional<std::uint64_t> playhead);

}  // namespace kivel::midi_studio::ui
