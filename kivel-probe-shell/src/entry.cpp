#include "kivel/probe_shell/probe_plugin.hpp"

KIVEL_CLAP_ENTRY(kivel::probe_shell::probe_plugin_definitions)
