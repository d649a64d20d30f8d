// The plain plug-in of kivel/clap/plain_plugin.hpp: written on the C ABI alone, without the
// framework, so that a host's habits show as they would with another maker's plug-in beside ours.

#include <algorithm>
#include <cstring>
#include <new>

#include "kivel/clap/plain_plugin.hpp"

namespace kivel::clap {

namespace {

constexpr const char* kFeatures[] = {"audio-effect", "utility", nullptr};

constexpr ClapPluginDescriptor kDescriptor{kClapVersion,
                                           kPlainPluginId,
                                           "Plain Effect",
                                           "Kivel test host",
                                           "https://kivel.invalid/plain",
                                           "",
                                           "",
                                           "1.0.0",
                                           "Passes its input through; an editor with no timer",
                                           kFeatures};

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 120;

struct Plain {
  ClapPlugin clap{};
  const ClapHost* host = nullptr;
  bool gui_created = false;
};

Plain* plain_of(const ClapPlugin* plugin) { return plugin ? static_cast<Plain*>(plugin->plugin_data) : nullptr; }

std::uint32_t ports_count(const ClapPlugin*, bool) { return 1; }

bool ports_get(const ClapPlugin*, std::uint32_t index, bool is_input, ClapAudioPortInfo* info) {
  if (index != 0 || !info) return false;
  std::memset(info, 0, sizeof *info);
  info->id = 0;
  std::strcpy(info->name, is_input ? "Input" : "Output");
  info->flags = kClapAudioPortIsMain;
  info->channel_count = 2;
  info->port_type = kClapPortStereo;
  info->in_place_pair = 0;
  return true;
}

constexpr ClapPluginAudioPorts kPorts{ports_count, ports_get};

bool gui_is_api_supported(const ClapPlugin*, const char* api, bool is_floating) {
  return api && !is_floating && std::strcmp(api, kClapWindowApiX11) == 0;
}
bool gui_get_preferred_api(const ClapPlugin*, const char** api, bool* is_floating) {
  if (!api || !is_floating) return false;
  *api = kClapWindowApiX11;
  *is_floating = false;
  return true;
}
bool gui_create(const ClapPlugin* plugin, const char* api, bool is_floating) {
  Plain* p = plain_of(plugin);
  if (!p || p->gui_created || !gui_is_api_supported(plugin, api, is_floating)) return false;
  p->gui_created = true;
  return true;
}
void gui_destroy(const ClapPlugin* plugin) {
  if (Plain* p = plain_of(plugin)) p->gui_created = false;
}
bool gui_set_scale(const ClapPlugin*, double) { return false; }
bool gui_get_size(const ClapPlugin*, std::uint32_t* width, std::uint32_t* height) {
  if (!width || !height) return false;
  *width = kWidth;
  *height = kHeight;
  return true;
}
bool gui_can_resize(const ClapPlugin*) { return false; }
bool gui_get_resize_hints(const ClapPlugin*, ClapGuiResizeHints* hints) {
  if (!hints) return false;
  *hints = ClapGuiResizeHints{false, false, false, kWidth, kHeight};
  return true;
}
bool gui_adjust_size(const ClapPlugin* plugin, std::uint32_t* width, std::uint32_t* height) {
  return gui_get_size(plugin, width, height);
}
bool gui_set_size(const ClapPlugin*, std::uint32_t width, std::uint32_t height) {
  return width == kWidth && height == kHeight;
}
// The host's window is all there is of the editor.
bool gui_set_parent(const ClapPlugin* plugin, const ClapWindow* window) {
  const Plain* p = plain_of(plugin);
  return p && p->gui_created && window && window->api && std::strcmp(window->api, kClapWindowApiX11) == 0;
}
bool gui_set_transient(const ClapPlugin*, const ClapWindow*) { return false; }
void gui_suggest_title(const ClapPlugin*, const char*) {}
bool gui_show(const ClapPlugin* plugin) {
  const Plain* p = plain_of(plugin);
  return p && p->gui_created;
}
bool gui_hide(const ClapPlugin* plugin) { return gui_show(plugin); }

constexpr ClapPluginGui kGui{gui_is_api_supported, gui_get_preferred_api, gui_create,     gui_destroy,
                             gui_set_scale,        gui_get_size,          gui_can_resize, gui_get_resize_hints,
                             gui_adjust_size,      gui_set_size,          gui_set_parent, gui_set_transient,
                             gui_suggest_title,    gui_show,              gui_hide};

ClapProcessStatus plain_process(const ClapPlugin*, const ClapProcess* process) {
  if (!process) return kClapProcessError;
  const std::uint32_t ports = std::min(process->audio_inputs_count, process->audio_outputs_count);
  for (std::uint32_t port = 0; port < ports; ++port) {
    const ClapAudioBuffer& in = process->audio_inputs[port];
    const ClapAudioBuffer& out = process->audio_outputs[port];
    if (!in.data32 || !out.data32) continue;
    for (std::uint32_t c = 0; c < std::min(in.channel_count, out.channel_count); ++c) {
      if (in.data32[c] && out.data32[c] && in.data32[c] != out.data32[c]) {
        std::memcpy(out.data32[c], in.data32[c], sizeof(float) * process->frames_count);
      }
    }
  }
  return kClapProcessContinue;
}

const void* plain_extension(const ClapPlugin*, const char* id) {
  if (!id) return nullptr;
  if (std::strcmp(id, kClapExtAudioPorts) == 0) return &kPorts;
  if (std::strcmp(id, kClapExtGui) == 0) return &kGui;
  return nullptr;
}

const ClapPlugin* create(const ClapPluginFactory*, const ClapHost* host, const char* id) {
  if (!host || !id || std::strcmp(id, kPlainPluginId) != 0) return nullptr;
  auto* p = new (std::nothrow) Plain();
  if (!p) return nullptr;
  p->host = host;
  ClapPlugin& c = p->clap;
  c.desc = &kDescriptor;
  c.plugin_data = p;
  c.init = [](const ClapPlugin*) { return true; };
  c.destroy = [](const ClapPlugin* plugin) { delete plain_of(plugin); };
  c.activate = [](const ClapPlugin*, double, std::uint32_t, std::uint32_t) { return true; };
  c.deactivate = [](const ClapPlugin*) {};
  c.start_processing = [](const ClapPlugin*) { return true; };
  c.stop_processing = [](const ClapPlugin*) {};
  c.reset = [](const ClapPlugin*) {};
  c.process = plain_process;
  c.get_extension = plain_extension;
  c.on_main_thread = [](const ClapPlugin*) {};
  return &p->clap;
}

constexpr ClapPluginFactory kFactory{
    [](const ClapPluginFactory*) -> std::uint32_t { return 1; },
    [](const ClapPluginFactory*, std::uint32_t index) -> const ClapPluginDescriptor* {
      return index == 0 ? &kDescriptor : nullptr;
    },
    create};

constexpr ClapPluginEntry kEntry{kClapVersion, [](const char*) { return true; }, [] {},
                                 [](const char* id) -> const void* {
                                   return id && std::strcmp(id, kClapPluginFactoryId) == 0 ? &kFactory : nullptr;
                                 }};

}  // namespace

const ClapPluginEntry* plain_plugin_entry() noexcept { return &kEntry; }

}  // namespace kivel::clap
