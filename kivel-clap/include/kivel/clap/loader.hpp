#pragma once
// The one CLAP loader every host of the project uses (the test host and the studio's instrument
// host): a plug-in library opened once and initialised once however many instances use it, and a
// plug-in instance whose teardown runs in the order the ABI asks for.
//
// A library is opened with RTLD_NOW | RTLD_LOCAL, its `clap_entry` checked for a 1.x version and
// initialised with its path. Every open of the same library (or the same in-process entry) while
// it is open shares that one initialisation; the last holder calls `deinit` and closes the file.
// Instances hold their library, so it outlives them. Main thread only, like the entry itself.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "kivel/clap/abi.hpp"

namespace kivel::clap {

enum class LoadFailure : std::uint8_t {
  Open,     // the file is not a loadable library
  NoEntry,  // it exports no clap_entry
  Version,  // its CLAP version is not 1.x
  Init,     // its entry's init refused
};

struct LoadError {
  LoadFailure kind = LoadFailure::Open;
  // The loader's own description, e.g. the dynamic linker's text for Open.
  std::string detail;
  [[nodiscard]] const std::string& message() const noexcept { return detail; }
};

class PluginLibrary {
public:
  static std::expected<std::shared_ptr<PluginLibrary>, LoadError> open(const std::string& path);
  // An entry of this program (no file to open or close); shared the same way.
  static std::expected<std::shared_ptr<PluginLibrary>, LoadError> open_entry(const ClapPluginEntry* entry,
                                                                             const std::string& path);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  [[nodiscard]] const ClapPluginEntry* entry() const noexcept { return entry_; }
  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  // Null when the entry has no plug-in factory.
  [[nodiscard]] const ClapPluginFactory* factory() const noexcept { return factory_; }
  [[nodiscard]] std::uint32_t plugin_count() const;
  [[nodiscard]] const ClapPluginDescriptor* descriptor(std::uint32_t index) const;

private:
  struct Key {};

public:
  explicit PluginLibrary(Key) {}

private:
  static std::expected<std::shared_ptr<PluginLibrary>, LoadError> share(void* handle, const ClapPluginEntry* entry,
                                                                        const std::string& path);
  void* handle_ = nullptr;
  const ClapPluginEntry* entry_ = nullptr;
  const ClapPluginFactory* factory_ = nullptr;
  std::string path_;
};

enum class InstanceFailure : std::uint8_t {
  NoFactory,  // the entry has no plug-in factory
  NotFound,   // the factory created nothing for the id
  Init,       // the plug-in's init refused
};

struct InstanceError {
  InstanceFailure kind = InstanceFailure::NotFound;
  [[nodiscard]] std::string_view message() const noexcept;
};

// One created and initialised plug-in. The host record passed at creation must outlive it.
// Destruction stops processing, deactivates and destroys, whichever of them is still due.
class PluginInstance {
public:
  static std::expected<std::unique_ptr<PluginInstance>, InstanceError> create(std::shared_ptr<PluginLibrary> library,
                                                                              const ClapHost* host,
                                                                              const std::string& plugin_id);
  ~PluginInstance();
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  [[nodiscard]] const ClapPlugin* clap() const noexcept { return plugin_; }
  [[nodiscard]] const PluginLibrary& library() const noexcept { return *library_; }
  // Null for an unknown extension or a plug-in without get_extension.
  [[nodiscard]] const void* extension(const char* id) const;
  [[nodiscard]] bool active() const noexcept { return active_; }
  [[nodiscard]] bool processing() const noexcept { return processing_; }

  bool activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames);
  // Stops processing first when it was started.
  void deactivate();
  // True also for a plug-in without start_processing (which then counts as never started).
  // Call on the thread that will process.
  bool start_processing();
  void stop_processing();
  void reset();
  // kClapProcessError for a plug-in without a process function.
  ClapProcessStatus process(const ClapProcess* process) const;
  // Calls on_main_thread when the plug-in has it.
  void on_main_thread() const;
  // Tears down now instead of at destruction; the library is kept until destruction.
  void destroy();

private:
  struct Key {};

public:
  PluginInstance(Key, std::shared_ptr<PluginLibrary> library, const ClapPlugin* plugin)
      : library_(std::move(library)), plugin_(plugin) {}

private:
  std::shared_ptr<PluginLibrary> library_;
  const ClapPlugin* plugin_ = nullptr;
  bool active_ = false;
  bool processing_ = false;
};

}  // namespace kivel::clap
