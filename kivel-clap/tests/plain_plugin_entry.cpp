#include "kivel/clap/plain_plugin.hpp"

extern "C" __attribute__((visibility("default"))) const kivel::clap::ClapPluginEntry clap_entry = {
    kivel::clap::kClapVersion, [](const char* path) { return kivel::clap::plain_plugin_entry()->init(path); },
    [] { kivel::clap::plain_plugin_entry()->deinit(); },
    [](const char* id) { return kivel::clap::plain_plugin_entry()->get_factory(id); }};
