// The piano roll.

#include "kivel/midi_studio/ui/piano_roll.hpp"

namespace kivel::midi_studio::ui {

bool piano_roll_ui(gui::GuiContext&, const midi::Song&, std::optional<std::uint64_t>) { return false; }

}  // namespace kivel::midi_studio::ui
