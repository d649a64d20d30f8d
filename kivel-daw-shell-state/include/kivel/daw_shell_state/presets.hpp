#pragma once
// The user preset library: whole session documents saved by name in a per-user folder, so a sound
// made in one project can be recalled in another. Instruments (specs with a synth configuration)
// are "{stem}.ksy", effects "{stem}.kfx"; the stem is the trimmed name with every character but
// letters, digits, space, '-' and '_' replaced by '_', so it never holds a separator or a dot and
// no name reaches outside the folder.
//
// Nothing is kept in memory: every call reads or writes the folder. A save holds the live state's
// lock from the document's snapshot to the end of the write, so the file matches one live spec;
// it replaces the file atomically, so a failed save leaves the previous preset whole. Loads and
// listings take no lock of the instance.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/daw_shell_state/session.hpp"
#include "kivel/daw_shell_state/session_document.hpp"

namespace kivel::daw_shell_state {

enum class PresetKind : std::uint8_t { effect, instrument };

// "kfx" or "ksy".
[[nodiscard]] std::string_view preset_extension(PresetKind kind);
// "effect" or "synth", as the texts name a kind.
[[nodiscard]] std::string_view preset_kind_word(PresetKind kind);

struct SavedPreset {
    std::string path;
    std::string name;  // the stem
    bool instrument = false;
    bool replaced = false;  // something of that path existed before the write
    friend bool operator==(const SavedPreset&, const SavedPreset&) = default;
};

struct PresetError {
    enum class Kind : std::uint8_t { EmptyName, NotFound, KindMismatch, Read, Write, Corrupt };
    Kind kind = Kind::EmptyName;
    std::string path;      // NotFound, Read, Write
    std::string detail;    // the I/O error (Read, Write) or the JSON error (Corrupt)
    std::string name;      // the stem (KindMismatch)
    PresetKind expected = PresetKind::instrument;
    PresetKind found = PresetKind::effect;

    [[nodiscard]] std::string message() const;
};

// "Documents/Vornel/Presets" under `HOME` (its bytes as they are), or under the current folder when
// `HOME` is unset or empty, made absolute. Never fails; creates nothing.
[[nodiscard]] std::string user_preset_dir();

// Removes the temporary files that preset writers killed before their rename left in `folder`
// (dead writer, older than an hour); an instance runs it when it starts.
void remove_stale_preset_temps(const std::string& folder);

// The stem of an already trimmed name.
[[nodiscard]] std::string sanitize_preset_name(std::string_view trimmed);

// Saves the live session under `name` in `folder` (created with its parents when missing).
std::expected<SavedPreset, PresetError> save_session_preset(const std::string& folder, LiveSessionHandles& handles,
                                                            std::string_view name);

// Reads the preset document of that name and kind; applying it is Session::load_state.
std::expected<KivelSessionStateV1, PresetError> load_preset(const std::string& folder, PresetKind expected,
                                                            std::string_view name);

// The stems of the folder's presets of one kind, newest first, equal times by name. A folder that
// cannot be read lists as empty.
[[nodiscard]] std::vector<std::string> list_user_presets(const std::string& folder, PresetKind kind);

}  // namespace kivel::daw_shell_state
