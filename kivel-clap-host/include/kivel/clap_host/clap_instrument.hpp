#pragma once
// The studio's CLAP instrument host. `ClapInstrument::load` opens a plug-in library through the
// project's one CLAP loader, creates the plug-in by id under the studio's host identity,
// activates it and starts processing, and splits it in two halves that share the instance:
//   - ClapPluginHandle, the window's half: main-thread callbacks and the plug-in's own floating
//     editor window;
//   - ClapInstrument, the audio engine's half: note calls become CLAP note events at the start of
//     the next block, and process renders straight into the engine's two lists.
// The instance is torn down (stop processing, deactivate, destroy, release the library) when the
// last half goes.
//
// Threads: load, the editor calls, poll_main_thread and dropping the handle on the main thread;
// the four instrument operations on the audio thread only, never concurrently. The callback flag
// is the only state that crosses threads.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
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

  [[nodiscard]] bool editor_open() const noexcept { return editor_open_; }

private:
  friend class ClapInstrument;
  friend void poll_main_thread(ClapPluginHandle& handle);
  explicit ClapPluginHandle(std::shared_ptr<detail::SharedPlugin> shared);
  std::shared_ptr<detail::SharedPlugin> shared_;
  bool editor_open_ = false;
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

  // The plug-in's own floating window (x11). Main thread.
  static std::expected<void, ClapHostError> open_editor(ClapPluginHandle& handle);
  static void close_editor(ClapPluginHandle& handle);

  // Events queued for the next process call (for tests and the engine's checks).
  [[nodiscard]] std::size_t pending_events() const noexcept;
  [[nodiscard]] std::uint64_t steady_time() const noexcept;

private:
  explicit ClapInstrument(std::unique_ptr<detail::AudioState> state);
  std::unique_ptr<detail::AudioState> state_;
};

// Main thread, once per window frame: runs the plug-in's on_main_thread when it asked for it.
void poll_main_thread(ClapPluginHandle& handle);

}  // namespace kivel::clap_host
