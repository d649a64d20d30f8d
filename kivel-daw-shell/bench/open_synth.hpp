#pragma once
// The benchmarks' plug-in: the synth of this process's entry, created and activated at 48 kHz
// for 512-frame blocks through the project's CLAP host.

#include <memory>

#include "kivel/clap/plugin.hpp"
#include "kivel/clap/test_host.hpp"
#include "kivel/daw_shell/synth_plugin.hpp"

namespace kivel::daw_shell::bench {

inline const clap::ClapPluginEntry kEntry{
    clap::kClapVersion, [](const char* path) { return clap::detail::entry_init(path, &synth_plugin_definitions); },
    [] { clap::detail::entry_deinit(); }, [](const char* id) { return clap::detail::entry_get_factory(id); }};

// The plug-in object, or null when the host, the instance or the activation failed.
inline SynthPlugin* open_synth(std::unique_ptr<clap::TestHost>& host, std::unique_ptr<clap::TestInstance>& instance) {
    auto h = clap::TestHost::open_entry(&kEntry, "bench");
    if (!h) return nullptr;
    host = std::move(*h);
    auto i = host->create(kPluginId);
    if (!i) return nullptr;
    instance = std::move(*i);
    if (!instance->activate(48000.0, 1, 512)) return nullptr;
    return &dynamic_cast<SynthPlugin&>(clap::Wrapper::from(instance->clap())->plugin());
}

}  // namespace kivel::daw_shell::bench
