// The studio window's frame: tabs, transport and synth picker, status rows, top-bar controls, and
// the actions they record, carried out after drawing.

#include "kivel/midi_studio/ui/studio_app.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "kivel/gui/scopes.hpp"
#include "kivel/midi/smf.hpp"
#include "kivel/midi/song_file.hpp"
#include "kivel/midi_studio/ui/piano_roll.hpp"
#include "hover_tip.hpp"
#include "kivel/platform/platform.hpp"
#include "kivel/platform/secure.hpp"
#include "kivel/studio_audio/clap.hpp"

namespace kivel::midi_studio::ui {

namespace {

using gui::Color;
using gui::Rect;
using gui::Vec2;

// The dark theme's selection colour; a focused tab is it at 0.35 of every channel.
constexpr Color kSelection = Color::opaque(0, 92, 128);
// Longest chooser output that is kept, in bytes. system_choose_path refuses a path cut off at this
// limit, since a shortened path would name another file.
constexpr std::size_t kMaxChooserOutput = 4096;

// Multiplies each channel, alpha included, and rounds to the nearest whole: (0, 92, 128, 255) at
// 0.35 gives (0, 32, 45, 89). The factor has to stay within 0 to 1, because a larger one can push
// a channel past 255.
Color scaled(Color c, float f) {
  const auto s = [f](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(v * f)); };
  return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

ImVec4 text_colour(bool strong) {
  return ImGui::GetStyleColorVec4(strong ? ImGuiCol_Text : ImGuiCol_TextDisabled);
}

// Text of `em` points in the current window until the scope ends.
class TextSize {
public:
  // The font is pushed by the member initialiser before the scale is set, so the scale is worked
  // out against the font it applies to: wanted pixels divided by that font's own size. Without a
  // loaded font the scale is left alone.
  TextSize(gui::GuiContext& ctx, float em, gui::FontKind kind = gui::FontKind::proportional)
      : font_(ctx.font(kind)) {
    ImFont* f = ctx.font(kind);
    if (f != nullptr && f->FontSize > 0.0f) ImGui::SetWindowFontScale(ctx.font_pixels(kind, em) / f->FontSize);
  }
  // Goes back to 1.0 and not to the scale found at the start, so scopes do not nest: the end of an
  // inner one also ends the size of the outer one. The body runs before font_ is destroyed, so the
  // font is popped last.
  ~TextSize() { ImGui::SetWindowFontScale(1.0f); }
  TextSize(const TextSize&) = delete;
  TextSize& operator=(const TextSize&) = delete;

private:
  gui::FontScope font_;
};

// Reads ImGui's "last item", so it has to be called before another widget is submitted.
Rect last_rect() { return {gui::vec(ImGui::GetItemRectMin()), gui::vec(ImGui::GetItemRectMax())}; }

// Adds the widget just submitted to the context's item record under its ImGui id, with its
// rectangle and state. Call it directly after the widget; a Dummy or label in between would be
// recorded in its place. Hover is filled in here, so callers pass only states such as checked or
// expanded.
void record(gui::GuiContext& ctx, std::string label, gui::Role role, gui::ItemState state = {},
            std::string value = {}) {
  state.hovered = state.hovered || ImGui::IsItemHovered();
  ctx.record_item({gui::WidgetId(ImGui::GetItemID()), std::move(label), role, last_rect(), state, std::move(value)});
}

void tooltip(gui::GuiContext& ctx, const char* text) {
  if (ImGui::IsItemHovered()) show_hover_tip(ctx, last_rect(), text);
}

// A label that senses clicks.
struct LabelClicks {
  bool clicked = false;
  bool double_clicked = false;
};
// ImGui text has no click handling of its own, so clicks are read from hover plus the mouse state.
// The second press of a double-click sets both flags, which is why a caller that cares has to test
// double_clicked first.
LabelClicks clickable_label(gui::GuiContext& ctx, const std::string& text, bool strong, const char* tip) {
  // The text goes through "%s" because a song name may hold a percent sign, which would otherwise
  // be read as a format.
  ImGui::TextColored(text_colour(strong), "%s", text.c_str());
  LabelClicks c;
  const bool hovered = ImGui::IsItemHovered();
  c.double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  c.clicked = hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  record(ctx, text, gui::Role::label);
  tooltip(ctx, tip);
  return c;
}

// The text is also the ImGui id, so two buttons with the same text in one window need an IdScope
// around each, as synth_picker does for its entries.
bool button(gui::GuiContext& ctx, const std::string& text, const char* tip = nullptr) {
  const bool pressed = ImGui::Button(text.c_str());
  record(ctx, text, gui::Role::button);
  if (tip != nullptr) tooltip(ctx, tip);
  return pressed;
}

// Draws the line by hand and reserves one pixel of width for it with the Dummy. It starts and ends
// with SameLine, so the items before and after it stay on one row.
void vertical_separator() {
  ImGui::SameLine();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetFrameHeight();
  ImGui::GetWindowDrawList()->AddLine({p.x, p.y}, {p.x, p.y + h}, ImGui::GetColorU32(ImGuiCol_Separator));
  ImGui::Dummy({1.0f, h});
  ImGui::SameLine();
}

std::string io_text(const platform::FileError& e) { return e.message(); }

// Gives the song as one merged MIDI file in memory, with the writer's error turned into text. It
// reads the song, so the caller holds the song's lock; update does so and passes the bytes on
// through Pending.
std::expected<std::string, std::string> merged_bytes(const midi::Song& song) {
  auto bytes = midi::write_smf_merged(song);
  if (!bytes) return std::unexpected(std::string(midi::message(bytes.error())));
  return std::move(*bytes);
}

// Works on the text alone: "/a/b.mid" gives "/a", "/b.mid" gives "/" and "b.mid" gives ".". The
// root case is separate because cutting at position 0 would leave an empty string.
std::string parent_folder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// What the status rows recorded for after the song is unlocked.
struct StudioApp::Pending {
  // A click and a drag both write the file and show it; they differ in the status text. One field
  // holds both, so at most one reveal is carried out in a frame, and a drag out of the piano roll
  // replaces a click on the chip.
  enum class Reveal : std::uint8_t { none, click, drag };
  bool export_clicked = false;
  Reveal reveal = Reveal::none;
  std::string export_path;
  std::string song_id;  // the song the files and the status are for
  std::string bytes;  // the merged file, taken under the song's lock
  std::string bytes_error;
};

// Builds a digest for this one call. Drawing code uses the overload below with the digest the song
// keeps, so it does not pay for a new one in each frame.
std::string song_facts(const midi::Song& song) { return song_facts(song, SongDigest::of(song)); }

// The digest has to belong to this same song, as the bar count is worked out from both. A result
// looks like "120 bpm · 4/4 · 1 bar · 8 notes", with the plural dropped at exactly one.
std::string song_facts(const midi::Song& song, const SongDigest& digest) {
  const std::uint64_t bars = digest.bar_count(song), notes = digest.note_count;
  // A tempo that is infinite or not a number is shown as 0. Rounding here takes halves away from
  // zero, so 120.5 shows as 121, where formatting alone would round it to the even 120.
  const double bpm = std::isfinite(song.bpm) ? std::round(song.bpm) : 0.0;
  return fmt::format("{:.0f} bpm \u00b7 {}/{} \u00b7 {} bar{} \u00b7 {} note{}", bpm, song.numerator, song.denominator,
                     bars, bars == 1 ? "" : "s", notes, notes == 1 ? "" : "s");
}

std::string position_label(const midi::Song& song, float progress) {
  return position_label(song, song.end_tick(), progress);
}

// Turns playback progress, a fraction of end_tick, into "bar.step", both counted from 1, with
// steps of ppq ticks. With 1920 ticks to a bar, ppq 480, end_tick 7680 and progress 0.625, the
// tick is 4800: two whole bars and 960 ticks over, so "3.3".
std::string position_label(const midi::Song& song, std::uint64_t end_tick, float progress) {
  const std::uint64_t tick = studio_audio::to_u64(static_cast<double>(end_tick) * static_cast<double>(progress));
  // A song with zero ticks to a bar, or zero ppq on the next line, would divide by zero below;
  // both are raised to at least 1.
  const std::uint64_t bar = std::max<std::uint64_t>(song.ticks_per_bar(), 1);
  const std::uint64_t ppq = std::max<std::uint64_t>(song.ppq, 1);
  return fmt::format("{}.{}", tick / bar + 1, (tick % bar) / ppq + 1);
}

// The part after the last slash, or "song.mid" when nothing follows it, so the chip in the top bar
// has a text even for an empty path.
std::string export_file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.empty() ? std::string("song.mid") : std::string(name);
}

// Joins the plugin's name with the last part of its path, for example "Bass — bass.clap" for a
// plugin named Bass at "/x/bass.clap". The view points into entry.path and is used up before the
// function returns.
std::string clap_entry_label(const clap_host::ClapScanEntry& entry) {
  const auto slash = entry.path.rfind('/');
  const std::string_view file = slash == std::string::npos ? std::string_view(entry.path)
                                                           : std::string_view(entry.path).substr(slash + 1);
  return fmt::format("{} \u2014 {}", entry.name, file);
}

std::string clap_entry_tooltip(const clap_host::ClapScanEntry& entry) {
  return entry.vendor.empty() ? entry.path : fmt::format("{} \u00b7 {}", entry.vendor, entry.path);
}

// Creates the folder before the write, since the drag-out path is one the program picked and its
// folder may not exist yet. Errors of either step come back as text for the status row.
std::expected<void, std::string> write_drag_out_bytes(const std::string& path, std::string_view bytes) {
  if (auto folder = platform::ensure_private_folder(parent_folder(path)); !folder) return std::unexpected(io_text(folder.error()));
  if (auto w = platform::atomic_replace(path, bytes, "mid.tmp"); !w) return std::unexpected(io_text(w.error()));
  return {};
}

// For a path the user chose: no folder is created here, so a missing one comes back as an error.
// The size returned is what the "exported" status shows.
std::expected<std::size_t, std::string> export_song_bytes(const std::string& path, std::string_view bytes) {
  if (auto w = platform::atomic_replace(path, bytes, "mid.tmp"); !w) return std::unexpected(io_text(w.error()));
  return bytes.size();
}

std::string file_uri(std::string_view path) {
  std::string out = "file://";
  for (const char ch : path) {
    // isalnum is undefined for negative values, which a plain char can have for bytes from 0x80
    // up, hence the unsigned copy.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Three outcomes: a path, an empty optional when the user chose nothing, and an error when no
// dialog could do its work. It blocks the calling thread until the dialog closes.
std::expected<std::optional<std::string>, std::string> system_choose_path(const std::string& suggested) {
  const std::vector<std::vector<std::string>> choosers = {
      {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--filename=" + suggested,
       "--file-filter=MIDI file | *.mid"},
      {"kdialog", "--getsavefilename", suggested, "MIDI file (*.mid)"},
  };
  std::string why;
  // Only a program that is not installed moves on to the next one. Other spawn errors end the
  // search, and so does a dialog that ran, so a cancelled zenity is not followed by a second
  // dialog from kdialog.
  for (const auto& argv : choosers) {
    platform::SpawnOptions options;
    options.max_output = kMaxChooserOutput;
    options.discard_stderr = true;
    auto child = platform::ChildProcess::spawn(argv, options);
    if (!child) {
      why = child.error().message();
      if (child.error().kind == platform::SpawnErrorKind::not_found) continue;
      return std::unexpected(why);
    }
    auto done = child->wait();
    if (!done) return std::unexpected(done.error().message());
    if (!done->success()) return std::optional<std::string>{};  // cancelled
    if (child->output_truncated()) return std::unexpected(std::string("the chosen path is too long"));
    // The choosers print the path followed by a line break, which would otherwise become part of
    // the file name.
    std::string path = child->output();
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    if (path.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(path));
  }
  // Reached only when neither program was found; the text is that of the last one tried.
  return std::unexpected(why);
}

namespace {

// The program's exit within `limit`, or none when it still runs then.
std::optional<platform::ExitStatus> wait_within(platform::ChildProcess& child, std::chrono::milliseconds limit) {
  // A steady clock keeps the limit true when the system time is changed. The loop polls before it
  // looks at the deadline, so a program that has ended is still reported at the limit, and a limit
  // of zero polls once.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto done = child.poll();
    if (!done) return platform::ExitStatus{};  // cannot be asked: counted as a failure
    if (*done) return **done;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string exit_text(const platform::ExitStatus& s) {
  return s.signaled ? fmt::format("ended by signal {}", s.signal) : fmt::format("exited with status {}", s.code);
}

}  // namespace

// An empty optional means the work is done, and a process means xdg-open is still running and the
// caller has to keep and reap it. Both waits block the caller, each for about kRevealDeadline at
// most, before the result is known.
std::expected<std::optional<platform::ChildProcess>, std::string> system_reveal(const std::string& path) {
  platform::SpawnOptions options;
  options.discard_stderr = true;
  options.max_output = 4096;
  // Without a session bus or a file manager on it gdbus fails, and it can hang: the folder
  // through xdg-open is the fallback for both.
  std::string why;
  // gdbus asks the file manager to select the file itself, while xdg-open below can only open the
  // folder around it. That is why gdbus goes first.
  auto shown = platform::ChildProcess::spawn(
      {"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
       "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
       fmt::format("['{}']", file_uri(path)), ""},
      options);
  if (shown) {
    const auto ended = wait_within(*shown, kRevealDeadline);
    if (ended && ended->success()) return std::optional<platform::ChildProcess>{};
    why = ended ? "gdbus " + exit_text(*ended) : std::string("gdbus did not answer in time");
  } else {
    why = "gdbus: " + shown.error().message();
  }
  auto opened = platform::ChildProcess::spawn({"xdg-open", parent_folder(path)}, options);
  // Both reasons are joined, as in "gdbus exited with status 1; xdg-open: ...", so the user sees
  // why each attempt failed.
  if (!opened) return std::unexpected(fmt::format("{}; xdg-open: {}", why, opened.error().message()));
  // xdg-open may stay with the file manager it started: still running is success, and the
  // frame loop reaps it later.
  const auto ended = wait_within(*opened, kRevealDeadline);
  if (!ended) return std::optional<platform::ChildProcess>(std::move(*opened));
  if (!ended->success()) return std::unexpected(fmt::format("{}; xdg-open {}", why, exit_text(*ended)));
  return std::optional<platform::ChildProcess>{};
}

// Hooks left empty get the system versions here, so later code can call choose_path, reveal and
// scan without a test. The device hook may stay empty, and each place that starts audio checks it.
// Failing to start audio is not fatal: audio_ stays empty and the window works without playback.
StudioApp::StudioApp(DocumentSetHandle documents, StudioHooks hooks)
    : documents_(std::move(documents)), hooks_(std::move(hooks)) {
  if (!hooks_.choose_path) hooks_.choose_path = system_choose_path;
  if (!hooks_.reveal) hooks_.reveal = system_reveal;
  if (!hooks_.scan) {
    // start_scan runs this on its own thread, so it touches no member of StudioApp. A plugin that
    // cannot be scanned is reported on stderr and left out of the list.
    hooks_.scan = [](std::stop_token stop) {
      return clap_host::scan_clap_synths(std::move(stop), [](const clap_host::ClapScanFailure& f) {
        std::fprintf(stderr, "kivel-midi-studio: CLAP scan left out %s: %s\n", f.path.c_str(), f.why.c_str());
        std::fflush(stderr);
      });
    };
  }
  auto started = hooks_.device ? studio_audio::start_audio_builtin(hooks_.device())
                               : studio_audio::start_audio_builtin();
  if (started) {
    audio_.emplace(std::move(*started));
  } else {
    std::fprintf(stderr, "kivel-midi-studio: audition disabled (%s)\n", started.error().message().c_str());
    std::fflush(stderr);
  }
}

// The scan thread writes scan_result_ and scan_done_, so it has to end before members are
// destroyed. Audio stops next, because its stream may be playing the half of the instrument that
// LoadClap handed it; the editor is closed after that, and the instrument itself goes last.
StudioApp::~StudioApp() {
  // A scan still running is stopped (its scanner killed) and waited for.
  if (scan_thread_.joinable()) {
    scan_thread_.request_stop();
    scan_thread_.join();
  }
  audio_.reset();
  if (clap_ && clap_->editor_open()) clap_host::ClapInstrument::close_editor(*clap_);
  clap_.reset();
}

// The old stream is dropped before a new one is opened, so the two never hold the device together.
// If the start fails, audio_ stays empty and transport_bar shows "no audio device".
void StudioApp::restart_builtin() {
  audio_.reset();
  auto started = hooks_.device ? studio_audio::start_audio_builtin(hooks_.device())
                               : studio_audio::start_audio_builtin();
  if (started) audio_.emplace(std::move(*started));
}

// Drops the programs that have ended and those that can no longer be asked; the ones still running
// stay for the next frame. The poll does not wait, so update can call this each frame.
void StudioApp::reap_children() {
  std::erase_if(children_, [](platform::ChildProcess& c) {
    auto done = c.poll();
    return !done || done->has_value();
  });
}

// Runs the scan hook in the background. A joinable thread means a scan is running or its result
// has not been taken yet, and a second request is then ignored, so two scans cannot write
// scan_result_ at once.
void StudioApp::start_scan() {
  if (scan_thread_.joinable()) return;
  scan_done_.store(false);
  scan_thread_ = std::jthread([this, scan = hooks_.scan](std::stop_token stop) {
    scan_result_ = scan(std::move(stop));
    // The release store comes after the result is written and pairs with the acquire load in
    // take_scan, so the frame that sees true also sees the whole result.
    scan_done_.store(true, std::memory_order_release);
  });
}

// Moves a finished scan's result into clap_synths_ and returns at once while the scan still runs.
// The join makes the thread unjoinable, which is what lets start_scan begin another. An empty
// result still fills the optional: that is how synth_picker tells "nothing found" from "not
// scanned yet".
void StudioApp::take_scan() {
  if (!scan_thread_.joinable() || !scan_done_.load(std::memory_order_acquire)) return;
  scan_thread_.join();
  clap_synths_ = std::move(scan_result_);
  scan_result_.clear();
}

// Gives the loaded instrument its main-thread poll without drawing a frame; update does the same
// poll at the start of each frame.
void StudioApp::serve_instrument() {
  if (clap_) clap_host::poll_main_thread(*clap_);
}

std::optional<std::chrono::steady_clock::time_point> StudioApp::next_instrument_timer() const {
  return clap_ ? clap_->next_timer() : std::nullopt;
}

// Collects what the window shows at this moment. The documents lock is released before the song's
// lock is taken, so the two are never held together here. With a focus index past the last entry,
// the song, its path and its position stay at their defaults.
ShownState StudioApp::shown() {
  ShownState v;
  SongHandle song;
  {
    std::lock_guard lock(documents_->mutex);
    v.names.reserve(documents_->entries.size());
    for (const SongEntry& e : documents_->entries) v.names.push_back(e.name);
    v.focused = documents_->focused;
    if (v.focused < documents_->entries.size()) {
      song = documents_->entries[v.focused].song;
      v.export_path = documents_->entries[v.focused].export_path;
    }
  }
  if (song) {
    std::lock_guard lock(song->mutex);
    v.song = song.get();
    v.revision = song->revision;
    if (audio_) v.position = position_label(song->song, song->digest().end_tick, audio_->progress());
  }
  v.status = status_;
  v.status_song = status_song_;
  v.synth_label = synth_label_;
  if (clap_synths_) v.scanned = clap_synths_->size();
  v.scanning = scanning();
  v.scan_done = scan_done_.load(std::memory_order_acquire);
  v.audio = audio_.has_value();
  v.playing = audio_ && audio_->is_playing();
  v.looping = audio_ && audio_->is_looping();
  v.clap = clap_.has_value();
  v.editor_open = editor_open();
  v.editor_resizes = clap_ ? clap_->editor_resizes() : 0;
  return v;
}

// One frame: take in background results, copy the tab list, draw, then act. Drawing only notes
// what was clicked, in tab, synth and pending. The actions run after the song's lock is released,
// because they take the documents lock, open dialogs and wait for other programs, and would hold
// up whoever else needs the song.
void StudioApp::update(gui::GuiContext& context) {
  take_scan();
  if (clap_) clap_host::poll_main_thread(*clap_);
  if (audio_) audio_->report_stream_errors();
  reap_children();

  std::vector<std::string> names;
  std::size_t focused = 0;
  std::optional<std::string> song_id;
  SongHandle song;
  std::string export_path;
  {
    // Names, handle and path are copied so the documents lock is not held while drawing. The
    // copied handle is what the rest of the frame uses to reach the song.
    std::lock_guard lock(documents_->mutex);
    names.reserve(documents_->entries.size());
    for (const SongEntry& e : documents_->entries) names.push_back(e.name);
    focused = documents_->focused;
    if (focused < documents_->entries.size()) {
      const SongEntry& e = documents_->entries[focused];
      song_id = e.song_id;
      song = e.song;
      export_path = e.export_path;
    }
  }

  std::optional<TabAction> tab;
  std::optional<SynthAction> synth;
  Pending pending;

  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  {
    gui::WindowScope window("##studio", ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                            ImGuiWindowFlags_NoSavedSettings |
                                            ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::Dummy({0.0f, 2.0f - ImGui::GetStyle().ItemSpacing.y});
    song_tabs(context, names, focused, tab);
    ImGui::Dummy({0.0f, 2.0f - ImGui::GetStyle().ItemSpacing.y});
    ImGui::Separator();

    if (song_id && song) {
      std::lock_guard song_lock(song->mutex);
      const midi::Song& s = song->song;
      // Kept up to date by the song's edits: no walk over the notes here, after an edit neither.
      const SongDigest& digest = song->digest();
      if (audio_) {
        const std::uint64_t fp = digest.fingerprint;
        // The engine gets the song only when the focused song or its fingerprint differs from what
        // was last loaded, so an unchanged song is not loaded again in each frame. Code that
        // replaces the engine clears scheduled_ to force a load in the next frame.
        if (!scheduled_ || scheduled_->first != *song_id || scheduled_->second != fp) {
          audio_->load_song(s);
          ++schedule_loads_;
          scheduled_ = std::make_pair(*song_id, fp);
        }
      }
      transport_bar(context, s, digest, synth);
      ImGui::Separator();
      status_rows(context, s, digest, *song_id, export_path, pending);
      ImGui::Separator();
      // Set only during playback, so the piano roll gets no playhead while paused or stopped.
      std::optional<std::uint64_t> playhead;
      if (audio_ && audio_->is_playing()) {
        playhead = studio_audio::to_u64(static_cast<double>(digest.end_tick) * static_cast<double>(audio_->progress()));
      }
      if (piano_roll_ui(context, s, digest, playhead)) pending.reveal = Pending::Reveal::drag;
      // The file's bytes are made here, while the lock is still held, and only in a frame that
      // needs them. Export and reveal in the same frame therefore write the same state of the
      // song.
      if (pending.export_clicked || pending.reveal != Pending::Reveal::none) {
        pending.export_path = export_path;
        pending.song_id = *song_id;
        if (auto bytes = merged_bytes(s)) {
          pending.bytes = std::move(*bytes);
        } else {
          pending.bytes_error = bytes.error();
        }
      }
    }
  }
  carry_out_files(pending);
  carry_out(tab, synth);
}

// Works from the copies in Pending alone and takes no song lock. Reveal comes before export, so if
// both happen in one frame the export's message is the one that stays, unless its dialog is
// cancelled. A failure to make the bytes travels in bytes_error and is reported like a failed
// write.
void StudioApp::carry_out_files(Pending& pending) {
  if (pending.reveal != Pending::Reveal::none) {
    const bool drag = pending.reveal == Pending::Reveal::drag;
    // A drag writes the file first whatever happens to the reveal, as the click does not.
    if (drag && pending.bytes_error.empty()) (void)write_drag_out_bytes(pending.export_path, pending.bytes);
    std::expected<void, std::string> w = pending.bytes_error.empty()
                                             ? write_drag_out_bytes(pending.export_path, pending.bytes)
                                             : std::expected<void, std::string>(std::unexpect, pending.bytes_error);
    if (!w) {
      status_ = fmt::format("reveal failed: {}", w.error());
    } else if (auto child = hooks_.reveal(pending.export_path); !child) {
      // The file is there; only showing it failed, and the status claims no reveal.
      status_ = fmt::format("wrote {} (no file manager showed it: {})", pending.export_path, child.error());
    } else {
      // Only a reveal program that is still running is handed back; it is kept here until
      // reap_children finds it ended.
      if (*child) children_.push_back(std::move(**child));
      status_ = drag ? fmt::format("revealed \u2014 drag from the file manager: {}", pending.export_path)
                     : fmt::format("showing {}", pending.export_path);
    }
    status_song_ = pending.song_id;
  }
  if (pending.export_clicked) {
    // The dialog opens in the suggested file's folder only when that exists; when it cannot be
    // made the dialog opens where it would anyway.
    (void)platform::ensure_private_folder(parent_folder(pending.export_path));
    // Waits for the user. The bytes were taken before the dialog opened, so edits made to the song
    // meanwhile are not in the exported file. A cancelled dialog falls through both branches and
    // leaves the old status standing.
    auto chosen = hooks_.choose_path(pending.export_path);
    if (!chosen) {
      status_ = fmt::format("export failed: {}", chosen.error());
      status_song_ = pending.song_id;
    } else if (*chosen) {
      auto written = pending.bytes_error.empty() ? export_song_bytes(**chosen, pending.bytes)
                                                 : std::expected<std::size_t, std::string>(std::unexpect, pending.bytes_error);
      status_ = written ? fmt::format("exported {} ({} bytes)", **chosen, *written)
                        : fmt::format("export failed: {}", written.error());
      status_song_ = pending.song_id;
    }
  }
}

// Applies at most one tab action and one synth action for the frame, each the last one drawing
// recorded. Tabs go first; without a synth action the function ends there.
void StudioApp::carry_out(const std::optional<TabAction>& tab, const std::optional<SynthAction>& synth) {
  if (tab) {
    switch (tab->kind) {
      case TabActionKind::Select: {
        std::lock_guard lock(documents_->mutex);
        // The index comes from the tab list copied before drawing and is stored as it is. Readers
        // such as update and shown compare it with the number of entries before using it.
        documents_->focused = tab->index;
        break;
      }
      case TabActionKind::Close:
        // A refusal (the last song, a tab gone meanwhile) leaves the set as it is.
        (void)DocumentSet::close_song(documents_, tab->index);
        break;
      case TabActionKind::Rename:
        DocumentSet::rename_song(documents_, tab->index, tab->text);
        // Makes the next frame load the focused song into the engine again, even when its id and
        // fingerprint are unchanged.
        scheduled_.reset();
        break;
      case TabActionKind::New:
        (void)DocumentSet::new_song(documents_, tab->text);
        break;
    }
  }
  if (!synth) return;
  switch (synth->kind) {
    case SynthActionKind::Scan:
      start_scan();
      break;
    case SynthActionKind::UseBuiltin:
      if (clap_) {
        clap_host::ClapInstrument::close_editor(*clap_);
        clap_.reset();
      }
      restart_builtin();
      synth_label_ = "Kivel Synth";
      // The new engine has been given no song yet. Without this reset, update would find the same
      // id and fingerprint as before and leave it empty.
      scheduled_.reset();
      break;
    case SynthActionKind::LoadClap: {
      // Loading needs the running engine for its sample rate, so nothing happens without audio.
      // The index is checked against the list of the last finished scan.
      if (!audio_ || !clap_synths_ || synth->index >= clap_synths_->size()) break;
      const clap_host::ClapScanEntry entry = (*clap_synths_)[synth->index];
      // Loads the plugin while the current engine is still there, so a plugin that fails to load
      // leaves the present sound untouched. On success the result has two halves: the second goes
      // to the audio engine, the first is kept in clap_ for polling, timers and the editor.
      auto loaded = clap_host::ClapInstrument::load(entry.path, entry.plugin_id, audio_->sample_rate(), 8192);
      if (!loaded) {
        // An empty status_song_ makes status_rows show the message whichever song is focused,
        // since a synth message belongs to no song.
        status_song_.clear();
        status_ = fmt::format("load {}: {}", entry.name, loaded.error().message());
        break;
      }
      // The old stream goes before the new one is opened, and only now that the plugin is known to
      // have loaded.
      audio_.reset();
      auto started = hooks_.device ? studio_audio::start_audio_clap(std::move(loaded->second), hooks_.device())
                                   : studio_audio::start_audio_clap(std::move(loaded->second));
      if (started) {
        audio_.emplace(std::move(*started));
        // Any instrument in clap_ is the previous one, and emplace below destroys it, so its
        // editor window has to be closed first.
        if (clap_) clap_host::ClapInstrument::close_editor(*clap_);
        clap_.emplace(std::move(loaded->first));
        synth_label_ = entry.name;
        scheduled_.reset();
        status_song_.clear();
        status_ = fmt::format("loaded {}", entry.name);
      } else {
        status_song_.clear();
        status_ = fmt::format("audio: {}", started.error().message());
        restart_builtin();
      }
      break;
    }
    case SynthActionKind::ToggleEditor:
      if (!clap_) break;
      if (clap_->editor_open()) {
        clap_host::ClapInstrument::close_editor(*clap_);
      } else if (auto opened = clap_host::ClapInstrument::open_editor(*clap_, synth_label_); !opened) {
        status_song_.clear();
        status_ = fmt::format("editor: {}", opened.error().message());
      }
      break;
  }
}

// Draws one tab per name and records at most one action. Each tab's size is known only after its
// text is drawn, yet its background belongs underneath; the draw list is therefore split in two
// channels, text first in the upper one, background second in the lower one.
void StudioApp::song_tabs(gui::GuiContext& ctx, const std::vector<std::string>& names, std::size_t focused,
                          std::optional<TabAction>& action) {
  gui::StyleVarScope spacing(ImGuiStyleVar_ItemSpacing, Vec2{2.0f, ImGui::GetStyle().ItemSpacing.y});
  ImDrawList* list = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The index in the id keeps tabs apart that share a name, and with them their close marks.
    gui::IdScope id(gui::WidgetId::named("song_tab").with(i));
    if (i > 0) ImGui::SameLine();
    list->ChannelsSplit(2);
    list->ChannelsSetCurrent(1);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos({origin.x + 8.0f, origin.y + 4.0f});
    {
      gui::GroupScope group;
      gui::StyleVarScope inner(ImGuiStyleVar_ItemSpacing, Vec2{6.0f, ImGui::GetStyle().ItemSpacing.y});
      if (renaming_ && renaming_->first == i) {
        std::string& buffer = renaming_->second;
        // The focus asked for here arrives in the next frame, so the field is not active yet in
        // its first one. The was_pending test below skips that frame; without it the rename would
        // end before a key could be typed.
        if (rename_focus_pending_) ImGui::SetKeyboardFocusHere();
        ImGui::SetNextItemWidth(90.0f);
        // A UTF-8 character takes at most four bytes, plus one byte for the closing zero. The
        // array starts zeroed and the copy stops one byte short, so the text is terminated even
        // when the name fills it.
        char text[kMaxSongNameChars * 4 + 1] = {};
        std::memcpy(text, buffer.data(), std::min(buffer.size(), sizeof text - 1));
        ImGui::InputText("##rename", text, sizeof text);
        buffer = text;
        record(ctx, "rename", gui::Role::text_input, {}, buffer);
        const bool was_pending = std::exchange(rename_focus_pending_, false);
        // Losing focus ends the edit: Enter or a click elsewhere records the rename, Escape drops
        // it. Escape counts when pressed in this frame or still held from an earlier one.
        if (!was_pending && !ImGui::IsItemActive()) {
          const bool escaped = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) ||
                               ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Escape));
          if (!escaped) action = TabAction{TabActionKind::Rename, i, buffer};
          renaming_.reset();
        }
      } else {
        const LabelClicks c = clickable_label(ctx, names[i], i == focused, "Double-click to rename");
        // Tested before the single click because the second press reports both. The first press of
        // a double-click has already selected the tab in its own frame.
        if (c.double_clicked) {
          renaming_ = std::make_pair(i, names[i]);
          rename_focus_pending_ = true;
        } else if (c.clicked) {
          action = TabAction{TabActionKind::Select, i, {}};
        }
        // The last remaining song gets no close mark.
        if (names.size() > 1) {
          ImGui::SameLine();
          TextSize size(ctx, 10.0f);
          if (clickable_label(ctx, "\u00d7", false, "Close song").clicked) action = TabAction{TabActionKind::Close, i, {}};
        }
      }
    }
    // The group has just closed, so the last item is the whole tab content. Content of 60 by 16 at
    // origin (10, 10) starts at (18, 14) and ends at (78, 30); with the padding the frame runs
    // from (10, 10) to (86, 34).
    const ImVec2 max = ImGui::GetItemRectMax();
    const Rect frame{gui::vec(origin), Vec2{max.x + 8.0f, max.y + 4.0f}};
    // Goes back to the origin and reserves the padded frame as one item, so the next SameLine
    // starts beside the frame and not beside the text.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(gui::im(Vec2{frame.width(), frame.height()}));
    list->ChannelsSetCurrent(0);
    {
      gui::Painter p = ctx.painter();
      p.rect_filled(frame, 4.0f, i == focused ? scaled(kSelection, 0.35f) : Color::opaque(0x1e, 0x1e, 0x1e));
      p.flush();
    }
    list->ChannelsMerge();
  }
  ImGui::SameLine(0.0f, 4.0f);
  if (button(ctx, "+", "New song (new instrument / .mid)")) {
    // The name follows the number of tabs: with three open, "Song 4" is suggested. The index 0 is
    // not used for this action.
    action = TabAction{TabActionKind::New, 0, fmt::format("Song {}", names.size() + 1)};
  }
}

// Transport calls go straight to the engine while drawing, unlike synth choices, which replace the
// engine and are only recorded in action. The synth picker is drawn without audio too, so choosing
// the built-in synth can try the device again.
void StudioApp::transport_bar(gui::GuiContext& ctx, const midi::Song& song, const SongDigest& digest,
                              std::optional<SynthAction>& action) {
  if (audio_) {
    const bool playing = audio_->is_playing();
    {
      gui::StyleColorScope fill(ImGuiCol_Button, playing ? Color::opaque(0x2f, 0x6f, 0x4f) : Color::opaque(0x26, 0x26, 0x26));
      TextSize size(ctx, 14.0f);
      const bool pressed = ImGui::Button(playing ? "##pause" : "\u25b6##play", {28.0f, 22.0f});
      if (playing) {
        // Two bars in the glyph's box: no font of ours has the pause sign.
        const Rect r = last_rect();
        const Vec2 c = r.center();
        ImDrawList* l = ImGui::GetWindowDrawList();
        const ImU32 col = ImGui::GetColorU32(ImGuiCol_Text);
        l->AddRectFilled({c.x - 5.0f, c.y - 6.0f}, {c.x - 2.0f, c.y + 6.0f}, col);
        l->AddRectFilled({c.x + 2.0f, c.y - 6.0f}, {c.x + 5.0f, c.y + 6.0f}, col);
      }
      record(ctx, playing ? "\u23f8" : "\u25b6", gui::Role::button);
      tooltip(ctx, "Play / pause");
      if (pressed) {
        // Starting playback loads the song once more whatever scheduled_ says; pausing does not.
        // The counter goes up with each load made here or in update.
        if (!playing) {
          audio_->load_song(song);
          ++schedule_loads_;
        }
        audio_->toggle_play();
      }
    }
    ImGui::SameLine();
    const bool stop = ImGui::Button("##stop", {24.0f, 22.0f});
    {
      const Vec2 c = last_rect().center();
      ImGui::GetWindowDrawList()->AddRectFilled({c.x - 5.0f, c.y - 5.0f}, {c.x + 5.0f, c.y + 5.0f},
                                                ImGui::GetColorU32(ImGuiCol_Text));
    }
    record(ctx, "\u23f9", gui::Role::button);
    tooltip(ctx, "Stop and return to start");
    if (stop) audio_->stop();
    ImGui::SameLine();
    // Read from the engine in each frame, so the box shows the engine's state and not a copy that
    // could drift from it. The engine is told only when the box is toggled.
    bool looping = audio_->is_looping();
    if (ImGui::Checkbox("Loop", &looping)) audio_->set_looping(looping);
    record(ctx, "Loop", gui::Role::checkbox, {.checked = looping});
    vertical_separator();
    {
      TextSize size(ctx, 13.0f);
      const std::string pos = position_label(song, digest.end_tick, audio_->progress());
      ImGui::TextColored(text_colour(true), "%s", pos.c_str());
      record(ctx, "position", gui::Role::label, {}, pos);
    }
  } else {
    ImGui::TextColored(text_colour(false), "no audio device");
    record(ctx, "no audio device", gui::Role::label);
  }
  vertical_separator();
  const std::string preview = fmt::format("\u266a {}", synth_label_);
  ImGui::SetNextItemWidth(180.0f);
  {
    gui::ComboScope combo("##synth", preview.c_str());
    // Recorded after the popup's own items would be; keep the combo first in the record.
    ctx.record_item({gui::WidgetId(ImGui::GetItemID()), preview, gui::Role::combo, last_rect(), {.expanded = combo.open()}, {}});
    if (combo.open()) synth_picker(ctx, action);
  }
  if (clap_) {
    ImGui::SameLine();
    if (button(ctx, "Editor", "Open the synth's own editor window")) action = SynthAction{SynthActionKind::ToggleEditor, 0};
  }
}

// Fills the open combo. The built-in synth is offered first in each state; below it comes the
// scan's progress, a scan button, or the list of what was found.
void StudioApp::synth_picker(gui::GuiContext& ctx, std::optional<SynthAction>& action) {
  // Choosing a synth closes the popup, as a combo's choice does; a scan keeps it open to show what
  // it found. (A button leaves its popup open, and the next click elsewhere would only close it.)
  if (button(ctx, "Kivel Synth")) {
    action = SynthAction{SynthActionKind::UseBuiltin, 0};
    ImGui::CloseCurrentPopup();
  }
  if (scanning()) {
    ImGui::TextUnformatted("scanning\u2026");
    record(ctx, "scanning\u2026", gui::Role::label);
  } else if (!clap_synths_) {
    if (button(ctx, "Scan for CLAP synths\u2026")) action = SynthAction{SynthActionKind::Scan, 0};
  } else if (clap_synths_->empty()) {
    ImGui::TextUnformatted("no CLAP synths found");
    record(ctx, "no CLAP synths found", gui::Role::label);
    if (button(ctx, "Rescan")) action = SynthAction{SynthActionKind::Scan, 0};
  } else {
    // Entries are told apart from the built-in synth, and from each other, by their bundles.
    for (std::size_t i = 0; i < clap_synths_->size(); ++i) {
      // Two entries can have the same label, and their buttons would then share one id; the index
      // tells them apart.
      gui::IdScope id(gui::WidgetId::named("clap_entry").with(i));
      const clap_host::ClapScanEntry& entry = (*clap_synths_)[i];
      const std::string tip = clap_entry_tooltip(entry);
      if (button(ctx, clap_entry_label(entry), tip.c_str())) {
        // The index stays right until it is used: carry_out runs at the end of this frame, and
        // only take_scan, at the start of a later one, replaces the list.
        action = SynthAction{SynthActionKind::LoadClap, i};
        ImGui::CloseCurrentPopup();
      }
    }
  }
}

// Draws the facts row with the top-bar controls at its right end, then the status line. It runs
// under the song's lock, so clicks on the chip and on Export are only noted in pending.
void StudioApp::status_rows(gui::GuiContext& ctx, const midi::Song& song, const SongDigest& digest,
                            const std::string& song_id,
                            const std::string& export_path, Pending& pending) {
  ImGui::Dummy({0.0f, 2.0f - ImGui::GetStyle().ItemSpacing.y});
  const std::string facts = song_facts(song, digest);
  ImGui::TextColored(gui::to_imgui_vec4(Color::opaque(0xaa, 0xaa, 0xaa)), "%s", facts.c_str());
  record(ctx, facts, gui::Role::label);
  const float row_y = ImGui::GetItemRectMin().y;

  // The top bar, right to left from the row's right end.
  const ImGuiStyle& style = ImGui::GetStyle();
  const std::string chip = export_file_name(export_path);
  // Measured at the same 10 points the id is drawn with further down; the two have to change
  // together or the row no longer ends at the right edge.
  const float small = ctx.text_size(song_id, gui::FontKind::proportional, 10.0f).x;
  const float export_w = ImGui::CalcTextSize("Export\u2026").x + 2 * style.FramePadding.x;
  const float chip_w = ImGui::CalcTextSize(chip.c_str()).x + 2 * style.FramePadding.x;
  const float sp = style.ItemSpacing.x;
  const float right = ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x;
  // Adds up the widths from the right. With right 1000, id 60, Export 70, chip 100 and spacing 8,
  // x is 745: chip to 845, Export from 853 to 923, the line at 931, the id from 940 to 1000.
  float x = right - small - sp - 1.0f - sp - export_w - sp - chip_w;
  // In a narrow window the controls start just after the facts and run past the right edge instead
  // of covering the text.
  x = std::max(x, ImGui::GetItemRectMax().x + sp);
  ImGui::SameLine();
  ImGui::SetCursorScreenPos({x, row_y});
  {
    gui::StyleColorScope fill(ImGuiCol_Button, Color::opaque(0x20, 0x20, 0x20));
    gui::StyleColorScope hover(ImGuiCol_ButtonHovered, Color::opaque(0x2a, 0x2a, 0x2a));
    gui::StyleColorScope active(ImGuiCol_ButtonActive, Color::opaque(0x2a, 0x2a, 0x2a));
    gui::StyleColorScope text(ImGuiCol_Text, Color::opaque(0xdc, 0xdc, 0xdc));
    gui::StyleColorScope border(ImGuiCol_Border, Color::opaque(0x46, 0x46, 0x46));
    gui::StyleVarScope border_size(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::Button(fmt::format("{}##drag_out", chip).c_str(), {chip_w, 0.0f});
  }
  record(ctx, chip, gui::Role::button);
  tooltip(ctx, "Drag into your DAW \u00b7 click to show in the file manager");
  {
    const bool active = ImGui::IsItemActive();
    const bool dragging = active && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    // The flag lets one press fire one drag, however many frames the mouse keeps moving with the
    // button down.
    if (dragging && !chip_drag_fired_) {
      chip_drag_fired_ = true;
      pending.reveal = Pending::Reveal::drag;
    } else if (ImGui::IsItemDeactivated() && !chip_drag_fired_ && ImGui::IsItemHovered()) {
      pending.reveal = Pending::Reveal::click;
    }
    // Has to come after the release test: in the frame of the release the chip is already
    // inactive, and the flag is what still tells a finished drag from a click.
    if (!active) chip_drag_fired_ = false;
  }
  ImGui::SameLine();
  if (button(ctx, "Export\u2026", "Save the .mid where you choose")) pending.export_clicked = true;
  vertical_separator();
  {
    TextSize size(ctx, 10.0f);
    if (clickable_label(ctx, song_id, false, "MCP instance id \u2014 click to copy").clicked) ctx.copy_text(song_id);
  }

  // A file's status belongs to its song: another song focused does not show it.
  if (!status_.empty() && (status_song_.empty() || status_song_ == song_id)) {
    // One line, cut with an ellipsis when it does not fit.
    const float avail = ImGui::GetContentRegionAvail().x;
    std::string shown = status_;
    if (ImGui::CalcTextSize(shown.c_str()).x > avail) {
      const std::string ell = "\u2026";
      // Shortens from the end one character at a time until text and ellipsis fit. Bytes of the
      // form 10xxxxxx continue a UTF-8 character and are stepped over, so none is cut in half:
      // after "a·b" come "a·" and then "a". If nothing fits, only the ellipsis is left.
      std::size_t n = shown.size();
      while (n > 0) {
        --n;
        while (n > 0 && (static_cast<unsigned char>(shown[n]) & 0xC0) == 0x80) --n;
        if (ImGui::CalcTextSize((shown.substr(0, n) + ell).c_str()).x <= avail) break;
      }
      shown = shown.substr(0, n) + ell;
    }
    ImGui::TextColored(text_colour(false), "%s", shown.c_str());
    record(ctx, "status", gui::Role::label, {}, shown);
  }
  ImGui::Dummy({0.0f, 2.0f - ImGui::GetStyle().ItemSpacing.y});
}

}  // namespace kivel::midi_studio::ui
