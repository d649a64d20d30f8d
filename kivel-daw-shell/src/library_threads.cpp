#include "kivel/daw_shell/library_threads.hpp"

#include "kivel/clap/plugin.hpp"
#include "kivel/dsp_compile/wavetable_osc.hpp"
#include "kivel/mcp_bridge/server.hpp"
#include "kivel/runtime/reaper.hpp"

namespace kivel::daw_shell {

void stop_library_threads_at_unload() {
    static const char tag = 0;
    // The server first: its last applies may still retire engines to the reaper.
    clap::register_shutdown_hook_once(&tag, [] {
        mcp_bridge::stop_bridge_server();
        runtime::stop_engine_reaper();
        dsp_compile::stop_deferred_table_builder();
    });
}

}  // namespace kivel::daw_shell
