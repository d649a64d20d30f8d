#include "kivel/clap/loader.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include <fmt/format.h>

namespace kivel::clap {

namespace {

// The open libraries by entry: a second open of one library (by another path, a symlink or the
// same in-process entry) finds its first one here and shares its initialisation.
struct Registry {
  std::mutex mutex;
  std::map<const ClapPluginEntry*, std::weak_ptr<PluginLibrary>> open;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: libraries may close during static teardown
  return *r;
}

std::string dl_text(const char* fallback) {
  const char* why = ::dlerror();
  return why ? std::string(why) : std::string(fallback);
}

}  // namespace

std::expected<std::shared_ptr<PluginLibrary>, LoadError> PluginLibrary::open(const std::string& path) {
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(LoadError{LoadFailure::Open, dl_text("cannot open the library")});
  ::dlerror();
  const auto* entry = static_cast<const ClapPluginEntry*>(::dlsym(handle, "clap_entry"));
  if (!entry) {
    ::dlclose(handle);
    return std::unexpected(LoadError{LoadFailure::NoEntry, "no clap_entry symbol"});
  }
  return share(handle, entry, path);
}

std::expected<std::shared_ptr<PluginLibrary>, LoadError> PluginLibrary::open_entry(const ClapPluginEntry* entry,
                                                                                   const std::string& path) {
  if (!entry) return std::unexpected(LoadError{LoadFailure::NoEntry, "no clap_entry symbol"});
  return share(nullptr, entry, path);
}

std::expected<std::shared_ptr<PluginLibrary>, LoadError> PluginLibrary::share(void* handle, const ClapPluginEntry* entry,
                                                                              const std::string& path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.open.find(entry); it != r.open.end()) {
    if (auto live = it->second.lock()) {
      // The dynamic linker counted this open; the shared library keeps its own handle.
      if (handle) ::dlclose(handle);
      return live;
    }
  }
  auto fail = [&](LoadFailure kind, std::string detail) {
    if (handle) ::dlclose(handle);
    return std::unexpected(LoadError{kind, std::move(detail)});
  };
  const ClapVersion v = entry->clap_version;
  if (!clap_version_is_compatible(v)) {
    return fail(LoadFailure::Version, fmt::format("incompatible CLAP version {}.{}.{}", v.major, v.minor, v.revision));
  }
  if (!entry->init || !entry->init(path.c_str())) return fail(LoadFailure::Init, "entry init failed");
  auto library = std::make_shared<PluginLibrary>(Key{});
  library->handle_ = handle;
  library->entry_ = entry;
  library->path_ = path;
  library->factory_ =
      entry->get_factory ? static_cast<const ClapPluginFactory*>(entry->get_factory(kClapPluginFactoryId)) : nullptr;
  r.open[entry] = library;
  return library;
}

PluginLibrary::~PluginLibrary() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.open.find(entry_); it != r.open.end() && it->second.expired()) r.open.erase(it);
  if (entry_ && entry_->deinit) entry_->deinit();
  if (handle_) ::dlclose(handle_);
}

std::uint32_t PluginLibrary::plugin_count() const {
  return factory_ && factory_->get_plugin_count ? factory_->get_plugin_count(factory_) : 0;
}

const ClapPluginDescriptor* PluginLibrary::descriptor(std::uint32_t index) const {
  return factory_ && factory_->get_plugin_descriptor ? factory_->get_plugin_descriptor(factory_, index) : nullptr;
}

// ---------------------------------------------------------------------------------------------

std::string_view InstanceError::message() const noexcept {
  switch (kind) {
    case InstanceFailure::NoFactory: return "no plug-in factory";
    case InstanceFailure::NotFound: return "no such plug-in in the library";
    case InstanceFailure::Init: return "plug-in init failed";
  }
  return "no such plug-in in the library";
}

std::expected<std::unique_ptr<PluginInstance>, InstanceError> PluginInstance::create(
    std::shared_ptr<PluginLibrary> library, const ClapHost* host, const std::string& plugin_id) {
  const ClapPluginFactory* factory = library ? library->factory() : nullptr;
  if (!factory || !factory->create_plugin) return std::unexpected(InstanceError{InstanceFailure::NoFactory});
  const ClapPlugin* plugin = factory->create_plugin(factory, host, plugin_id.c_str());
  if (!plugin) return std::unexpected(InstanceError{InstanceFailure::NotFound});
  if (!plugin->init || !plugin->init(plugin)) {
    if (plugin->destroy) plugin->destroy(plugin);
    return std::unexpected(InstanceError{InstanceFailure::Init});
  }
  return std::make_unique<PluginInstance>(Key{}, std::move(library), plugin);
}

PluginInstance::~PluginInstance() { destroy(); }

const void* PluginInstance::extension(const char* id) const {
  return plugin_ && plugin_->get_extension ? plugin_->get_extension(plugin_, id) : nullptr;
}

bool PluginInstance::activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames) {
  if (!plugin_ || active_ || !plugin_->activate) return false;
  active_ = plugin_->activate(plugin_, sample_rate, min_frames, max_frames);
  return active_;
}

void PluginInstance::deactivate() {
  if (!plugin_ || !active_) return;
  stop_processing();
  if (plugin_->deactivate) plugin_->deactivate(plugin_);
  active_ = false;
}

bool PluginInstance::start_processing() {
  if (!plugin_ || !active_) return false;
  if (processing_) return true;
  // A plug-in without start_processing processes without being started, and is never stopped.
  if (!plugin_->start_processing) return true;
  processing_ = plugin_->start_processing(plugin_);
  return processing_;
}

void PluginInstance::stop_processing() {
  if (!plugin_ || !processing_) return;
  if (plugin_->stop_processing) plugin_->stop_processing(plugin_);
  processing_ = false;
}

void PluginInstance::reset() {
  if (plugin_ && plugin_->reset) plugin_->reset(plugin_);
}

ClapProcessStatus PluginInstance::process(const ClapProcess* process) const {
  return plugin_ && plugin_->process ? plugin_->process(plugin_, process) : kClapProcessError;
}

void PluginInstance::on_main_thread() const {
  if (plugin_ && plugin_->on_main_thread) plugin_->on_main_thread(plugin_);
}

void PluginInstance::destroy() {
  if (!plugin_) return;
  deactivate();
  if (plugin_->destroy) plugin_->destroy(plugin_);
  plugin_ = nullptr;
}

}  // namespace kivel::clap
