/*
 * Exposes the synth plugin definitions through the CLAP entry macro.
 */
#include "kivel/daw_shell/synth_plugin.hpp"

KIVEL_CLAP_ENTRY(kivel::daw_shell::synth_plugin_definitions)
