#pragma once
// The contents of the header's two preset popups: the picker's search box and list of the user
// presets, and the "Save…" dialog's name box and buttons. They work on the header's working
// copies of the view's texts; the header turns what changed into actions. Presets keep the
// plug-in's order (newest first) and are never re-sorted.
//
// GUI thread only, inside an open popup of the header's frame code.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/design/view_action.hpp"
#include "kivel/gui/context.hpp"

namespace kivel::faceplate {

// The names the search text finds, in the given order: all of them for a search text that is
// blank, else those whose lower-case form contains the lower-case, trimmed search text. Both
// lower-case by the unconditional mapping, so a query ending in Σ still finds longer words.
[[nodiscard]] std::vector<std::string> visible_preset_names(std::span<const std::string> names,
                                                            std::string_view query);

// The save dialog's name: the text without white space at either end, and whether a preset of
// exactly that name (bytes and case) is listed, so saving would overwrite it.
struct SaveNameCheck {
    std::string trimmed;
    bool exists = false;
};
[[nodiscard]] SaveNameCheck check_save_name(std::string_view save_name, std::span<const std::string> names);

// The picker popup: the search box ("Search presets"), a separator and the rows. Enter in the
// search box picks the first visible name; a clicked row sets the label and the pick. Either
// closes the picker.
void preset_picker_menu(gui::GuiContext& context, std::span<const std::string> names, std::string& query,
                        std::string& label, std::optional<std::string>& pick);
// One selectable row per visible name (the label's row selected), or "No matching presets.".
void preset_list_rows(gui::GuiContext& context, std::span<const std::string> visible, std::string& label,
                      std::optional<std::string>& pick);

// The save popup: "Save preset as:", the name box ("Preset name") and the button row.
void save_preset_popup(gui::GuiContext& context, std::string& save_name, std::span<const std::string> names,
                       std::vector<design::ViewAction>& queue);
// "Overwrite" or "Save" (disabled for a blank name) and "Cancel". A click, or Enter in the name
// box, saves a name that is not blank: SavePreset with the trimmed name, and the popup closes.
void save_preset_buttons(gui::GuiContext& context, bool exists, std::string_view trimmed, bool enter_pressed,
                         std::vector<design::ViewAction>& queue);

}  // namespace kivel::faceplate
