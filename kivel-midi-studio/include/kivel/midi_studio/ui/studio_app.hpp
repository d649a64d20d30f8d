#pragma once
// The studio window's application object: one `update` per frame draws the song tabs, the
// transport row with the synth picker, the two status rows and the piano roll from the shared set
// of open songs, keeps the audio engine's schedule in step with the focused song and carries out
// what the rows recorded after everything is drawn.
//
// The song lock is never held across the export dialog or the reveal: a frame takes the file's
// bytes under the lock and runs the dialog or the reveal after unlocking, so a bridge call on the
// song never waits for a person.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kivel/clap_host/clap_instrument.hpp"
#include "kivel/gui/context.hpp"
#include "kivel/midi/song.hpp"
#include "kivel/midi_studio/documents.hpp"
#include "kivel/midi_studio/song_digest.hpp"
#include "kivel/platform/spawn.hpp"
#include "kivel/studio_audio/device.hpp"
#include "kivel/studio_audio/engine.hpp"

namespace kivel::midi_studio::ui {

// What the window reaches outside itself; every member has a default that talks to the system.
struct StudioHooks {
  // The output device for each (re)start of audio; none: the system's default device.
  std::function<std::unique_ptr<studio_audio::OutputDevice>()> device;
  // The save dialog starting at a suggested path (the song's file name in its folder): the chosen
  // path, none when cancelled, or why the chooser could not run. Blocks.
  std::function<std::expected<std::optional<std::string>, std::string>(const std::string& suggested)> choose_path;
  // Starts showing `path` in the file manager and does not wait: a program still running comes
  // back to be kept (and reaped) by the window.
  std::function<std::expected<std::optional<platform::ChildProcess>, std::string>(const std::string& path)> reveal;
  // The CLAP scan, run on a thread of its own; it ends early when the stop is requested.
  std::function<std::vector<clap_host::ClapScanEntry>(std::stop_token)> scan;
};

enum class TabActionKind : std::uint8_t { Select, Close, Rename, New };
struct TabAction {
  TabActionKind kind = TabActionKind::Select;
  std::size_t index = 0;
  std::string text;
};

enum class SynthActionKind : std::uint8_t { Scan, UseBuiltin, LoadClap, ToggleEditor };
struct SynthAction {
  SynthActionKind kind = SynthActionKind::Scan;
  std::size_t index = 0;
};

// What the window shows that can change without input: a frame is due when it differs from
// what the last frame showed.
struct ShownState {
  std::vector<std::string> names;
  std::size_t focused = 0;
  const void* song = nullptr;
  std::uint64_t revision = 0;  // the focused song's
  std::string export_path;
  std::string status;
  std::string status_song;
  std::string synth_label;
  std::optional<std::size_t> scanned;  // entries of the last scan
  bool scanning = false;
  bool scan_done = false;
  bool audio = false;
  bool playing = false;
  bool looping = false;
  std::string position;
  bool clap = false;
  bool editor_open = false;
  std::uint32_t editor_resizes = 0;
  friend bool operator==(const ShownState&, const ShownState&) = default;
};

class StudioApp {
public:
  explicit StudioApp(DocumentSetHandle documents, StudioHooks hooks = {});
  ~StudioApp();
  StudioApp(const StudioApp&) = delete;
  StudioApp& operator=(const StudioApp&) = delete;

  // One frame, inside the context's frame: the window's panels over the whole display. The
  // window repaints at least every 100 ms on its own; the context is asked for another frame
  // only where ImGui needs one.
  void update(gui::GuiContext& context);
  // What a frame would show now, outside any frame (the set's and the song's locks taken).
  [[nodiscard]] ShownState shown();

