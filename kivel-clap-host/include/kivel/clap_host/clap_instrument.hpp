#pragma once
// The studio's CLAP instrument host. `ClapInstrument::load` opens a plug-in library through the
// project's one CLAP loader, creates the plug-in by id under the studio's host identity,
// activates it and starts processing, and splits it in two halves that share the instance:
//   - ClapPluginHandle, the window's half: the main-thread services the plug-in asks for and the
//     plug-in's editor, floating where it can float, else embedded in a window of the studio's;
//   - ClapInstrument, the audio engine's half: note calls become CLAP note events at the start of
//     the next block, and process renders straight into the engine's two lists.
// The instance is torn down (stop processing, deactivate, destroy, release the library) when the
// last half goes.
//
// The host is a strict one: what the plug-in asks of it (a restart, a parameter rescan, a latency
// change, a callback, a resize, a closed window) is only noted inside the plug-in's call and done
// by poll_main_thread, so the plug-in is never called back from inside one of its own calls. A
// restart deactivates and reactivates the plug-in there, once the audio half has stopped
// processing at a block's start, and reads its input ports again in between (the buffers the
// audio half hands it follow); the audio half starts processing again at the next block.
// Timers and watched descriptors the plug-in registers are served there too.
//
// Threads: load, the editor calls, poll_main_thread and dropping the handle on the main thread;
// the four instrument operations on the audio thread only, never concurrently. What crosses
// threads are atomics: the plug-in's requests and the audio half's processing phase.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivel/clap_host/clap_scan.hpp"

namespace kivel::clap_host {

inline constexpr const char* kHostName = "Kivel Studio";
inline constexpr const char* kHostVendor = "Kivel";
inline constexpr const char* kHostVersion = "0.1.0";
inline constexpr const char* kHostUrl = "https://kivel.dev";

// Events one block can bring before the lists would have to grow on the audio thread; later
// events of that block are dropped instead.
inline constexpr std::size_t kEventCapacity = 4096;

enum class ClapHostErrorKind : std::uint8_t {
  NonUtf8Path,
  BadPluginId,
  HostIdentity,
  Load,
  Instantiate,
  Activate,
  StartProcessing,
  NoGui,
  NoFloating,
  NoWindowApi,
  Gui,
};

struct ClapHostError {
  ClapHostErrorKind kind = ClapHostErrorKind::Load;
  // What the variant carries: Load (path, text), Instantiate (plug-in id, text), Gui (call,
  // text), HostIdentity / Activate / StartProcessing (text); the rest nothing.
  std::string subject;
  std::string text;
  [[nodiscard]] std::string message() const;
};

namespace detail {
struct SharedPlugin;
struct AudioState;
}  // namespace detail

// The window's half.
class ClapPluginHandle {
public:
  ClapPluginHandle(ClapPluginHandle&& other) noexcept;
  ClapPluginHandle& operator=(ClapPluginHandle&&) noexcept;
  // Closes the editor when it is still open.
  ~ClapPluginHandle();

  [[nodiscard]] bool editor_open() const noexcept;
  // The open editor's kind, and the studio's window an embedded one lives in (none when floating).
  [[nodiscard]] bool editor_floating() const noexcept;
  [[nodiscard]] std::optional<unsigned long> editor_window() const noexcept;
  // When poll_main_thread has a timer to fire next; none without timers.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> next_timer() const noexcept;
  // The timers the plug-in holds with the host now.
  [[nodiscard]] std::size_t timer_count() const noexcept;
  // What the host last read of the plug-in: its latency in samples and its parameter count.
  [[nodiscard]] std::uint32_t latency() const noexcept;
  [[nodiscard]] std::uint32_t param_count() const noexcept;
  // Restarts carried out since loading.
  [[nodiscard]] std::uint32_t restarts() const noexcept;
  // Resizes of the embedded editor's window carried out since loading.
  [[nodiscard]] std::uint32_t editor_resizes() const noexcept;

private:
  friend class ClapInstrument;
  friend void poll_main_thread(ClapPluginHandle& handle);
  explicit ClapPluginHandle(std::shared_ptr<detail::SharedPlugin> shared);
  std::shared_ptr<detail::SharedPlugin> shared_;
};

// The audio engine's half: the studio's sound-source operations over the plug-in.
class ClapInstrument {
public:
  static std::expected<std::pair<ClapPluginHandle, ClapInstrument>, ClapHostError> load(std::string_view path,
                                                                                       std::string_view plugin_id,
                                                                                       float sample_rate,
                                                                                       std::uint32_t max_frames);
  ClapInstrument(ClapInstrument&&) noexcept;
  ClapInstrument& operator=(ClapInstrument&&) noexcept;
  ~ClapInstrument();

  // Audio thread. Each queues one note event for the start of the next process call.
  void note_on(std::uint8_t key, float velocity) noexcept;
  void note_off(std::uint8_t key) noexcept;
  // Note-offs for keys 0 to 127, in that order.
  void all_notes_off() noexcept;
  // Renders `frames` samples into the first `frames` elements of both lists (which must hold
  // that many), in pieces of at most the activation's max frames; the queued events go with the
  // first piece. The plug-in writes straight into the lists.
  void process(float* left, float* right, std::size_t frames) noexcept;

  // The plug-in's editor: its own floating X11 window when it supports one, else embedded in a
  // top-level window of the studio's titled `title` and sized as the editor asks. Main thread.
  static std::expected<void, ClapHostError> open_editor(ClapPluginHandle& handle, std::string_view title = {});
  static void close_editor(ClapPluginHandle& handle);

  // Events queued for the next process call (for tests and the engine's checks).
  [[nodiscard]] std::size_t pending_events() const noexcept;
  [[nodiscard]] std::uint64_t steady_time() const noexcept;

private:
  explicit ClapInstrument(std::unique_ptr<detail::AudioState> state);
  std::unique_ptr<detail::AudioState> state_;
};

// Main thread, once per window frame and when a timer is due: carries out what the plug-in asked
// for since the last poll (restart, rescans, latency, callback, editor resize and close), then
// fires the due timers and the watched descriptors that are ready.
void poll_main_thread(ClapPluginHandle& handle);

}  // namespace kivel::clap_host