  [[nodiscard]] const std::string& status() const { return status_; }
  [[nodiscard]] const std::string& synth_label() const { return synth_label_; }
  [[nodiscard]] studio_audio::StudioAudio* audio() { return audio_ ? &*audio_ : nullptr; }
  [[nodiscard]] bool clap_loaded() const { return clap_.has_value(); }
  [[nodiscard]] bool scanning() const { return scan_thread_.joinable(); }
  [[nodiscard]] const clap_host::ClapPluginHandle* clap() const { return clap_ ? &*clap_ : nullptr; }
  // Between frames: the hosted instrument's main-thread work (its timers, descriptors and
  // requests), outside any frame; and when it next has a timer due, for the loop's wait.
  void serve_instrument();
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> next_instrument_timer() const;
  [[nodiscard]] bool editor_open() const { return clap_ && clap_->editor_open(); }
  // How many times the focused song was handed to the engine.
  [[nodiscard]] std::uint64_t schedule_loads() const { return schedule_loads_; }

private:
  struct Pending;
  void song_tabs(gui::GuiContext& context, const std::vector<std::string>& names, std::size_t focused,
                 std::optional<TabAction>& action);
  void transport_bar(gui::GuiContext& context, const midi::Song& song, const SongDigest& digest,
                     std::optional<SynthAction>& action);
  void synth_picker(gui::GuiContext& context, std::optional<SynthAction>& action);
  void status_rows(gui::GuiContext& context, const midi::Song& song, const SongDigest& digest, const std::string& song_id,
                   const std::string& export_path, Pending& pending);
  void carry_out(const std::optional<TabAction>& tab, const std::optional<SynthAction>& synth);
  void carry_out_files(Pending& pending);
  void restart_builtin();
  void reap_children();
  void start_scan();
  void take_scan();

  DocumentSetHandle documents_;
  StudioHooks hooks_;
  std::optional<studio_audio::StudioAudio> audio_;
  std::string status_;
  std::string status_song_;  // the song a file's status was made for; empty: the studio's own
  std::string synth_label_ = "Kivel Synth";
  std::optional<std::pair<std::string, std::uint64_t>> scheduled_;
  std::optional<std::vector<clap_host::ClapScanEntry>> clap_synths_;
  std::optional<std::pair<std::size_t, std::string>> renaming_;
  bool rename_focus_pending_ = false;
  bool chip_drag_fired_ = false;
  std::optional<clap_host::ClapPluginHandle> clap_;
  std::vector<platform::ChildProcess> children_;
  std::uint64_t schedule_loads_ = 0;
  // The running scan: its thread writes the result, then sets the flag; the window takes both.
  std::vector<clap_host::ClapScanEntry> scan_result_;
  std::atomic<bool> scan_done_{false};
  std::jthread scan_thread_;
};

// "{bpm} bpm · {n}/{d} · {bars} bar(s) · {notes} note(s)"; the digest must be the song's.
[[nodiscard]] std::string song_facts(const midi::Song& song, const SongDigest& digest);
[[nodiscard]] std::string song_facts(const midi::Song& song);
// "{bar}.{beat}" of the tick at `progress` of the song's end; beats count quarter notes.
[[nodiscard]] std::string position_label(const midi::Song& song, std::uint64_t end_tick, float progress);
[[nodiscard]] std::string position_label(const midi::Song& song, float progress);
// The file-name part of `path`, or "song.mid".
[[nodiscard]] std::string export_file_name(std::string_view path);
// A scanned synth in the picker: "{name} — {bundle's file name}", with "{vendor} · {path}" (or
// the path alone) as its tooltip.
[[nodiscard]] std::string clap_entry_label(const clap_host::ClapScanEntry& entry);
[[nodiscard]] std::string clap_entry_tooltip(const clap_host::ClapScanEntry& entry);
// The merged format-0 file of `song` written over `path`; its folder is created private.
std::expected<void, std::string> write_drag_out_bytes(const std::string& path, std::string_view bytes);
// The merged format-0 file written to a chosen path: the byte count.
std::expected<std::size_t, std::string> export_song_bytes(const std::string& path, std::string_view bytes);
// "file://" and the path with everything but unreserved characters and "/" percent-encoded.
[[nodiscard]] std::string file_uri(std::string_view path);

// The system's save dialog (zenity, else kdialog) and reveal (the file manager's D-Bus
// ShowItems through gdbus; when gdbus is missing, fails or gives no answer within the deadline,
// xdg-open on the folder; an error when that fails too).
inline constexpr std::chrono::milliseconds kRevealDeadline{2000};
std::expected<std::optional<std::string>, std::string> system_choose_path(const std::string& suggested);
std::expected<std::optional<platform::ChildProcess>, std::string> system_reveal(const std::string& path);

}  // namespace kivel::midi_studio::ui
